// Commands of the clean sheet: the preview of a clean under a token, the run that hands the
// plan to the clean job thread, and the protected folders every plan respects.
//
// The texts the clean thread shows and sends are built here too, as plain functions, so that
// the thread and its tests share them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/jobs/job.h"
#include "app/app.h"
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

// The run side of a preview: takes the busy flag (refused: the preview stays pending), then
// the token's action of kind A (any failure after that frees the flag), and starts the job
// thread `kind` whose body is `body(job, action)`.
template <class A, class Body>
Result<json::Json> start_run(App& app, std::string_view token, std::string kind, Body body) {
  auto busy = app.state.try_busy();
  if (!busy) return fail(std::move(busy.error()));
  auto action = app.state.take_as<A>(token);
  if (!action) return fail(std::move(action.error()));
  auto held = std::make_shared<const A>(std::move(*action));
  auto started = jobs::start(app, std::move(kind), std::move(*busy),
                             [held, body = std::move(body)](jobs::Job& job) { return body(job, *held); });
  if (!started) return fail(std::move(started.error()));
  return json::Json(nullptr);
}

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
jobs::End run_clean(jobs::Job& job, const clean::Plan& plan);

}  // namespace dustpail::app
