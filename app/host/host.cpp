#include "app/host/host.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "app/commands/dispatch.h"
#include "app/config.h"
#include "app/loops/loops.h"
#include "app/runtime.h"
#include "app/setup.h"
#include "app/tray/tray.h"
#include "app/update/restarter.h"
#include "app/host/desktop/desktop_gtk.h"
#include "app/host/main_thread.h"
#include "app/host/services_gtk.h"
#include "app/host/windows_gtk.h"
#include "app/host/x11/x11.h"
#include "core/scan/kept.h"

namespace dustpail::host {

struct Host::Impl {
  // Stands in when the host runs without a tray (tests that drive a window alone).
  class NoTray final : public app::Tray {
   public:
    Result<void> install(const std::vector<app::TrayItem>&, std::function<void(std::string_view)>) override {
      return {};
    }
    bool installed() override { return false; }
    void set_visible(bool) override {}
  };

  Options options;
  app::SteadyClock clock;
  NativeConfirmer confirmer;
  NativeDialogs dialogs;
  GioOpener opener{options.env.var("PATH").value_or("/usr/bin:/bin")};
  DesktopNotifier notifier;
  SystemClipboard clipboard;
  IndicatorTray tray;
  KeybinderShortcuts shortcuts;
  GdkScreenFacts screen;
  NoTray no_tray;
  app::update::ExecRestarter restarter;
  GtkApplication* application = nullptr;
  WebKitWebContext* context = nullptr;
  std::unique_ptr<WindowSet> windows;
  std::unique_ptr<app::Runtime> runtime;
  std::unique_ptr<app::loops::Threads> loops;
  bool activated = false;
  // The main loop's source that makes the tray's panel once the program is idle after its start
  // (0 when none waits).
  guint panel_source = 0;
  bool panel_asked = false;
  // Cleared before the windows go: the expander's popup thread then leaves them alone.
  std::shared_ptr<std::atomic<bool>> windows_open = std::make_shared<std::atomic<bool>>(true);

  explicit Impl(Options o) : options(std::move(o)) {}

  void startup();
  void activate();
  void loaded(std::string_view label, WebKitWebView* view);
};

// The panel's page loads once the main window's has and nothing else waits, so that the first
// click on the icon shows it whole, rather than an empty window while its page loads.
void Host::Impl::loaded(std::string_view label, WebKitWebView* view) {
  if (options.on_loaded) options.on_loaded(label, view);
  if (label != app::kMain || std::exchange(panel_asked, true)) return;
  panel_source = g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer data) -> gboolean {
        auto* impl = static_cast<Impl*>(data);
        impl->panel_source = 0;
        app::tray::prepare_panel(impl->runtime->app);
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void Host::Impl::startup() {
  set_main_thread();
  context = webkit_web_context_new();
  serve_assets(context);
  windows = std::make_unique<WindowSet>(
      application, context, [this](app::Request request) { app::route(runtime->app, options.commands, std::move(request)); },
      [this](std::string_view label, WebKitWebView* view) { loaded(label, view); });
  app::Confirmer& asks = options.confirmer ? *options.confirmer : static_cast<app::Confirmer&>(confirmer);
  app::Tray& icon = options.tray ? static_cast<app::Tray&>(tray) : static_cast<app::Tray&>(no_tray);
  runtime = std::make_unique<app::Runtime>(
      options.env,
      app::Services{asks, dialogs, opener, notifier, clipboard, *windows, clock, icon, shortcuts, screen, restarter});
  windows->set_event_handler(
      [this](std::string_view label, app::tray::WindowEvent event) { return app::tray::on_window_event(runtime->app, label, event); });
  if (options.expander) x11::plug_expander(runtime->app, windows_open);
  (void)windows->create(app::kMainWindow);
  auto ready = app::set_up(runtime->app, options.loops);
  if (!ready) {
    std::cerr << "Failed to setup app: " << ready.error() << "\n";
    std::exit(1);
  }
  loops = std::move(*ready);
  // Closing every window must not end the program: the tray brings them back.
  g_application_hold(G_APPLICATION(application));
}

void Host::Impl::activate() {
  if (!activated) {
    activated = true;
    windows->show_main();
    return;
  }
  // Launched again: bring the main window back (shown, not minimized, focused) when nothing of
  // ours is on screen.
  if (!windows->any_visible()) windows->show_main();
}

Host::Host(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {
  impl_->application = gtk_application_new(std::string(app::kAppId).c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect_swapped(impl_->application, "startup", G_CALLBACK(+[](Impl* impl) { impl->startup(); }),
                           impl_.get());
  g_signal_connect_swapped(impl_->application, "activate", G_CALLBACK(+[](Impl* impl) { impl->activate(); }),
                           impl_.get());
}

Host::~Host() {
  // The loops, queued bodies and job threads end before the windows they answer and send to go;
  // the expander's popup thread leaves the windows alone from here on.
  impl_->windows_open->store(false);
  if (impl_->panel_source != 0) g_source_remove(impl_->panel_source);
  impl_->loops.reset();
  impl_->runtime.reset();
  impl_->windows.reset();
  if (impl_->context) g_object_unref(impl_->context);
  g_object_unref(impl_->application);
}

GApplication* Host::application() const { return G_APPLICATION(impl_->application); }

int Host::run(int argc, char** argv) {
  // An installed update starts the same program file again with the same arguments.
  std::vector<std::string> arguments(argv, argv + argc);
  const auto section = app::update::built_in();
  impl_->restarter.set(section ? section->target : app::update::running_program(), std::move(arguments));
  return g_application_run(application(), argc, argv);
}

GtkWindow* Host::window(std::string_view label) const { return impl_->windows->window(label); }
WebKitWebView* Host::view(std::string_view label) const { return impl_->windows->view(label); }
app::App& Host::app() { return impl_->runtime->app; }
GtkMenu* Host::tray_menu() const { return impl_->options.tray ? impl_->tray.menu() : nullptr; }

int run(int argc, char** argv) {
  // Several threads use Xlib, each on a connection of its own.
  x11::init_threads();
  if (!gtk_init_check(&argc, &argv)) {
    std::cerr << "DustPail needs a graphical display and found none; start it under one "
                 "(for example xvfb-run -a dbus-run-session -- dustpail), or scan from the terminal with "
                 "dpcore scan.\n";
    return 1;
  }
  Host host(Options{.env = Env::from_process(scan::fresh_readings()), .expander = true});
  return host.run(argc, argv);
}

}  // namespace dustpail::host
