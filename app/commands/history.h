// Commands of the history room: past cleaning and cache-clearing runs, and the undo of a
// cleaning run (a preview under a token, and the run that hands its steps to the undo thread).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/commands/clean.h"
#include "core/base/json.h"
#include "core/base/result.h"
#include "core/clean/undo.h"

namespace dustpail::app {

struct App;

// Cleaning and cache-clearing runs, newest first. Never fails.
Result<json::Json> history(App& app);

// The restore steps of the run (null: the newest), stored under a token when there is one.
Result<json::Json> undo_preview(App& app, std::optional<std::string> run);

// Takes the busy flag, then the undo preview of the token, and starts the undo job thread.
Result<json::Json> undo_run(App& app, std::string token);

// The question asked before an undo: the first eight steps, printable, and a count of the rest.
Confirmation undo_confirmation(const std::vector<clean::Step>& steps);

// The undo job: asks, takes the state lock, runs every step ("undo://progress" each) and marks
// the run restored when all of them worked; answers the last event. Runs on the job thread.
jobs::End run_undo(jobs::Job& job, const std::string& run, const std::vector<clean::Step>& steps);

}  // namespace dustpail::app
