#include "core/clean/rules.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/base/files.h"
#include "core/base/mounts.h"
#include "core/base/text.h"
#include "core/platform/platform.h"
#include "core/scan/bulk.h"
#include "core/scan/git.h"
#include "core/scan/regen.h"

namespace dustpail::clean {
namespace {

constexpr std::string_view kUnreadable = "can't read everything inside it";

// "a, b, c" of the first three entries, and " …" when there are more.
std::string first_three(const std::vector<std::string>& entries) {
  std::string out;
  for (std::size_t i = 0; i < entries.size() && i < 3; ++i) {
    if (i) out += ", ";
    out += entries[i];
  }
  if (entries.size() > 3) out += " \u2026";
  return out;
}

// The walk shared by the content and ownership guards: depth first from `folder`, every entry
// below it handed to `visit` with its path relative to `folder`; `visit` answers a refusal, or
// whether to descend into the entry. A folder that can't be listed refuses.
// A file system mounted at the folder or inside it (listed by the system, or a folder on
// another device) refuses the folder: deleting there would reach files that live elsewhere.
Refusal mounted_inside(const fs::path& folder) {
  std::string root = folder.native();  // bytes, as the mount table has them
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  const auto points = mounts::points();
  if (!points) return std::string("can't tell what is mounted inside it");
  for (const auto& point : *points) {
    if (point == root) return std::string("another file system is mounted there");
    if (inside(point, root)) {
      return fmt::format("another file system is mounted inside it ({})", text::lossy(point.substr(root.size() + 1)));
    }
  }
  return std::nullopt;
}

template <class Visit>
Refusal walk(const fs::path& folder, Visit visit) {
  if (auto r = mounted_inside(folder)) return r;
  const auto top = files::status(folder, files::Links::NoFollow);
  if (!top) return std::string(kUnreadable);
  std::vector<std::pair<fs::path, std::string>> stack{{folder, std::string()}};
  std::vector<bulk::Entry> entries;
  // Only folders need their status: the device they lie on.
  const bulk::WantStatus folders = [](std::string_view, bulk::Kind kind) { return kind == bulk::Kind::folder; };
  while (!stack.empty()) {
    auto [dir, rel] = std::move(stack.back());
    stack.pop_back();
    if (!bulk::list_into(dir, entries, folders)) return std::string(kUnreadable);
    for (const auto& e : entries) {
      std::string entry_rel = rel.empty() ? e.name : rel + "/" + e.name;
      if (e.kind == bulk::Kind::folder) {
        if (!e.has_status) return std::string(kUnreadable);
        if (e.dev != static_cast<std::uint64_t>(top->st_dev)) {
          return fmt::format("another file system is mounted inside it ({})", text::lossy(entry_rel));
        }
      }
      fs::path entry_path = dir / e.name;
      std::expected<bool, std::string> r = visit(entry_path, entry_rel, e);
      if (!r) return r.error();
      if (*r) stack.emplace_back(std::move(entry_path), std::move(entry_rel));
    }
  }
  return std::nullopt;
}

}  // namespace

std::int64_t idle_days(std::int64_t now, std::int64_t since) {
  if (since >= now) return 0;
  // The difference of any two 64-bit times fits 64 unsigned bits; the days then fit again.
  const std::uint64_t seconds = static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(since);
  return static_cast<std::int64_t>(seconds / 86400);
}

bool inside(std::string_view path, std::string_view root) {
  while (!root.empty() && root.back() == '/') root.remove_suffix(1);
  return path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/';
}

bool is_protected(std::string_view folder, const state::ProtectedSet& protected_set) {
  for (const auto& e : protected_set) {
    if (e == folder || inside(folder, e) || inside(e, folder)) return true;
  }
  return false;
}

std::string hidden_reason(const std::vector<std::string>& entries) {
  return fmt::format("git was told to ignore changes to {}, so edits there wouldn't show", first_three(entries));
}

std::string keepers_reason(const std::vector<std::string>& entries) {
  return fmt::format("removing it would also delete ignored files: {}", first_three(entries));
}

std::optional<std::vector<std::string>> ignored_keepers(const Env& env, const fs::path& dir) {
  const auto entries = git::ignored_entries(env, dir);
  if (!entries) return std::nullopt;
  std::vector<std::string> keepers;
  for (const auto& entry : *entries) {
    std::string_view bare(entry);
    while (!bare.empty() && bare.back() == '/') bare.remove_suffix(1);
    const std::size_t slash = bare.rfind('/');
    const std::string name = text::lossy(slash == std::string_view::npos ? bare : bare.substr(slash + 1));
    bool keeper = false;
    if (entry.ends_with('/')) {
      const fs::path sub = dir / fs::path(std::string(bare));
      keeper = !regen::classify(sub, dir, regen::IgnoreState::ignored) || content_guard(sub).has_value();
    } else {
      const bool noise = name == ".DS_Store" || name.ends_with(".log") || name.ends_with(".tsbuildinfo");
      keeper = precious_name(name) || !noise;
    }
    if (keeper) keepers.push_back(entry);
  }
  return keepers;
}

bool precious_name(std::string_view name) {
  const std::string lower = text::lower(text::lossy(name));
  if (lower.starts_with(".env")) return true;
  for (const std::string_view end : {".db", ".sqlite", ".sqlite3", ".duckdb", ".pem", ".key", ".p12", ".p8"}) {
    if (lower.ends_with(end)) return true;
  }
  return false;
}

namespace {

// The names of `rel` between its slashes.
std::vector<std::string_view> rel_names(std::string_view rel) {
  std::vector<std::string_view> names;
  for (std::size_t start = 0;;) {
    const std::size_t slash = rel.find('/', start);
    names.push_back(rel.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return names;
    start = slash + 1;
  }
}

// lib/python3.12/site-packages/<package>/… (lib64, pypy3.10 alike): a file inside an installed
// package's folder, its .dist-info among them. Files loose in site-packages or beside it are
// not a package's.
bool in_installed_python_package(const std::vector<std::string_view>& names) {
  if (names.size() < 5) return false;
  const bool lib = names[0] == "lib" || names[0] == "lib64";
  const bool interpreter = names[1].starts_with("python") || names[1].starts_with("pypy");
  return lib && interpreter && names[2] == "site-packages";
}

// Cargo's own trees below a profile folder (debug, release, or one of a target triple's):
// <profile>/deps/…, <profile>/.fingerprint/…, <profile>/incremental/… and a build script's
// output, <profile>/build/<crate>/out/… (where openssl-sys and the like put test
// certificates). The profile folder itself and anything else below it are the person's
// (a dev build's database beside the executable, a key put there).
bool in_cargo_tree(const std::vector<std::string_view>& names) {
  for (const std::size_t profile : {std::size_t{0}, std::size_t{1}}) {
    const std::size_t own = profile + 1;  // the name of cargo's tree
    if (names.size() < own + 2) return false;
    const std::string_view tree = names[own];
    if (tree == "deps" || tree == ".fingerprint" || tree == "incremental") return true;
    if (tree == "build" && names.size() >= own + 4 && names[own + 2] == "out") return true;
  }
  return false;
}

}  // namespace

bool tool_made(std::string_view folder_name, std::string_view rel) {
  if (folder_name == "node_modules") return true;
  const std::vector<std::string_view> names = rel_names(rel);
  if (names.size() < 2) return false;  // in the folder itself
  if (folder_name == "Pods") return true;
  if (folder_name == "target") return in_cargo_tree(names);
  if (folder_name == ".venv" || folder_name == "venv" || folder_name == "env") return in_installed_python_package(names);
  return false;
}

Refusal content_guard(const fs::path& folder) {
  std::string_view own = folder.native();
  while (own.size() > 1 && own.ends_with('/')) own.remove_suffix(1);
  const std::string folder_name = text::path_text(fs::path(own).filename());
  return walk(folder, [&](const fs::path&, const std::string& rel, const bulk::Entry& e)
                          -> std::expected<bool, std::string> {
    const std::string name = text::lossy(e.name);
    if (name == ".git") return std::unexpected(fmt::format("it contains another git repo ({})", text::lossy(rel)));
    if (e.kind == bulk::Kind::folder) return true;
    if (precious_name(name) && !tool_made(folder_name, rel)) {
      return std::unexpected(fmt::format("it holds {}, which may be yours", name));
    }
    return false;
  });
}

Refusal removable_guard(const fs::path& folder) {
  const uid_t user = ::getuid();
  return walk(folder, [&](const fs::path& p, const std::string&, const bulk::Entry& e)
                          -> std::expected<bool, std::string> {
    const auto st = files::status(p, files::Links::NoFollow);
    const auto flags = platform::locked_flags_nofollow(p.c_str());
    if (!st || !flags) return std::unexpected(std::string(kUnreadable));
    const std::string name = text::lossy(e.name);
    if (flags->immutable || flags->append_only) {
      return std::unexpected(fmt::format("{} is locked, a delete would stop halfway", name));
    }
    if (st->st_uid != user) return std::unexpected(fmt::format("{} belongs to another user", name));
    return S_ISDIR(st->st_mode);
  });
}

}  // namespace dustpail::clean
