// Commands of the application itself: its facts and bringing the main window to a room.
#pragma once

#include <string>
#include <vector>

#include "core/base/json.h"
#include "core/base/result.h"

namespace dustpail::app {

struct App;

// The program's version and where its private state lives, the home folder shown as "~":
// {version, data}.
struct AppInfo {
  std::string version;
  std::string data;
  bool updates = false;  // the build has an updater section (it checks and installs updates itself)
  std::string home;      // the home folder, so the page shows paths under it (and only those) from "~"
  std::vector<std::string> editors;  // the apps installed here that a project opens in (open.h's editors_here)
};
json::Json to_json(const AppInfo& info);

// The app's facts. Never fails.
Result<json::Json> app_info(App& app);

// Shows the main window and sends it "app://room" with the room's name.
Result<json::Json> open_room(App& app, std::string room);

// The rooms the main window knows by name.
bool is_room(std::string_view room);

}  // namespace dustpail::app
