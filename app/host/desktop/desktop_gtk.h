// The tray icon, the global shortcuts and the screen facts over GTK, AppIndicator, keybinder and
// X11. Shared by the program and by `cmdhost --x11`. Safe to call from any thread: the work
// happens on the main thread, which must be running its loop.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/services/services.h"

namespace dustpail::host {

class IndicatorTray final : public app::Tray {
 public:
  IndicatorTray();
  ~IndicatorTray() override;
  IndicatorTray(const IndicatorTray&) = delete;
  IndicatorTray& operator=(const IndicatorTray&) = delete;

  Result<void> install(const std::vector<app::TrayItem>& menu, std::function<void(std::string_view)> on_item) override;
  bool installed() override;
  void set_visible(bool on) override;
  // The icon's menu (main thread), or null before `install`.
  GtkMenu* menu() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

class KeybinderShortcuts final : public app::Shortcuts {
 public:
  KeybinderShortcuts();
  ~KeybinderShortcuts() override;
  KeybinderShortcuts(const KeybinderShortcuts&) = delete;
  KeybinderShortcuts& operator=(const KeybinderShortcuts&) = delete;

  void unbind_all() override;
  bool bind(const std::string& keys, std::function<void()> on_press) override;

  struct Binding;

 private:
  std::vector<std::unique_ptr<Binding>> bound_;  // main thread only
};

class GdkScreenFacts final : public app::Screen {
 public:
  std::optional<app::Point> pointer() override;
  std::optional<app::Area> monitor_at(app::Point p) override;
  double scale() override;
};

}  // namespace dustpail::host
