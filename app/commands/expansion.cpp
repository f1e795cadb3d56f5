/*
 * Keeps the keyboard hook in step with the saved setting. expansion_now loads the setting, stops
 * or starts the expander to match, and reports the result, so asking for the status also changes
 * state. expansion_set confirms, saves, and then answers through that same path, which is where
 * turning it on starts the hook.
 */
#include "app/commands/expansion.h"

#include <fmt/format.h>

#include "app/app.h"
#include "app/picker/picker.h"
#include "app/state/guards.h"
#include "core/base/settings.h"
#include "core/platform/words.h"

namespace dustpail::app {

json::Json to_json(const ExpansionStatus& s) {
  json::Json out = json::Json::object();
  out["enabled"] = s.enabled;
  out["trusted"] = s.trusted;
  out["running"] = s.running;
  out["error"] = s.error ? json::Json(*s.error) : json::Json(nullptr);
  return out;
}

ExpansionStatus expansion_now(App& app) {
  ExpansionStatus status;
  status.enabled = state::load_settings(app.env).expand_snippets;
  auto expander = app.state.expander();
  status.trusted = expander->trusted();
  if (!status.enabled) {
    expander->stop();
  } else if (status.trusted && !expander->running()) {
    // Reached only when the hook is wanted, permitted and not yet running, so repeated status
    // calls don't start it twice. A failed start goes into the status and the call still succeeds.
    if (auto started = expander->start(); !started) status.error = std::move(started.error());
  }
  // Read after the stop or start, so it tells the outcome and not the state found on entry.
  status.running = expander->running();
  return status;
}

Result<json::Json> expansion_status(App& app) { return to_json(expansion_now(app)); }

Result<json::Json> expansion_set(App& app, bool on) {
  if (on) {
    const auto prefix = state::load_settings(app.env).snippet_prefix;
    const auto message = fmt::format(
        "DustPail will watch what you type in every app, in memory only, to spot your {}shortcuts and type the "
        "snippet in their place.\n\nNothing you type is saved or sent. Password fields{} are never read.{} You can "
        "turn it off any time in Settings.",
        prefix, platform::words().secure_fields, platform::words().secure_caveat);
    // A cancel is answered as a success carrying the unchanged setting, so the page can put its
    // switch back.
    if (!confirm_native(app, "Expand snippets as you type?", message, "Turn on")) return expansion_status(app);
  }
  // The save must come before the final expansion_status, which loads the setting again: with the
  // old value still stored, turning it on would leave the hook stopped.
  auto saved = state::update_settings(app.env, [on](state::Settings s) -> Result<state::Settings> {
    s.expand_snippets = on;
    return s;
  });
  if (!saved) return fail(std::move(saved.error()));
  if (on) {
    (void)picker::suggest_window(app);
  } else {
    app.state.expander()->stop();
  }
  return expansion_status(app);
}

Result<json::Json> running_apps(App& app) {
  json::Json out = json::Json::array();
  for (const auto& a : app.state.expander()->running_apps()) {
    json::Json row = json::Json::object();
    row["name"] = a.name;
    row["exe"] = a.exe;
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace dustpail::app
