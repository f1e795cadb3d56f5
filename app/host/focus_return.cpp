// A window of ours that takes the focus gives it back as it hides, to the window that had it
// before, and hides only once the focus has left it (or at a limit), the main loop running on
// meanwhile; what is asked of it while it waits is done once it has hidden. X's focus events are
// read for what GTK drops of them: whether the focus was lost at all.
#include <gtk/gtk.h>

#include <utility>

#include "app/host/window_win.h"

// Last: Xlib's macros (None, Bool, Status) clash with C++ names.
#include <X11/extensions/XInput2.h>

#include "app/host/gdk_x.h"
#include "app/host/x11/xlib.h"

namespace dustpail::host {

namespace {

// Whether the keys still reach `xid` after it lost the X focus: it has the focus again, or no
// window manager moved the focus to the root (or to whatever is under the pointer) and the
// pointer stands in the window, so the window under it gets the keys.
bool keys_still_reach(GdkX& x, Window xid, double pointer_x, double pointer_y) {
  Window focus = None;
  int revert = 0;
  XGetInputFocus(x.x(), &focus, &revert);
  // The event is read late: the focus may be back already.
  if (focus == xid) return true;
  if (focus != PointerRoot && focus != DefaultRootWindow(x.x())) return false;
  // The window may have gone meanwhile.
  XWindowAttributes a{};
  if (XGetWindowAttributes(x.x(), xid, &a) == 0) return false;
  return pointer_x >= 0 && pointer_y >= 0 && pointer_x < a.width && pointer_y < a.height;
}

// Whether the X window `xid` is `widget`'s toplevel or lies inside it.
bool x_window_in(GtkWidget* widget, Window xid) {
  GdkWindow* surface = gdk_x11_window_lookup_for_display(gtk_widget_get_display(widget), xid);
  return surface && gtk_widget_get_window(widget) && gdk_window_get_toplevel(surface) == gtk_widget_get_window(widget);
}

// Notes who has the focus before `win` is shown or takes it; a window that has it already keeps
// its note, and one that never takes it (the suggestion list) notes nothing.
void note_focus_before(WindowSet::Win& win) {
  if (!gtk_window_get_accept_focus(GTK_WINDOW(win.window))) return;
  GdkX x(win.window);
  if (!x) return;
  Window holder = x11::focus_holder(x.x());
  if (holder != None && x_window_in(win.window, holder)) return;
  // Beside a window manager, a focus on none of its clients is the manager's own step while it
  // hands the focus on (openbox holds it itself when the window this one gave it back to hasn't
  // got it yet): that window is where the focus stands. A manager that crashed or quit left its
  // check window named on the root, gone: none runs then.
  if (holder != None && win.focus.handed_to != None && x11::window_manager_runs(x.x()) &&
      x11::managed_window(x.x(), holder) == None) {
    holder = win.focus.handed_to;
  }
  win.focus.focus_before = holder;
}

// Asks for the keyboard focus to go to `to` while `from` holds it. Beside a window manager it is
// the manager's to give, asked as a task bar asks (a person's request, with the server's time):
// it then also raises the window and knows who has the focus. Without one, X gives it at once.
void hand_focus(GdkX& x, GtkWidget* from, Window to) {
  const guint32 now = server_time_now(from);
  const Window client = x11::window_manager_runs(x.x()) ? x11::managed_window(x.x(), to) : None;
  if (client == None) {
    XSetInputFocus(x.x(), to, RevertToParent, now);
    return;
  }
  x11::ask_to_activate(x.x(), client, now, gdk_x11_window_get_xid(gtk_widget_get_window(from)));
}

// Whether the keys go to `widget`: it holds the focus, or nobody does (the root, or whatever is
// under the pointer).
bool holds_focus(GdkX& x, GtkWidget* widget) {
  const Window holder = x11::focus_holder(x.x());
  return holder == None || x_window_in(widget, holder);
}

// How long a hiding window waits for a window manager to move the focus off it.
constexpr guint kFocusHandWaitMs = 500;

bool hide_now(WindowSet::Win& win);

// A window waiting to hide (`give_focus_back`) hides now; answers whether it showed again.
bool finish_hiding(WindowSet::Win& win) {
  if (win.focus.hiding == 0) return false;
  g_source_remove(std::exchange(win.focus.hiding, 0));
  return hide_now(win);
}

}  // namespace

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* win = static_cast<WindowSet::Win*>(data);
  win->focus.grab_out = false;
  win->owner->window_event(win->label, app::tray::WindowEvent::focus_gained);
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto* win = static_cast<WindowSet::Win*>(data);
  if (std::exchange(win->focus.grab_out, false)) return FALSE;
  // The focus it gave back has left it; shown again, it gets the focus back.
  if (finish_hiding(*win)) return FALSE;
  win->owner->window_event(win->label, app::tray::WindowEvent::focus_lost);
  return FALSE;
}

