// One window of the set as the files that make up the set share it: its GTK window and web view,
// what it keeps to give the focus back (focus_return.cpp), and, for the suggestion list, where it
// stands in a showing (list_showing.cpp).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "app/host/window_states.h"
#include "app/host/windows_gtk.h"

namespace dustpail::host {

struct WindowSet::Win {
  std::string label;
  WindowSet* owner = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  FocusReturn focus;
  ListShowing list;
};

// ---- focus_return.cpp: a window that takes the focus gives it back as it hides ----------------

// The window's GTK focus signals (their data is the window).
gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer win);
gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer win);
// Notes the X details of a focus-out that GTK drops (its data is the set), before GTK turns the
// X event into its own.
GdkFilterReturn note_grab(GdkXEvent* raw, GdkEvent*, gpointer set);
// The X server's time now, which focus requests carry.
guint32 server_time_now(GtkWidget* widget);
// Shows the window, noting who had the focus before it.
void show_now(WindowSet::Win& win);
// Gives the window the focus, noting who had it before.
void focus_now(WindowSet::Win& win);
// Hides the window; one that holds the focus gives it back first, to the window that had it
// before, and hides once the focus has left it.
void hide_giving_focus_back(WindowSet::Win& win);
// Whether the window waits to hide; what is asked of it then waits too.
bool waits_to_hide(WindowSet::Win& win, FocusReturn::Again asked);

}  // namespace dustpail::host
