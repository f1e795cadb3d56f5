#include "core/scan/last_work.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/text.h"
#include "core/scan/bulk.h"
#include "core/scan/git.h"
#include "core/scan/regen.h"

namespace dustpail::scan {

std::pair<std::optional<std::int64_t>, bool> newest_source_mtime_capped(const fs::path& dir, std::uint64_t cap) {
  // Only regular files need their status, for the time; folders' and links' types come from
  // the listing.
  const bulk::WantStatus files_only = [](std::string_view, bulk::Kind kind) { return kind == bulk::Kind::file; };
  std::optional<std::int64_t> newest;
  std::uint64_t count = 0;
  std::vector<fs::path> stack{dir};
  std::vector<bulk::Entry> entries;
  while (!stack.empty()) {
    const fs::path folder = std::move(stack.back());
    stack.pop_back();
    if (!bulk::list_into(folder, entries, files_only)) continue;
    for (const auto& e : entries) {
      const std::string_view name(e.name);
      if (e.kind == bulk::Kind::folder) {
        fs::path sub = folder / e.name;
        if (name != ".git" && !regen::is_dependency_dir(sub, name)) stack.push_back(std::move(sub));
        continue;
      }
      if (e.kind != bulk::Kind::file || name == ".DS_Store" || name.ends_with(".log")) continue;
      ++count;
      if (e.has_status && (!newest || e.mtime > *newest)) newest = e.mtime;
      if (count >= cap) return {newest, true};
    }
  }
  return {newest, false};
}

LastWork last_work(const Env& env, const fs::path& dir, std::uint64_t cap) {
  std::optional<std::int64_t> commit;
  if (const auto out = git::git(env, dir, {"log", "-1", "--format=%ct"})) commit = text::parse_i64(text::trim(*out));
  const auto [newest, capped] = newest_source_mtime_capped(dir, cap);
  LastWork work{newest, capped};
  if (commit) work.at = std::max(*commit, newest.value_or(*commit));
  return work;
}

}  // namespace dustpail::scan
