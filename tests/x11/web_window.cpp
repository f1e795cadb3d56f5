// A small WebKitGTK window for the expander's tests: a page with a text input (id "text") and a
// password input (id "password"), as GNOME Web or Evolution show one. With "--sandbox" its web
// process runs in WebKit's sandbox (bubblewrap, the bus reached through xdg-dbus-proxy), else
// without. With GTK's "--class NAME" its window's class (WM_CLASS) is NAME. Prints "ready" once the page has loaded and the window is shown, then answers lines on
// stdin:
//   "xid"                   the window's X window id
//   "active"                "yes" when the window has the keyboard focus
//   "rect ID"               the input's place in the window: "x y width height"
//   "text ID"               the input's value on one line, "[" and "]" around it
//   "focused"               the id of the page's focused element ("-" for none)
//   "slow K"                the page keeps busy for 800 ms at the next press of the letter K,
//                           as a page whose script runs long on a key does; answers "K"
//   "clear"                 empties both inputs; answers "[]"
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/x11/next_command.h"

namespace {

constexpr const char* kPage =
    "<!doctype html><html><body style='margin:0'>"
    "<input id='text' type='text' style='position:absolute;left:20px;top:20px;width:300px;height:30px'>"
    "<input id='password' type='password' style='position:absolute;left:20px;top:80px;width:300px;height:30px'>"
    "<script>"
    "window.slowKey = '';"
    "document.addEventListener('keydown', (e) => {"
    "  if (e.key !== window.slowKey) return;"
    "  window.slowKey = '';"
    "  const end = performance.now() + 800;"
    "  while (performance.now() < end) {}"
    "}, true);"
    "</script>"
    "</body></html>";

GtkWidget* window = nullptr;
WebKitWebView* view = nullptr;
bool loaded = false;
bool mapped = false;

void answer(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void announce_when_shown() {
  if (loaded && mapped) answer("ready");
}

void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED || loaded) return;
  loaded = true;
  announce_when_shown();
}

gboolean on_map(GtkWidget*, GdkEvent*, gpointer) {
  if (!mapped) {
    mapped = true;
    announce_when_shown();
  }
  return FALSE;
}

// Runs a script and answers its value as text; a failure answers "?".
void answer_script(const std::string& script) {
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value == nullptr) {
          if (error != nullptr) g_error_free(error);
          answer("?");
          return;
        }
        char* text = jsc_value_to_string(value);
        answer(text != nullptr ? text : "?");
        g_free(text);
        g_object_unref(value);
      },
      nullptr);
}

// Only the two inputs' ids reach a script.
std::string input_id(const std::string& id) { return id == "password" ? "password" : "text"; }

gboolean on_line(GIOChannel* ch, GIOCondition, gpointer) {
  std::string cmd;
  if (!next_command(ch, cmd)) return FALSE;
  if (cmd == "xid") {
    answer(std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(window))));
  } else if (cmd == "active") {
    answer(gtk_window_is_active(GTK_WINDOW(window)) ? "yes" : "no");
  } else if (cmd.starts_with("rect ")) {
    answer_script("(() => { const r = document.getElementById('" + input_id(cmd.substr(5)) +
                  "').getBoundingClientRect(); return [r.x, r.y, r.width, r.height].map(Math.round).join(' '); })()");
  } else if (cmd.starts_with("text ")) {
    answer_script("'[' + document.getElementById('" + input_id(cmd.substr(5)) + "').value + ']'");
  } else if (cmd.size() == 6 && cmd.starts_with("slow ") && cmd[5] >= 'a' && cmd[5] <= 'z') {
    answer_script(std::string("window.slowKey = '") + cmd[5] + "'");
  } else if (cmd == "clear") {
    answer_script("document.getElementById('text').value = ''; document.getElementById('password').value = ''; '[]'");
  } else if (cmd == "focused") {
    answer_script("document.activeElement && document.activeElement.id ? document.activeElement.id : '-'");
  } else {
    answer("?");
  }
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  // GTK takes its own options ("--class") out of the arguments.
  gtk_init(&argc, &argv);
  bool sandbox = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--sandbox") == 0) sandbox = true;
  }
  // Before any web process starts.
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_set_sandbox_enabled(context, sandbox ? TRUE : FALSE);
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Web inputs");
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 160);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(on_map), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(view, kPage, "about:blank");
  gtk_widget_show_all(window);
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_line, nullptr);
  gtk_main();
  return 0;
}
