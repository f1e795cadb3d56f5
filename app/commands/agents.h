// Commands of the agents room: the agents' report (servers, data folders, projects without
// instructions) and moving the agents' old data to the Trash after a confirmed preview.
//
// The measured data folders are kept in memory for 600 seconds of the command layer's clock and
// measured by one caller at a time, on a thread of its own at utility priority.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/state/app_state.h"
#include "app/commands/preview_run.h"
#include "core/base/json.h"
#include "core/base/result.h"

namespace dustpail::app {

struct App;

// {token, count, bytes}; the token is null when nothing can be moved.
struct TrashPreview {
  std::optional<std::string> token;
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
};
json::Json to_json(const TrashPreview& p);

// {servers, data, no_instructions, active_projects}. Never fails.
Result<json::Json> agents_get(App& app, std::optional<bool> fresh);

Result<TrashPreview> agents_trash_preview(App& app, std::vector<std::string> ids);

// Holds the busy flag, asks, moves; answers the sentence of what was moved.
Outcome<json::Json> agents_trash_run(App& app, std::string token);

// The question before moving.
Confirmation trash_confirmation(const TrashAction& action);

}  // namespace dustpail::app
