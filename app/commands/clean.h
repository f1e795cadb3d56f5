// Commands of the clean sheet: the preview of a clean under a token, the run that hands the
// plan to the clean job thread, and the protected folders every plan respects.
//
// The texts the clean thread shows and sends are built here too, as plain functions, so that
// the thread and its tests share them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/commands/job_start.h"
#include "core/base/json.h"
#include "core/base/result.h"
#include "core/clean/plan.h"
#include "core/clean/run.h"

namespace dustpail::app {

struct App;

// The plan for `names` (empty: every project) from the saved scan, stored under a token when
// it holds at least one item. `sleeping` counts only when names were given.
Result<json::Json> clean_preview(App& app, std::vector<std::string> names, bool worktrees,
                                 std::optional<bool> sleeping);

// Takes the busy flag, then the clean preview of the token, and starts the clean job thread.
// Answers null before anything is deleted; the rest comes as "clean://…" events.
Result<json::Json> clean_run(App& app, std::string token);

// Puts an existing folder on the protected list, or takes one off after a confirmation.
// Answers the whole list after the change.
Result<json::Json> protect_set(App& app, std::string path, bool on);

// The protected folders, in byte order.
Result<json::Json> protected_list(App& app);

// ---- The clean thread's texts and payloads --------------------------------------------------

struct Confirmation {
  std::string title;
  std::string message;
  std::string button;
};

// The question asked before a clean: the size, what goes, from which projects (names made
// printable, the first eight and a count of the rest) and the sleeping projects among them.
Confirmation clean_confirmation(const clean::Plan& plan);

// A "clean://progress" payload: {kind, project, label, bytes, reason}.
json::Json clean_event(const clean::Progress& step);

// The "clean://done" payload: {run, freed, done, skipped, failed}.
json::Json clean_done(const clean::Outcome& outcome);

// The clean job: asks, takes the state lock, runs the plan and trims the saved scan; every
// step goes out as "clean://progress", and the answer is the last event ("clean://done" or
// "clean://error"). Runs on the job thread.
FinalEvent run_clean(App& app, const clean::Plan& plan);

}  // namespace dustpail::app
