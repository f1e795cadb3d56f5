// Twin detection: copies of one project in several folders (my-app, my-app copy, My App v2)
// grouped by a name key, with the member to keep and the signal that grouped them.
//
// Pure: reads only its arguments, never fails. Safe for concurrent use.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/model.h"

namespace dustpail::twins {

// Project id -> that project's root commit hashes (only projects that have some).
using RootCommits = std::unordered_map<std::string, std::vector<std::string>>;

// The name key a project is compared by: lower-cased, cut at spaces, brackets, "-", "." and
// "_", digits trimmed from each piece, empty pieces and noise words dropped, joined. Nothing
// when the key is shorter than 3 bytes.
std::optional<std::string> name_key(std::string_view name);

// Groups of two or more projects with the same name key, largest first, then by id. Linked
// worktrees are never grouped. `projects` is in report order, which breaks keeper ties.
std::vector<model::TwinGroup> find(const std::vector<model::Project>& projects, const RootCommits& roots);

}  // namespace dustpail::twins
