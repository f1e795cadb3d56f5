// Code search: a fixed, case-insensitive text looked for in the tracked files of the scanned
// repositories, with hits that are safe to show (control characters replaced, keys and
// passwords masked, long lines cut around the match, secrets files shown by name only).
//
// `code` may be called from any number of threads at once; it runs up to eight git processes
// at a time through the git runner and keeps nothing between calls except its compiled
// patterns.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/base/env.h"
#include "core/base/json.h"

namespace re2 {
class RE2;
}

namespace dustpail::search {

struct Hit {
  std::string project;
  std::string project_path;
  std::string file;  // as git printed it, relative to the project folder
  std::uint32_t line = 0;
  std::string text;  // the shown line, or the secrets-file mask

  bool operator==(const Hit&) const = default;
};

// {"project", "project_path", "file", "line", "text"} in that order.
json::Json to_json(const Hit& hit);

// Projects as (name, folder).
using Projects = std::vector<std::pair<std::string, std::string>>;

// Hits for the query across the projects that are repositories, in project order, at most
// `limit`. A query of fewer than 3 characters or more than 200 bytes (after trimming), or
// holding a line feed, gives none without running git. `cancelled` is asked from several
// threads; once it says true the search gives up and returns nothing. The deadline is
// checked between batches of eight projects.
std::vector<Hit> code(const Env& env, std::string_view query, const Projects& projects, std::size_t limit,
                      std::chrono::milliseconds time_limit, const std::function<bool()>& cancelled);

// One line of `git grep -z -n` output: (file, line number, text); nothing when malformed.
std::optional<std::tuple<std::string, std::uint32_t, std::string>> parse_line(std::string_view line);

// The line as shown: trimmed, control characters as "?", keys and named secrets and URL
// passwords masked, and cut to 160 characters around the first match of the query.
std::string show(std::string_view text, std::string_view query, const re2::RE2& keys);

// The key pattern, compiled once; nothing when it does not compile.
const re2::RE2* keys();

}  // namespace dustpail::search