// X tells the focused window it lost the focus when any client grabs the keyboard, our own
// global shortcut included; tells the window under the pointer (detail "pointer") when the
// focus moves between the root and another window; and, with no window manager, a window
// shown under the pointer may see the focus go back to the root while the keys still reach it.
// None of these is a loss of the focus. Nor is one X made before the window was last shown: it
// is about a showing that has ended (the events of the last hiding may be read after the window
// was shown again, when the program was busy meanwhile). GTK drops those details, so they are noted here, before
// GTK turns the X event into its own.
GdkFilterReturn note_grab(GdkXEvent* raw, GdkEvent*, gpointer data) {
  auto* event = static_cast<XEvent*>(raw);
  if (event->type == FocusOut) {
    static_cast<WindowSet*>(data)->note_focus_out(
        event->xfocus.window, event->xfocus.mode == NotifyGrab || event->xfocus.detail == NotifyPointer,
        event->xfocus.serial);
  }
  // GTK listens through XInput2, whose focus events come as generic ones.
  if (event->type == GenericEvent && event->xcookie.evtype == XI_FocusOut && event->xcookie.data) {
    GdkX x(gdk_x11_lookup_xdisplay(event->xany.display));
    int opcode = 0, first_event = 0, first_error = 0;
    if (x && XQueryExtension(x.x(), "XInputExtension", &opcode, &first_event, &first_error) &&
        event->xcookie.extension == opcode) {
      const auto* focus = static_cast<const XIFocusOutEvent*>(event->xcookie.data);
      const bool not_lost = focus->mode == XINotifyGrab || focus->detail == XINotifyPointer ||
                            (focus->detail == XINotifyAncestor &&
                             keys_still_reach(x, focus->event, focus->event_x, focus->event_y));
      static_cast<WindowSet*>(data)->note_focus_out(focus->event, not_lost, event->xcookie.serial);
    }
  }
  return GDK_FILTER_CONTINUE;
}

// ---- The keyboard focus on X ------------------------------------------------------------------

// The X server's time now. Focus requests carry it: one with the time of the last key this
// program saw is refused by X once another program has taken the focus since.
guint32 server_time_now(GtkWidget* widget) {
  if (!GDK_IS_X11_DISPLAY(gtk_widget_get_display(widget))) return GDK_CURRENT_TIME;
  gtk_widget_realize(widget);
  return gdk_x11_get_server_time(gtk_widget_get_window(widget));
}

void show_now(WindowSet::Win& win) {
  // Noted before the window is mapped: a window manager may give it the focus on the way.
  if (!gtk_widget_get_visible(win.window)) {
    note_focus_before(win);
    if (GdkX x(win.window); x) win.focus.shown_at = NextRequest(x.x());
  }
  gtk_widget_show(win.window);
}

void focus_now(WindowSet::Win& win) {
  note_focus_before(win);
  gtk_window_present_with_time(GTK_WINDOW(win.window), server_time_now(win.window));
}

namespace {

// The window hides, and shows again when that was asked while it waited; answers whether it did.
bool hide_now(WindowSet::Win& win) {
  gtk_widget_hide(win.window);
  const auto again = win.focus.take_again();
  if (again == FocusReturn::Again::no) return false;
  show_now(win);
  if (again == FocusReturn::Again::focus) focus_now(win);
  // Where the focus stands now may be a window manager's step on its way there.
  win.focus.focus_before = win.focus.handed_to;
  return true;
}

// Before `win` hides, the focus goes back to the window that had it before `win` took it, unless
// another window holds it by now (a window manager's choice, or the person's). It moves first
// and the window hides after: a focused window that hides leaves the focus with nobody for a
// moment (X drops every key typed then), and without a window manager X would leave it on the
// root for good, where no app gets the keys. Answers whether the window waits: it hides when the
// focus leaves it (`on_focus_out`) or at the limit, and the main loop runs on meanwhile.
bool give_focus_back(WindowSet::Win& win) {
  const Window before = std::exchange(win.focus.focus_before, None);
  if (before == None || !gtk_widget_get_visible(win.window)) return false;
  {
    GdkX x(win.window);
    if (!x || !holds_focus(x, win.window)) return false;
    // The window may have gone meanwhile.
    XWindowAttributes a{};
    if (XGetWindowAttributes(x.x(), before, &a) == 0 || a.map_state != IsViewable) return false;
    hand_focus(x, win.window, before);
  }
  win.focus.again = FocusReturn::Again::no;
  win.focus.handed_to = before;
  win.focus.hiding = g_timeout_add(
      kFocusHandWaitMs,
      [](gpointer data) -> gboolean {
        auto* w = static_cast<WindowSet::Win*>(data);
        w->focus.hiding = 0;
        (void)hide_now(*w);
        return G_SOURCE_REMOVE;
      },
      &win);
  return true;
}

}  // namespace

void hide_giving_focus_back(WindowSet::Win& win) {
  // Already on its way: it stays hidden.
  if (win.focus.hiding != 0) {
    win.focus.again = FocusReturn::Again::no;
    return;
  }
  if (!give_focus_back(win)) gtk_widget_hide(win.window);
}

bool waits_to_hide(WindowSet::Win& win, FocusReturn::Again asked) { return win.focus.wait(asked); }

void WindowSet::note_focus_out(unsigned long xid, bool not_lost, unsigned long serial) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return;
  GdkWindow* surface = gdk_x11_window_lookup_for_display(display, xid);
  if (!surface) return;
  GdkWindow* top = gdk_window_get_toplevel(surface);
  for (auto& [label, win] : windows_) {
    if (gtk_widget_get_window(win->window) == top) win->focus.grab_out = not_lost || serial < win->focus.shown_at;
  }
}

}  // namespace dustpail::host
