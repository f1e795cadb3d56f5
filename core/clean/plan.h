// The cleaning plan: which folders a clean would remove, read from the saved scan report, and
// why each project left out was left out. Planning removes and writes nothing; everything it
// reports is true only at planning time, which is why the run checks every folder again.
//
// Also the helpers the guards share with it: the protected test, `inside`, the two reason
// builders and the ignored-keepers listing. Nothing is kept between calls; any thread may call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/cache.h"
#include "core/base/model.h"
#include "core/base/result.h"
#include "core/clean/guard.h"
#include "core/clean/item.h"

namespace dustpail::clean {

namespace fs = std::filesystem;

// A project left out of the plan, with the reason.
struct SkippedProject {
  std::string name;
  std::string reason;
  bool operator==(const SkippedProject&) const = default;
};

struct Plan {
  std::vector<Item> items;                                      // in the order of the run
  std::vector<SkippedProject> skipped;                          // in report order
  std::vector<std::pair<std::string, std::string>> held_worktrees;  // (label, reason)
  std::uint64_t recent_worktrees = 0;  // used too recently, or too big to check

  // The sum of the items' bytes.
  std::uint64_t bytes() const;
};

// `names`: project names (ASCII case ignored) or exact project paths; empty means every
// project. `worktrees` adds linked worktrees; `sleeping` adds dormant projects named by their
// exact path. Never fails.
Plan plan_with(const model::ScanReport& report, const std::vector<std::string>& names,
               const state::ProtectedSet& protected_set, bool worktrees, bool sleeping,
               std::int64_t now = now_seconds());

// The protected set for planning and running: the protected list and the settings' excluded
// folders. A damaged protected list is an error, never an empty set.
Result<state::ProtectedSet> protected_folders();

// True when `root` without trailing "/", followed by "/", is a byte prefix of `path`. A path
// is not inside itself; every absolute path is inside "/".
bool inside(std::string_view path, std::string_view root);

// True when some entry equals the folder, contains it or lies inside it.
bool is_protected(std::string_view folder, const state::ProtectedSet& protected_set);

// "git was told to ignore changes to a, b, c …, so edits there wouldn't show".
std::string hidden_reason(const std::vector<std::string>& entries);

// "removing it would also delete ignored files: a, b, c …".
std::string keepers_reason(const std::vector<std::string>& entries);

// The ignored entries under `dir` that removing it would lose and that may be the user's, as
// git prints them; nothing when git could not list them.
std::optional<std::vector<std::string>> ignored_keepers(const fs::path& dir);

// How a regenerable folder comes back, by its own name and the files in `restore_dir`.
std::vector<Command> restore_commands(const fs::path& folder, const fs::path& restore_dir,
                                      const fs::path& project);

}  // namespace dustpail::clean
