// A switch of windows as a person makes it, for the expander's end-to-end test and its windows.
#pragma once

#include <X11/Xlib.h>

// Gives the X focus to a top-level window at once, and asks a window manager, if one runs, to
// make it the active window too (as a pager asks: no focus-stealing rules apply).
inline void give_focus(Display* d, Window target) {
  XSetInputFocus(d, target, RevertToParent, CurrentTime);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = target;
  ev.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = 2;
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  XFlush(d);
}
