// The desktop program: a single-instance GTK application that owns the windows, the tray icon
// and the command layer. A second launch only asks the first to bring its main window back.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "app/app.h"
#include "app/commands/dispatch.h"
#include "core/base/env.h"

namespace dustpail::host {

struct Options {
  Env env;
  bool tray = true;
  // The text expander on this X11 desktop; off, the do-nothing one (tests that drive a window alone).
  bool expander = false;
  // The background loops (weekly digest, guard repair, update check).
  bool loops = true;
  // The command table the windows' requests are answered from.
  std::span<const app::Command> commands = app::commands();
  // Answers the native confirmations in place of the dialog (a scripted one in tests).
  app::Confirmer* confirmer = nullptr;
  // Called on the main thread each time a window's page has finished loading.
  std::function<void(std::string_view label, WebKitWebView* view)> on_loaded;
};

class Host {
 public:
  explicit Host(Options options);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  GApplication* application() const;
  // Runs the event loop until the program ends (GApplication's run).
  int run(int argc, char** argv);

  // After start-up, on the main thread.
  GtkWindow* window(std::string_view label) const;
  WebKitWebView* view(std::string_view label) const;
  app::App& app();
  // The menu-bar icon's menu, or null when the host has no tray.
  GtkMenu* tray_menu() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The `dustpail` program: says in one sentence when there is no display, else runs the app.
int run(int argc, char** argv);

}  // namespace dustpail::host
