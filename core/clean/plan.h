// The cleaning plan: which folders a clean would remove, read from the saved scan report, and
// why each project left out was left out. Planning removes and writes nothing; everything it
// reports is true only at planning time, which is why the run checks every folder again.
//
// Nothing is kept between calls; any thread may call.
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
#include "core/clean/item.h"
#include "core/clean/rules.h"
#include "core/clean/undo.h"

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
  // Restores that Undo can't run now (a tool that isn't installed, a path install tools
  // misread): those folders still go, and the preview says so before anything is deleted.
  std::vector<UndoGap> undo_gaps;

  // The sum of the items' bytes.
  std::uint64_t bytes() const;
};

// `names`: project names (ASCII case ignored) or exact project paths; empty means every
// project. `worktrees` adds linked worktrees; `sleeping` adds dormant projects named by their
// exact path. Idle days count to `env.now()`. Never fails.
Plan plan_with(const Env& env, const model::ScanReport& report, const std::vector<std::string>& names,
               const state::ProtectedSet& protected_set, bool worktrees, bool sleeping);

// The protected set for planning and running: the protected list and the settings' excluded
// folders. A damaged protected list is an error, never an empty set, and so are settings whose
// excluded folders can't be read (`state::load_settings_checked`'s sentence).
Result<state::ProtectedSet> protected_folders(const Env& env);

// True for a folder of installed dependencies (node_modules, Pods, .dart_tool, a Python
// environment), which Undo reinstalls; the other regenerable folders are build output, which
// comes back with the project's next build or run.
bool installs_packages(const fs::path& folder);

// The commands Undo runs to bring a regenerable folder of `project` back, in the folder's parent:
// for installed dependencies (node_modules, Pods, .dart_tool, a Python environment) the restore
// the scan chose (`chosen`, its finding's restore command) when it is one the classifier gives
// for this folder, else the classifier's choice among the tools installed now; none for the
// other kinds, which come back with the project's next build or run.
std::vector<Command> restore_commands(const Env& env, const fs::path& folder, const fs::path& project,
                                      const std::optional<std::string>& chosen);

}  // namespace dustpail::clean
