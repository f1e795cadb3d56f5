// What this folder's parts share of Xlib: connections whose errors are kept for them alone, the
// window with the keyboard focus and its process. Include it after every other header: Xlib's
// macros (None, Bool, Status) clash with C++ names.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <optional>

namespace dustpail::x11 {

// A connection for one thread at a time, nothing when there is no display. The X errors of its
// requests are kept for it (`sync_error`) and never reach the process's error handler, which
// GDK swaps on its own thread around its own requests.
Display* open_display();
void close_display(Display* d);
// Waits until the server has answered every request sent on `d` so far; the first error code
// since the last call, 0 when none.
int sync_error(Display* d);

std::optional<unsigned long> card_property(Display* d, Window w, Atom prop, Atom type);

// Whether an input device is one of XTest's (by its name, "Virtual core XTEST keyboard" or
// "... pointer"): the keys posted through XTest come from them, never from the person.
bool xtest_device(const char* name);

// Whether a window manager runs: it names its check window on the root, and that window names
// itself.
bool window_manager_runs(Display* d);

// Asks a window manager to make `client` the active window, as a task bar asks for a person (no
// focus-stealing rule refuses it), with the server time `time` of the request and the window
// `from` that holds the focus now (None for none). Defined here, so that a program of ours that
// links nothing else asks the same way.
inline void ask_to_activate(Display* d, Window client, unsigned long time, Window from) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = client;
  e.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = 2;
  e.xclient.data.l[1] = static_cast<long>(time);
  e.xclient.data.l[2] = static_cast<long>(from);
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

// The parent of `w`; None for the root, or when `w` is gone.
Window parent_of(Display* d, Window w);

// The window holding the keyboard focus; None when nobody holds it (no focus, the root, or
// whatever is under the pointer).
Window focus_holder(Display* d);
// The window a window manager knows `w` by: the nearest one up from it that carries WM_STATE;
// None when there is none (a window no window manager handles).
Window managed_window(Display* d, Window w);
// The window that gets the keys: the input focus, or the top-level window under the pointer
// while the focus follows it; None when no window has it.
Window focus_window(Display* d);
// The top-level window `w` is in: the child of the root it descends from (a window manager's
// frame around a managed window); None for the root or a window that is gone.
Window top_level(Display* d, Window w);
// The top-level window with the keyboard focus: a window, whichever of its inner windows holds
// the focus; None when no window has it.
Window focused_window(Display* d);
// The process of a window: its `_NET_WM_PID`, else that of its nearest ancestor with one; 0
// when none (or when the window is gone). A window manager's frame has none: ask it of the
// window inside.
std::int64_t window_pid(Display* d, Window w);
// The top-level window with the focus and the process of the window inside it that holds it.
struct Focused {
  Window window = None;
  std::int64_t pid = 0;
};
Focused focused(Display* d);

}  // namespace dustpail::x11
