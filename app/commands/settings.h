// Commands of the settings room: reading, patching and resetting the settings, and starting
// the program at login.
#pragma once

#include "core/base/json.h"
#include "app/state/refusal.h"
#include "core/base/result.h"

namespace dustpail::app {

struct App;

// The settings record; with "notice" as well while defaults stand in for settings that can't be
// read (the sentence that says so).
Result<json::Json> settings_get(App& app);

// Applies a patch of settings keys. Folders leaving the Never clean list or apps leaving the
// skip list are confirmed first; the entries that leave are worked out again under the
// settings lock, and anything leaving that wasn't confirmed writes nothing.
Outcome<json::Json> settings_save(App& app, json::Json patch);

// Back to the defaults after a confirmation, keeping `expand_snippets`.
Outcome<json::Json> settings_reset(App& app);

Result<json::Json> login_item_get(App& app);
Result<json::Json> login_item_set(App& app, bool on);

}  // namespace dustpail::app
