// The suggestion list never takes the focus, and nobody sees it before its rows: it is mapped
// away from the screen, at its size, with the rows sent before; its page draws them there, and
// then it moves to its place. A hide meanwhile wins: the page's answer then finds a later turn
// and leaves the window alone.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>

#include "app/host/window_win.h"

namespace dustpail::host {

namespace {

// Off every screen: X coordinates go down to -32768.
constexpr int kAway = -30000;

// The page has drawn two frames since what was sent to it before.
constexpr std::string_view kDrawnScript =
    "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;";

struct DrawnWait {
  WindowSet* set;
  std::shared_ptr<bool> alive;
  std::string label;
  unsigned turn;
};

}  // namespace

void WindowSet::show_when_drawn(Win& win) {
  if (gtk_widget_get_visible(win.window)) return;
  const unsigned turn = win.list.begin();
  // GTK moves a window it maps to where it last put it, whatever it was told while the window
  // was hidden: that is away from the screen, always, and the window goes to its place by GDK
  // alone.
  gtk_window_move(GTK_WINDOW(win.window), kAway, kAway);
  gtk_widget_realize(win.window);
  gdk_window_move(gtk_widget_get_window(win.window), kAway, kAway);
  gtk_widget_show(win.window);
  auto* wait = new DrawnWait{this, alive_, win.label, turn};
  webkit_web_view_call_async_javascript_function(
      win.view, kDrawnScript.data(), static_cast<gssize>(kDrawnScript.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<DrawnWait> asked(static_cast<DrawnWait*>(data));
        // Drawn or not (a page that failed still has to show), the answer has come.
        if (JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
          g_object_unref(value);
        }
        if (*asked->alive) asked->set->drawn(asked->label, asked->turn);
      },
      wait);
}

void WindowSet::drawn(std::string_view label, unsigned turn) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  Win& win = *it->second;
  if (win.list.drawn(turn)) gdk_window_move(gtk_widget_get_window(win.window), win.list.x, win.list.y);
}

// The list never holds the focus: it hides at once, and a showing that waits for its page ends.
void WindowSet::hide_list(Win& win) {
  win.list.end();
  gtk_widget_hide(win.window);
}

// It goes to its place when it shows, once its page has drawn.
void WindowSet::move_list(Win& win, int x, int y) {
  win.list.x = x;
  win.list.y = y;
  GdkWindow* surface = gtk_widget_get_window(win.window);
  if (surface && win.list.moves_now(gtk_widget_get_visible(win.window))) gdk_window_move(surface, x, y);
}

}  // namespace dustpail::host
