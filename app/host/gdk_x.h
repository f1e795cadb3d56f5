// GDK's own X connection, for the few requests of ours that GDK has no call for: the keyboard
// focus, a window manager's check window, the attributes of another program's window.
//
// GDK takes an X error on its connection outside one of its error traps as the end of the
// program, and another program's window (a window manager's among them: one that crashed leaves
// the root naming its check window, gone) may go at any moment. So the connection is reached
// only through `GdkX`, which traps every error of the requests made while it lives, and the
// helpers that make requests on it take one.
// Include it after every other header: Xlib's macros (None, Bool, Status) clash with C++ names.
#pragma once

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>

namespace dustpail::host {

class GdkX {
 public:
  // The connection of the display `widget` is on; empty where that display isn't an X one.
  explicit GdkX(GtkWidget* widget) : GdkX(gtk_widget_get_display(widget)) {}
  explicit GdkX(GdkDisplay* display) {
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
    gdk_ = display;
    x_ = gdk_x11_display_get_xdisplay(display);
    gdk_x11_display_error_trap_push(gdk_);
  }
  // Every answer, errors included, has come before the trap goes: none reaches GDK after it.
  ~GdkX() {
    if (gdk_ == nullptr) return;
    gdk_display_sync(gdk_);
    gdk_x11_display_error_trap_pop_ignored(gdk_);
  }
  GdkX(const GdkX&) = delete;
  GdkX& operator=(const GdkX&) = delete;

  explicit operator bool() const { return x_ != nullptr; }
  // Valid while this lives.
  Display* x() const { return x_; }

 private:
  GdkDisplay* gdk_ = nullptr;
  Display* x_ = nullptr;
};

}  // namespace dustpail::host
