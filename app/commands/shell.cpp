/*
 * Gives the page facts about the application and brings the main window to a room. A room's name
 * is checked against a fixed list before a window is shown or an event sent, so an unknown name
 * changes nothing on screen.
 */
#include "app/commands/shell.h"

#include <algorithm>
#include <array>

#include "app/app.h"
#include "app/commands/open.h"
#include "app/config.h"
#include "app/jobs/events.h"
#include "core/base/state.h"
#include "core/base/text.h"
#include "core/base/util.h"

namespace dustpail::app {

bool is_room(std::string_view room) {
  // Whole names are compared, so "projects:risk" passes and "projects:old" doesn't. Keep the size
  // equal to the number of names: a larger one leaves empty entries, and an empty room would then
  // pass.
  static constexpr std::array<std::string_view, 13> kRooms = {
      "today",  "projects", "projects:risk", "running", "history", "space",   "speed",
      "keys",   "review",   "aiweek",        "agents",  "snippets", "settings"};
  return std::ranges::find(kRooms, room) != kRooms.end();
}

json::Json to_json(const AppInfo& info) {
  return json::Json{{"version", info.version}, {"data", info.data},   {"updates", info.updates},
                    {"home", info.home},       {"editors", info.editors}};
}

Result<json::Json> app_info(App& app) {
  std::string data;
  // Without a state folder, `data` stays empty and the command still answers.
  if (auto dir = state::dir(app.env)) data = util::tilde(app.env, text::path_text(*dir));
  return to_json(
      AppInfo{std::string(kVersion), std::move(data), app.updater.has_value(), util::home_text(app.env), editors_here(app)});
}

Result<json::Json> open_room(App& app, std::string room) {
  if (!is_room(room)) return fail("Unknown room.");
  app.services.windows.show_main();
  // The window is already shown here, so a failed send leaves it open in its old room.
  if (auto sent = app.services.windows.emit(events::kRoom, room, {std::string(kMain)}); !sent) {
    return fail(std::move(sent.error()));
  }
  return json::Json(nullptr);
}

}  // namespace dustpail::app
