// The cleaning run: every planned folder checked again at the moment of removal, removed when
// it still passes, and every step recorded in the journal.
//
// Projects are cleaned in parallel on the shared worker pool, one task per group of
// consecutive items of one project; the items of a group run one after another in plan order.
// Three locks are shared by the tasks (the outcome, the journal appends, the open-path cache);
// none is held while another is taken or while the progress callback runs. The caller holds
// the cross-process state lock for the whole run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/cache.h"
#include "core/base/model.h"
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
using ProgressFn = std::function<void(const Progress&)>;

// Carries out the plan's items with the journal at `journal`. Never fails as a whole: every
// problem ends up in `skipped` or `failed`.
Outcome execute(const Env& env, const Plan& plan, const fs::path& journal, const state::ProtectedSet& protected_set,
                const ProgressFn& progress);

// The same with the run's open-path cache given (tests hand in their own lister).
Outcome execute(const Env& env, const Plan& plan, const fs::path& journal, const state::ProtectedSet& protected_set,
                const ProgressFn& progress, OpenPaths& open_paths);

// Drops the removed folders from the report: findings, project totals, the summary's
// reclaimable bytes (by tier, and of projects that are not alive) and the disk's free bytes.
void forget_cleaned(model::ScanReport& report, const std::vector<Item>& done);

}  // namespace dustpail::clean
