// The text expander's switch: its status (which also starts or stops the keyboard hook to match
// the setting) and turning it on, after a confirmation, or off.
#pragma once

#include <optional>
#include <string>

#include "core/base/json.h"
#include "core/base/result.h"

namespace dustpail::app {

struct App;

struct ExpansionStatus {
  bool enabled = false;
  bool trusted = false;
  bool running = false;
  std::optional<std::string> error;  // the sentence of a hook start that failed in this call
};

json::Json to_json(const ExpansionStatus& s);

// Brings the hook in line with the setting and the desktop: stopped when the setting is off,
// started when it is on and the desktop lets keys be watched. Never fails.
ExpansionStatus expansion_now(App& app);

Result<json::Json> expansion_status(App& app);
// Turning it on is confirmed first; a cancel writes nothing. A desktop that doesn't let keys be
// watched gets nothing opened: there is no place to grant it.
Result<json::Json> expansion_set(App& app, bool on);

// The apps with a window on the screen now, for the skip list to offer: [{name, exe}], by name.
Result<json::Json> running_apps(App& app);

}  // namespace dustpail::app
