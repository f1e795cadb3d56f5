// The update commands: the "Check for updates" button, the install with its confirmation, and
// the release the update loop left pending.
#pragma once

#include "core/base/json.h"
#include "app/state/refusal.h"
#include "core/base/result.h"

namespace dustpail::app {

struct App;

// {available, current, version, notes}; `available` false in a build that doesn't update
// itself. Stores nothing and sends no event.
Result<json::Json> update_check(App& app);

// Confirms, downloads, verifies and installs a strictly newer release, then restarts the
// program. Answers only when it didn't restart.
Outcome<json::Json> update_install(App& app);

// The pending release, or null.
Result<json::Json> update_pending(App& app);

}  // namespace dustpail::app
