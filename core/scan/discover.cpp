#include "core/scan/discover.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "core/base/text.h"
#include "core/base/util.h"
#include "core/platform/platform.h"
#include "core/scan/bulk.h"
#include "core/scan/global.h"

namespace dustpail::discover {

namespace {

constexpr std::array<std::string_view, 11> kMarkerFiles = {
    "package.json", "pyproject.toml", "requirements.txt", "Cargo.toml",         "go.mod",             "Gemfile",
    "composer.json", "pubspec.yaml",  "deno.json",        "docker-compose.yml", "docker-compose.yaml"};

constexpr std::array<std::string_view, 11> kSkippedNames = {"venv",     "dist",   "Music",   "build",
                                                            "Movies",   "Public", "target",  "Library",
                                                            "Pictures", "node_modules", "Applications"};

// Folders that are certainly not projects and are not walked: hidden, dependency and build
// output folders, media folders and application bundles.
bool skipped_name(std::string_view name) {
  if (name.starts_with('.')) return true;
  if (std::find(kSkippedNames.begin(), kSkippedNames.end(), name) != kSkippedNames.end()) return true;
  return name.size() >= 4 && name.ends_with(".app");
}

bool under_any(const fs::path& p, const std::vector<fs::path>& folders) {
  return std::any_of(folders.begin(), folders.end(), [&](const fs::path& f) { return util::path_under(p, f); });
}

// Other volumes are mounted under these folders; a walk that started elsewhere stays out.
bool on_other_volume(std::string_view t) {
  for (std::string_view prefix : platform::external_volume_prefixes()) {
    while (prefix.size() > 1 && prefix.ends_with('/')) prefix.remove_suffix(1);
    if (!t.starts_with(prefix)) continue;
    // "/Volumes" is a plain text prefix; the Linux mount folders match at a folder boundary.
    if (prefix == "/Volumes" || t.size() == prefix.size() || t[prefix.size()] == '/') return true;
  }
  return false;
}

// Entries of a folder with their own type (links not followed); nothing when unlistable.
std::optional<std::vector<bulk::Entry>> entries(const fs::path& dir) {
  std::vector<bulk::Entry> out;
  const bulk::WantStatus types_only = [](std::string_view, bulk::Kind) { return false; };
  if (!bulk::list_into(dir, out, types_only)) return std::nullopt;
  return out;
}

}  // namespace

bool is_forbidden(const fs::path& dir, const std::optional<fs::path>& home, bool on_volume) {
  const std::string t = text::path_text(dir);
  if (t.find("/Library/CloudStorage") != std::string::npos) return true;
  if (t.find("/Library/Mobile Documents") != std::string::npos) return true;
  if (t.find("/.Trash") != std::string::npos) return true;
  if (home && util::same_path(dir, *home / "Library")) return true;
  if (t.starts_with("/System")) return true;
  return !on_volume && on_other_volume(t);
}

bool is_project_root(const fs::path& dir) {
  struct stat st{};
  if (::stat((dir / ".git").c_str(), &st) == 0) return true;
  for (const auto name : kMarkerFiles) {
    if (::stat((dir / name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) return true;
  }
  const auto listed = entries(dir);
  if (!listed) return false;
  return std::any_of(listed->begin(), listed->end(),
                     [](const bulk::Entry& e) { return std::string_view(e.name).ends_with(".xcodeproj"); });
}

void walk(const fs::path& dir, int depth, const std::optional<fs::path>& home, const std::vector<fs::path>& except,
          bool on_volume, std::vector<fs::path>& out, const std::stop_token& stop) {
  if (depth >= kMaxDepth || stop.stop_requested()) return;
  if (is_forbidden(dir, home, on_volume)) return;
  if (under_any(dir, except)) return;
  const auto listed = entries(dir);
  if (!listed) return;
  for (const auto& e : *listed) {
    if (e.kind != bulk::Kind::folder || skipped_name(e.name)) continue;
    const fs::path sub = dir / e.name;
    if (is_forbidden(sub, home, on_volume)) continue;
    if (is_project_root(sub)) {
      out.push_back(sub);
    } else {
      walk(sub, depth + 1, home, except, on_volume, out, stop);
    }
  }
}

std::vector<fs::path> discover_except(const Env& env, const std::vector<fs::path>& roots,
                                      const std::vector<fs::path>& except_given) {
  const auto& home = env.home;
  // Tools unpack what they download into their caches (Go's module cache holds a go.mod per
  // module); those are never the person's projects.
  std::vector<fs::path> except = except_given;
  if (home) {
    for (auto& spot : global::spots(env, *home)) except.push_back(std::move(spot.path));
  }
  std::vector<fs::path> found;
  for (const auto& root : roots) {
    if (under_any(root, except)) continue;
    if (is_project_root(root)) {
      found.push_back(root);
      continue;
    }
    walk(root, 0, home, except, platform::on_external_volume(text::path_text(root)), found, env.stop);
  }
  // Project roots met during a walk are appended before any exclusion test.
  std::erase_if(found, [&](const fs::path& p) { return under_any(p, except); });
  std::stable_sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) { return a.compare(b) < 0; });
  found.erase(std::unique(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
                return util::same_path(a, b);
              }),
              found.end());
  return found;
}

}  // namespace dustpail::discover
