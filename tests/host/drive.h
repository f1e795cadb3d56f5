// Helpers of the real-window tests: turning the GTK loop until something holds, and saving
// what a web view shows as a PNG for a person to look at.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/support.h"

namespace dustpail::host::drive {

// Another start of the program at `bin`, watched from the main loop: `exited` and `status` once
// it has ended. It stays where it was made while the main loop may still report on it.
struct Launch {
  bool exited = false;
  int status = -1;
  GPid pid = 0;
  std::string error;

  explicit Launch(const char* bin) {
    gchar* argv[] = {const_cast<gchar*>(bin), nullptr};
    GError* e = nullptr;
    if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, &e)) {
      error = e ? e->message : "it couldn't be started";
      if (e) g_error_free(e);
      return;
    }
    g_child_watch_add(
        pid,
        [](GPid p, gint s, gpointer data) {
          auto* l = static_cast<Launch*>(data);
          l->status = s;
          l->exited = true;
          g_spawn_close_pid(p);
        },
        this);
  }
  Launch(const Launch&) = delete;
  Launch& operator=(const Launch&) = delete;
  bool started() const { return error.empty(); }
};

// Turns the loop until `done` holds; gives up after `limit` so a broken host fails the test
// instead of hanging it.
template <class Pred>
bool pump_until(Pred done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    g_main_context_iteration(nullptr, FALSE);
    if (!g_main_context_pending(nullptr)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The visible part of the view as a cairo image surface (the caller destroys it), or null.
inline cairo_surface_t* snapshot(WebKitWebView* view) {
  struct Out {
    bool done = false;
    cairo_surface_t* surface = nullptr;
  } out;
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* o = static_cast<Out*>(data);
        o->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        o->done = true;
      },
      &out);
  if (!pump_until([&] { return out.done; })) return nullptr;
  return out.surface;
}

// The text of a script's result as JSON, or "error: …" when it threw; takes both references.
inline std::string value_text(JSCValue* value, GError* error) {
  std::string out;
  if (value) {
    gchar* text = jsc_value_to_json(value, 0);
    out = text ? text : "undefined";
    g_free(text);
    g_object_unref(value);
  } else {
    out = std::string("error: ") + (error ? error->message : "?");
  }
  if (error) g_error_free(error);
  return out;
}

// Waits for a script started by `start(callback, data)` (WebKit's asynchronous form) and gives
// its value as JSON text, or "error: …" when it threw; "" when it didn't end within the limit.
// `finish` is the call's finish function. The script's answer may come after the wait gave up:
// what it writes into outlives this call.
using ScriptFinish = JSCValue* (*)(WebKitWebView*, GAsyncResult*, GError**);
template <class Start>
std::string script_result(ScriptFinish finish, Start start) {
  struct Out {
    ScriptFinish finish;
    bool done = false;
    std::string text;
  };
  const auto out = std::make_shared<Out>(Out{finish});
  start(
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<std::shared_ptr<Out>> held(static_cast<std::shared_ptr<Out>*>(data));
        Out& o = **held;
        GError* error = nullptr;
        JSCValue* value = o.finish(WEBKIT_WEB_VIEW(source), result, &error);
        o.text = value_text(value, error);
        o.done = true;
      },
      static_cast<gpointer>(new std::shared_ptr<Out>(out)));
  EXPECT_TRUE(pump_until([&] { return out->done; }));
  return out->done ? out->text : std::string();
}

// Evaluates a script in the page; its value as JSON text ("error: …" when it threw).
inline std::string eval(WebKitWebView* view, const std::string& script) {
  return script_result(webkit_web_view_evaluate_javascript_finish, [&](GAsyncReadyCallback done, gpointer data) {
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, done, data);
  });
}

// Runs an async function body in the page (its main world), with the texts of `args` as its
// named arguments; its result as JSON text ("error: …" when it threw).
inline std::string call(WebKitWebView* view, const std::string& body,
                        const std::vector<std::pair<std::string, std::string>>& args = {}) {
  GVariant* arguments = nullptr;
  if (!args.empty()) {
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    for (const auto& [name, value] : args) g_variant_dict_insert(&dict, name.c_str(), "s", value.c_str());
    arguments = g_variant_dict_end(&dict);
  }
  return script_result(webkit_web_view_call_async_javascript_function_finish,
                       [&](GAsyncReadyCallback done, gpointer data) {
                         webkit_web_view_call_async_javascript_function(view, body.c_str(),
                                                                        static_cast<gssize>(body.size()), arguments,
                                                                        nullptr, nullptr, nullptr, done, data);
                       });
}

// Runs this same program again with `vars` set on top of the current environment, waits for it
// and gives its exit status.
inline int run_again_with(char** argv, const std::vector<std::pair<std::string, std::string>>& vars) {
  std::vector<std::string> store = dustpail::testing::child_environment(vars);
  const std::vector<char*> envp = dustpail::testing::envp_of(store);
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    ::execve("/proc/self/exe", argv, envp.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// The main of a real-window test program. WebKit's and GTK's files go into a temp home, never
// the real one; GTK reads its folders from the environment, so the tests run in a second start
// of this program whose environment names the temp home, and this first one only makes and
// removes it. `use_home` gets the home in the second start, before the tests run.
inline int main_in_temp_home(int argc, char** argv, const std::function<void(const std::filesystem::path&)>& use_home) {
  constexpr const char* kHomeVar = "DUSTPAIL_HOST_TEST_HOME";
  const char* given = std::getenv(kHomeVar);
  if (!given) {
    dustpail::testing::TempDir home;
    std::vector<std::pair<std::string, std::string>> vars = {
        {kHomeVar, home.path().string()}, {"HOME", home.path().string()}, {"NO_AT_BRIDGE", "1"}};
    for (const char* dir : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"}) {
      const auto path = home.path() / dir;
      std::filesystem::create_directories(path);
      vars.emplace_back(dir, path.string());
    }
    return run_again_with(argv, vars);
  }
  ::testing::InitGoogleTest(&argc, argv);
  use_home(given);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "No display: run under xvfb-run -a dbus-run-session --\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}

}  // namespace dustpail::host::drive
