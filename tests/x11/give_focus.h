// A switch of windows as a person makes it, for the expander's end-to-end test and its windows.
#pragma once

#include <X11/Xlib.h>

#include "app/host/x11/xlib.h"

// Gives the X focus to a top-level window at once, and asks a window manager, if one runs, to
// make it the active window too, as the program asks (a pager's request: no focus-stealing rules
// apply).
inline void give_focus(Display* d, Window target) {
  XSetInputFocus(d, target, RevertToParent, CurrentTime);
  dustpail::x11::ask_to_activate(d, target, CurrentTime, None);
  XFlush(d);
}
