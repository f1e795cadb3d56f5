/*
 * Answers what a command must know before it changes files: whether the saved scan found the
 * folder, whether links lie on the way to a target, and which folders are off limits.
 * `known_project` and `known_folder` load the scan through `last_scan` and pass on its error
 * first, so their own refusal means a scan exists but lacks the path. `no_links` uses only the two
 * paths and the file system.
 */
#include "app/state/guards.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "core/base/cache.h"
#include "core/base/settings.h"
#include "core/base/text.h"

namespace dustpail::app {
namespace {

// The non-empty components between slashes; "." and ".." are kept.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < path.size()) {
    const auto j = path.find('/', i);
    const auto end = j == std::string_view::npos ? path.size() : j;
    // Skips the empty pieces that doubled or trailing slashes make: "/a//b/" gives "a" and "b".
    if (end > i) out.push_back(path.substr(i, end - i));
    i = end + 1;
  }
  return out;
}

}  // namespace

Result<model::ScanReport> last_scan(const Env& env) {
  auto report = state::read_cache(env);
  if (!report) return fail(std::string(state::kScanFirst));
  return std::move(*report);
}

Result<model::Project> known_project(const Env& env, std::string_view path, std::string_view refusal) {
  auto report = last_scan(env);
  if (!report) return fail(std::move(report.error()));
  const std::string bytes = text::path_from_record(path);
  for (auto& project : report->projects) {
    // The report belongs to this call, so the match can be moved out of it.
    if (project.path == bytes) return std::move(project);
  }
  return fail(std::string(refusal));
}

Result<void> known_folder(const Env& env, std::string_view path, std::string_view refusal) {
  auto report = last_scan(env);
  if (!report) return fail(std::move(report.error()));
  const std::string bytes = text::path_from_record(path);
  // A finding without a path matches nothing.
  const auto at_path = [&](const auto& found) { return found.path && *found.path == bytes; };
  for (const auto& project : report->projects) {
    if (project.path == bytes || std::ranges::any_of(project.findings, at_path)) return {};
  }
  if (std::ranges::any_of(report->global_findings, at_path)) return {};
  return fail(std::string(refusal));
}

Result<void> no_links(std::string_view root, std::string_view target) {
  const auto root_parts = components(root);
  const auto target_parts = components(target);
  const bool absolute_match = root.starts_with('/') == target.starts_with('/');
  // Whole components are compared, so "/w/app2" is not inside "/w/app" although the text begins
  // alike. A target equal to the root passes.
  if (!absolute_match || target_parts.size() < root_parts.size() ||
      !std::equal(root_parts.begin(), root_parts.end(), target_parts.begin())) {
    return fail("Outside the project.");
  }
  struct stat st {};
  const std::string root_text(root);
  if (::lstat(root_text.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return fail("The project folder is a link.");
  std::string partial = root_text;
  // Each step adds one component and examines the result: root "/w" and target "/w/a/b" check
  // "/w/a", then "/w/a/b".
  for (auto it = target_parts.begin() + static_cast<std::ptrdiff_t>(root_parts.size()); it != target_parts.end();
       ++it) {
    // ".." would lead the write out of the project while every part still looks harmless.
    if (*it == "..") return fail("Outside the project.");
    if (!partial.ends_with('/')) partial += '/';
    partial += *it;
    // A part that doesn't exist yet is passed over, but the walk goes on, so a later ".." is still
    // refused.
    if (::lstat(partial.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) return fail(fmt::format("{} is a link, so DustPail won't write through it.", partial));
  }
  return {};
}

std::unordered_set<std::string> protected_now(const Env& env) {
  // Being a set, it holds a folder named by both sources once.
  std::unordered_set<std::string> out;
  if (auto listed = state::load_protected(env)) out.insert(listed->begin(), listed->end());
  for (auto& folder : state::load_settings(env).excluded) out.insert(std::move(folder));
  return out;
}

}  // namespace dustpail::app
