// Commands that write into a project's own files: the house-rules block in one of its agent
// files, and a first CLAUDE.md for a project without agent instructions. Each is a preview
// that stores the write under a token and a write that asks, checks again and writes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/commands/preview_run.h"
#include "app/state/app_state.h"
#include "core/base/json.h"
#include "core/base/result.h"

namespace dustpail::app {

struct App;

// {token, file, exists, block}
struct RulesPreview {
  std::optional<std::string> token;
  std::string file;
  bool exists = false;
  std::string block;
};
json::Json to_json(const RulesPreview& p);

// {token, content}
struct InstructionsPreview {
  std::optional<std::string> token;
  std::string content;
};
json::Json to_json(const InstructionsPreview& p);

Result<RulesPreview> rules_preview(App& app, std::string project, std::string target,
                                   std::vector<std::string> triggers);
// Answers the written file's path inside the project.
Outcome<json::Json> rules_write(App& app, std::string token);

Result<InstructionsPreview> instructions_preview(App& app, std::string path);
// Answers "Added CLAUDE.md to {}.".
Outcome<json::Json> instructions_write(App& app, std::string token);

// The questions before writing.
Confirmation rules_confirmation(const RulesAction& action);
Confirmation instructions_confirmation(const InstructionsAction& action);

}  // namespace dustpail::app
