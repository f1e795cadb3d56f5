// Commands of the agent undo: the last undo of a project, the preview over a time window with
// its token, the confirmed undo and the confirmed put-back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/commands/preview_run.h"
#include "core/base/json.h"
#include "core/base/result.h"
#include "core/safety/undo_agent.h"

namespace dustpail::app {

struct App;

// `agent_undo_preview`'s answer: the token (null when the plan is blocked) and the plan.
struct AgentUndoPreview {
  std::optional<std::string> token;
  undo_agent::Plan plan;
};
json::Json to_json(const AgentUndoPreview& p);

// The look-back window in minutes, held to 5..10080.
std::uint32_t undo_window(std::uint32_t minutes);

// The undo's dialog, testable alone.
Confirmation agent_undo_confirmation(const AgentUndoAction& action);

Result<json::Json> agent_undo_last(App& app, std::string path);
Result<AgentUndoPreview> agent_undo_preview(App& app, std::string path, std::uint32_t minutes);
Outcome<std::string> agent_undo_run(App& app, std::string token);
Outcome<std::string> agent_undo_restore(App& app, std::string path);

}  // namespace dustpail::app
