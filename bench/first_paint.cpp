// Start of the app to its main page's first paint, against a bare WebKitGTK window that
// loads the same embedded page, in the same run, as a ratio (goal: within 1.3x).
//
//   xvfb-run -a dbus-run-session -- ./build/bench/first_paint_bench
//
// Each round starts this program twice as a child, once as the app (`--app`: the real host with
// its bridge, message handler, policy header and tray) and once as the bare window (`--bare`),
// taking turns. A child prints the wall-clock time of its page's first paint; the parent
// subtracts the moment it started the child. DUSTPAIL_BENCH_ROUNDS sets the rounds (default 7).
#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/assets/assets.h"
#include "app/host/host.h"
#include "bench/support/runs.h"
#include "core/base/startup.h"
#include "core/scan/kept.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Resolves with the wall-clock milliseconds of the page's first paint: the first contentful
// paint when the engine reports one, else the frame after the load.
constexpr const char* kFirstPaint = R"js(
return await new Promise((resolve) => {
  const entry = () => performance.getEntriesByName('first-contentful-paint')[0] ||
                      performance.getEntriesByName('first-paint')[0];
  const at = (t) => resolve(performance.timeOrigin + t);
  const seen = entry();
  if (seen) return at(seen.startTime);
  requestAnimationFrame(() => requestAnimationFrame(() => {
    const late = entry();
    at(late ? late.startTime : performance.now());
  }));
});
)js";

double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Measures the first paint of the view's page, prints it and ends the process.
void report_and_exit(WebKitWebView* view) {
  const std::string body = kFirstPaint;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        std::printf("%.3f\n", v ? jsc_value_to_double(v) : -1.0);
        std::fflush(stdout);
        std::_Exit(v ? 0 : 1);
      },
      nullptr);
}

int run_app(int argc, char** argv) {
  dustpail::host::Host host(dustpail::host::Options{
      .env = dustpail::Env::from_process(dustpail::scan::fresh_readings()),
      .on_loaded =
          [](std::string_view label, WebKitWebView* view) {
            if (label == "main") report_and_exit(view);
          },
  });
  return host.run(argc, argv);
}

void serve_bare(WebKitURISchemeRequest* request, gpointer) {
  const auto key = dustpail::assets::key_for(webkit_uri_scheme_request_get_path(request));
  auto content = dustpail::assets::load(key);
  if (!content) content.emplace();
  auto* owned = new std::string(std::move(*content));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  const std::string type(dustpail::assets::mime_for(key));
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(owned->size()),
                                   type.substr(0, type.find(';')).c_str());
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

int run_bare() {
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "dustpail", serve_bare, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "dustpail");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "dustpail");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1240, 820);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer) {
                     if (e == WEBKIT_LOAD_FINISHED) report_and_exit(v);
                   }),
                   nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "dustpail://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 1;
}

// Starts this program in one mode and gives the milliseconds from the start to its paint.
std::optional<double> one_run(const char* self, const char* mode) {
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char* argv[] = {const_cast<char*>(self), const_cast<char*>(mode), nullptr};
  pid_t pid = -1;
  const double started = now_ms();
  const int rc = posix_spawn(&pid, self, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return std::nullopt;
  }
  std::string text;
  char buf[256];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  const double painted = std::atof(text.c_str());
  if (painted <= 0) return std::nullopt;
  return painted - started;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  dustpail::start_up();
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "--app" || mode == "--bare") {
    if (!gtk_init_check(&argc, &argv)) return 1;
    if (mode == "--app") {
      char* app_argv[] = {argv[0], nullptr};
      return run_app(1, app_argv);
    }
    return run_bare();
  }
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    std::cerr << "No display: run it as xvfb-run -a dbus-run-session -- " << argv[0] << "\n";
    return 1;
  }
  // The children's web data goes into a temp home, never the real one.
  const fs::path home = fs::temp_directory_path() / fmt::format("dustpail-paint-{}", ::getpid());
  fs::create_directories(home);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  setenv("NO_AT_BRIDGE", "1", 1);

  const auto rounds = dustpail::bench::env_number("DUSTPAIL_BENCH_ROUNDS", 7);
  std::vector<double> app, bare;
  // One untimed pair first: the first start of WebKit pays for cold caches.
  one_run(argv[0], "--bare");
  one_run(argv[0], "--app");
  for (std::uint64_t i = 0; i < rounds; ++i) {
    // Take turns, starting with the other one each round.
    for (const char* m : (i % 2 ? std::vector<const char*>{"--app", "--bare"}
                                : std::vector<const char*>{"--bare", "--app"})) {
      const auto ms = one_run(argv[0], m);
      if (!ms) {
        std::cerr << "A " << m << " run failed.\n";
        fs::remove_all(home);
        return 1;
      }
      (std::string(m) == "--app" ? app : bare).push_back(*ms);
    }
  }
  fs::remove_all(home);
  const double a = median(app), b = median(bare);
  std::cout << fmt::format("start to first paint, median of {} rounds\n", rounds)
            << fmt::format("  bare WebKitGTK window  {:8.1f} ms\n", b)
            << fmt::format("  DustPail               {:8.1f} ms\n", a)
            << fmt::format("  ratio                  {:8.2f}x (goal: 1.30x or less)\n", a / b);
  return 0;
}
