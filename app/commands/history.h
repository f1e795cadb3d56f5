// Commands of the history room: past cleaning and cache-clearing runs, and the undo of a
// cleaning run (a preview under a token, and the run that hands its steps to the undo thread).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/preview_run.h"
#include "app/jobs/job.h"
#include "core/base/json.h"
#include "core/base/result.h"
#include "core/clean/undo.h"

namespace dustpail::app {

struct App;

// ---- Payloads -------------------------------------------------------------------------------

// A past run in the history: {run, when, folders, bytes, undone, kind, names, more, worktrees}.
struct PastRun {
  std::string run;
  std::string when;  // RFC 3339
  std::uint64_t folders = 0;
  std::uint64_t bytes = 0;
  bool undone = false;
  std::string kind;                // "clean" or "caches"
  std::vector<std::string> names;  // the largest projects (clean) or the caches' ids
  std::uint64_t more = 0;
  std::uint64_t worktrees = 0;
};
json::Json to_json(const PastRun& run);

// A restore step in the undo preview: {project, command, dir, blocked}; `blocked` is the
// sentence the step would fail with before running anything (a tool that isn't installed, a
// folder that is gone or whose path install tools misread), null when it can run.
struct UndoStepView {
  std::string project;
  std::string command;
  std::string dir;
  std::optional<std::string> blocked;
};

// The answer of undo_preview: {token, run, steps, rebuild_on_their_own}. There is no token
// when no step can run.
struct UndoPreview {
  std::optional<std::string> token;
  std::optional<std::string> run;
  std::vector<UndoStepView> steps;
  std::uint64_t rebuild_on_their_own = 0;
};
json::Json to_json(const UndoPreview& preview);

// An "undo://progress" payload: {project, command, ok, detail}.
struct UndoProgress {
  std::string project;
  std::string command;
  bool ok = false;
  std::optional<std::string> detail;
};
json::Json to_json(const UndoProgress& step);

// ---- Commands -------------------------------------------------------------------------------

// Cleaning and cache-clearing runs, newest first: the newest cleaning runs as the journal's end
// tells them (`clean::kNewestRunsShown`). Never fails.
Result<json::Json> history(App& app);

// The restore steps of the run (null: the newest), stored under a token when there is one.
Result<UndoPreview> undo_preview(App& app, std::optional<std::string> run);

// Takes the busy flag, then the undo preview of the token, and starts the undo job thread,
// which asks first (app/commands/preview_run.h).
Outcome<json::Json> undo_run(App& app, std::string token);

// The question asked before an undo: the first eight steps, printable, and a count of the rest.
Confirmation undo_confirmation(const std::vector<clean::Step>& steps);

// The undo job after the person said yes: runs every step under core's state lock
// ("undo://progress" each) and marks the run restored when all of them worked; answers the
// last event. Runs on the job thread.
jobs::End run_undo(jobs::Job& job, const std::string& run, const std::vector<clean::Step>& steps);

}  // namespace dustpail::app
