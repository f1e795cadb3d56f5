// The cleaning run: every planned folder checked again at the moment of removal, removed when
// it still passes, and every step recorded in the journal.
//
// Projects are cleaned in parallel on the shared worker pool, one task per group of
// consecutive items of one project; the items of a group run one after another in plan order.
// Three locks are shared by the tasks (the outcome, the journal appends, the open-path cache);
// none is held while another is taken or while the progress callback runs. The caller holds
// the cross-process state lock for the whole run.
//
// Stopping: once `env.stop` fires, or once the progress callback threw, no further removal
// starts. A removal in hand finishes with its "done" or "failed" line, so every "planned" line
// has its outcome; the remaining items get no journal line and appear in no list.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/cache.h"
#include "core/base/model.h"
#include "core/base/result.h"
#include "core/clean/guard.h"
#include "core/clean/item.h"
#include "core/clean/plan.h"

namespace dustpail::clean {

namespace fs = std::filesystem;

struct Outcome {
  std::string run;
  std::vector<Item> done;                               // in the order the removals finished
  std::vector<std::pair<Item, std::string>> skipped;    // not touched, with the reason
  std::vector<std::pair<Item, std::string>> failed;     // removal failed or not attempted
  bool cancelled = false;        // the run stopped early because `env.stop` fired
  bool progress_failed = false;  // the run stopped early because the progress callback threw
  // Set by `run_job` when the saved scan report couldn't be trimmed by what was removed: the
  // sentence that says it still lists those folders.
  std::optional<std::string> scan_warning;

  // The sum of the bytes of the removed folders.
  std::uint64_t freed() const;
};

// What the run reports, one value per event.
struct ProjectSkipped {
  std::string project;  // the group's first item's project name
  std::string reason;
};
struct Done {
  Item item;
};
struct Skipped {
  Item item;
  std::string reason;
};
struct Failed {
  Item item;
  std::string reason;
};
using Progress = std::variant<ProjectSkipped, Done, Skipped, Failed>;

// Called from several worker threads at once; within one project the events keep item order.
// Core catches what it throws: the run then stops before its next removal (see above), and no
// further event is sent.
using ProgressFn = std::function<void(const Progress&)>;

// Carries out the plan's items with the journal at `journal`. Never fails as a whole: every
// problem ends up in `skipped` or `failed`.
Outcome execute(const Env& env, const Plan& plan, const fs::path& journal, const state::ProtectedSet& protected_set,
                const ProgressFn& progress);

// The same with the run's open-path cache given (tests hand in their own lister).
Outcome execute(const Env& env, const Plan& plan, const fs::path& journal, const state::ProtectedSet& protected_set,
                const ProgressFn& progress, OpenPaths& open_paths);

// The guards of one item in the run's order: protected, then the folder test (a folder to
// delete) or the worktree test, and programs holding it open. A pass gives, for a folder to
// delete, the identity of the folder the guards saw.
std::expected<std::optional<remove::Identity>, std::string> guard_item(const Env& env, const Item& item,
                                                                        const state::ProtectedSet& protected_set,
                                                                        OpenPaths& open_paths);

// What the guards say now about one folder inside a project of the report: the project's own
// check (folders to delete only, with the dead projects' idle days) and the folder's, each
// nothing when it passes. The folder's item is built from the report's finding for it (a
// worktree finding makes it a worktree removal).
struct FolderCheck {
  Refusal project;
  Refusal item;
};
Result<FolderCheck> check_folder(const Env& env, const model::ScanReport& report,
                                 const state::ProtectedSet& protected_set, const std::string& path);

inline constexpr std::string_view kCancelledSentence = "Cancelled. Nothing more was deleted.";
using dustpail::kFaultSentence;  // the general fault sentence, under its old name here

// The clean job, after the user confirmed: takes the state lock (`Busy` when it is held),
// finds the journal, reads the protected set again, runs the plan, and trims the saved scan
// report by what was removed. A trimmed report that can't be saved is said in the outcome's
// `scan_warning`. A run cut short still trims the report, then answers `Cancelled` (the stop
// token fired) or `Other` with the fault sentence (the progress callback threw), followed by
// the warning when there is one. The lock is released on return.
JobResult<Outcome> run_job(const Env& env, const Plan& plan, const ProgressFn& progress);

// Drops the removed folders from the report: findings, project totals, the summary's
// reclaimable bytes (by tier, and of projects that are not alive) and the disk's free bytes.
void forget_cleaned(model::ScanReport& report, const std::vector<Item>& done);

}  // namespace dustpail::clean
