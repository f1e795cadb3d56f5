// The menu-bar icon with its menu, the menu-bar panel, bringing the main window back, and what
// the program's windows do when they are closed or gain or lose the focus. Everything here
// runs on the main thread of the desktop program (the windows and the tray hand their work
// there themselves).
#pragma once

#include <string_view>
#include <vector>

#include "app/services/services.h"
#include "core/base/result.h"

namespace dustpail::app {
struct App;
}

namespace dustpail::app::tray {

inline constexpr std::string_view kItemPanel = "panel";
inline constexpr std::string_view kItemOpen = "open";
inline constexpr std::string_view kItemQuit = "quit";

// The icon's menu, in order. The tray reports neither a click on the icon nor where the icon
// is, so the first item stands in for the click.
std::vector<TrayItem> menu();

// Makes the icon and its menu, then `apply`. Fails with the tray's error.
Result<void> install(App& app);

// Shows or hides the icon from the `menubar` setting; with it off, the panel hides too.
void apply(App& app);

// Makes the panel (hidden) when it doesn't exist yet.
Result<void> panel(App& app);

// Makes the panel (hidden) ahead of its first showing while the icon shows: its page has loaded
// by the time it is asked for. Nothing when there is no icon or it is off.
void prepare_panel(App& app);

// Shows, un-minimises and focuses the main window and hides the panel.
void show_main(App& app);

// Hides the panel when it is shown; otherwise shows it at the pointer, placed as it would be
// under an icon of no size there, and gives it the focus.
void toggle_panel(App& app);

// A menu item was chosen: "panel" toggles the panel, "open" brings the main window, "quit"
// ends the program at once with exit code 0. Other ids do nothing.
void on_menu(App& app, std::string_view id);

enum class WindowEvent { close_requested, focus_gained, focus_lost };

// What a window does on an event. Answers true when a close request is refused (the window
// hides instead).
bool on_window_event(App& app, std::string_view label, WindowEvent event);

}  // namespace dustpail::app::tray
