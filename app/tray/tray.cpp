/*
 * Runs the menu-bar icon and its panel through the services held in App. A chosen menu item comes
 * back through on_menu, which toggles the panel, brings the main window or ends the process;
 * window events enter through on_window_event. The `menubar` setting is loaded anew at each use,
 * but a change reaches the icon only when apply runs again.
 */
#include "app/tray/tray.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/app.h"
#include "app/config.h"
#include "app/tray/placement.h"
#include "core/base/settings.h"

namespace dustpail::app::tray {

std::vector<TrayItem> menu() {
  return {
      {std::string(kItemPanel), "Show panel", ""},
      {std::string(kItemOpen), "Open DustPail", ""},
      {"", "", ""},
      {std::string(kItemQuit), "Quit DustPail", "<Control>q"},
  };
}

Result<void> install(App& app) {
  // The callback keeps a reference to `app`, so the App must live as long as the tray can call it.
  auto made = app.services.tray.install(menu(), [&app](std::string_view id) { on_menu(app, id); });
  if (!made) return made;
  apply(app);
  return {};
}

void apply(App& app) {
  const bool on = state::load_settings(app.env).menubar;
  if (app.services.tray.installed()) app.services.tray.set_visible(on);
  if (!on) app.services.windows.hide(kMenubar);
}

Result<void> panel(App& app) { return app.services.windows.create(kMenubarWindow); }

void prepare_panel(App& app) {
  if (!app.services.tray.installed() || !state::load_settings(app.env).menubar) return;
  (void)panel(app);
}

void show_main(App& app) { app.services.windows.show_main(); }

void toggle_panel(App& app) {
  auto& windows = app.services.windows;
  if (!panel(app)) return;
  if (windows.visible(kMenubar)) {
    windows.hide(kMenubar);
    return;
  }
  const auto at = app.services.screen.pointer().value_or(Point{});
  double scale = app.services.screen.scale();
  // Written as a negation so that NaN is caught too; the scale is a divisor below.
  if (!(scale > 0)) scale = 1.0;
  const auto spot = panel_spot(IconRect{at.x, at.y, 0, 0, true, true}, scale);
  // The spot is in physical pixels and is divided back to logical ones: at scale 2, a pointer at
  // (500, 10) gives (620, 32), so the panel moves to (310, 16).
  windows.move(kMenubar, static_cast<double>(spot.x) / scale, static_cast<double>(spot.y) / scale);
  windows.show(kMenubar);
  windows.focus(kMenubar);
}

void on_menu(App& app, std::string_view id) {
  if (id == kItemPanel) {
    toggle_panel(app);
  } else if (id == kItemOpen) {
    show_main(app);
  } else if (id == kItemQuit) {
    // At once: running jobs are not waited for.
    std::fflush(nullptr);
    // Skips destructors and exit handlers, and would lose buffered output without the flush before
    // it.
    std::_Exit(0);
  }
}

bool on_window_event(App& app, std::string_view label, WindowEvent event) {
  auto& windows = app.services.windows;
  const bool own = label == kMain || label == kMenubar;
  if (event == WindowEvent::close_requested) {
    if (label != kMain) return false;
    windows.hide(kMain);
    return true;
  }
  const bool gained = event == WindowEvent::focus_gained;
  if (own) {
    auto expander = app.state.expander();
    expander->set_own_window(gained);
    expander->reset();
  }
  // The picker isn't counted in `own`, so its focus changes leave the expander alone, yet it hides
  // on losing the focus as the panel does.
  if (!gained && (label == kMenubar || label == kPicker)) windows.hide(label);
  return false;
}

}  // namespace dustpail::app::tray
