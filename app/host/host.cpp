#include "app/host/host.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "app/commands/dispatch.h"
#include "app/config.h"
#include "app/loops/loops.h"
#include "app/update/restarter.h"
#include "app/runtime.h"
#include "app/host/main_thread.h"
#include "app/host/services_gtk.h"
#include "app/host/windows_gtk.h"

namespace dustpail::host {

struct Host::Impl {
  Options options;
  app::SteadyClock clock;
  NativeConfirmer confirmer;
  NativeDialogs dialogs;
  GioOpener opener;
  DesktopNotifier notifier;
  SystemClipboard clipboard;
  app::update::ExecRestarter restarter;
  GtkApplication* application = nullptr;
  WebKitWebContext* context = nullptr;
  std::unique_ptr<WindowSet> windows;
  std::unique_ptr<app::Runtime> runtime;
  std::unique_ptr<app::loops::Threads> loops;
  AppIndicator* indicator = nullptr;
  bool activated = false;

  explicit Impl(Options o) : options(std::move(o)) {}

  void startup();
  void activate();
  void install_tray();
};

namespace {

void quit_now(GtkMenuItem*, gpointer) {
  // At once: running jobs are not waited for.
  std::fflush(nullptr);
  std::_Exit(0);
}

void open_main(GtkMenuItem*, gpointer data) { static_cast<Host::Impl*>(data)->windows->show_main(); }

}  // namespace

void Host::Impl::install_tray() {
  indicator = app_indicator_new("dustpail", "user-trash-full", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_title(indicator, std::string(app::kName).c_str());
  GtkWidget* menu = gtk_menu_new();
  GtkWidget* open = gtk_menu_item_new_with_label("Open DustPail");
  GtkWidget* quit = gtk_menu_item_new_with_label("Quit DustPail");
  g_signal_connect(open, "activate", G_CALLBACK(open_main), this);
  g_signal_connect(quit, "activate", G_CALLBACK(quit_now), nullptr);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), open);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), quit);
  gtk_widget_show_all(menu);
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
}

void Host::Impl::startup() {
  set_main_thread();
  context = webkit_web_context_new();
  serve_assets(context);
  windows = std::make_unique<WindowSet>(
      application, context, [this](app::Request request) { app::route(runtime->app, options.commands, std::move(request)); },
      options.on_loaded);
  app::Confirmer& asks = options.confirmer ? *options.confirmer : static_cast<app::Confirmer&>(confirmer);
  runtime = std::make_unique<app::Runtime>(
      options.env, app::Services{asks, dialogs, opener, notifier, clipboard, *windows, clock, restarter});
  windows->create(app::kMainWindow);
  if (options.tray) install_tray();
  if (options.loops) loops = std::make_unique<app::loops::Threads>(runtime->app);
  // Closing every window must not end the program: the tray brings them back.
  g_application_hold(G_APPLICATION(application));
}

void Host::Impl::activate() {
  if (!activated) {
    activated = true;
    windows->show_main();
    return;
  }
  // Launched again: bring the main window back when nothing of ours is on screen.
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
  // The loops, queued bodies and job threads end before the windows they answer and send to go.
  impl_->loops.reset();
  impl_->runtime.reset();
  impl_->windows.reset();
  if (impl_->indicator) g_object_unref(impl_->indicator);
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

int run(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::cerr << "DustPail needs a graphical display and found none; start it under one "
                 "(for example xvfb-run -a dbus-run-session -- dustpail), or scan from the terminal with "
                 "dpcore scan.\n";
    return 1;
  }
  Host host(Options{.env = Env::from_process()});
  return host.run(argc, argv);
}

}  // namespace dustpail::host
