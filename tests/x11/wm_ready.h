// Whether a window manager the tests started has finished starting.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <thread>

// Whether the window manager on `d` manages a window mapped now, within `limit`. A window
// manager names its window on the root before it has finished starting, and a window mapped
// meanwhile can stay unmapped for good (openbox left a test's first window so, 3 times in 600
// starts): a small window of our own is mapped, and mapped again every few seconds, until the
// window manager marks it managed (WM_STATE); then it goes.
inline bool wm_manages_a_window(Display* d, std::chrono::seconds limit) {
  using namespace std::chrono_literals;
  const Atom wm_state = XInternAtom(d, "WM_STATE", False);
  const Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 16, 16, 0, 0, 0);
  XStoreName(d, probe, "window manager probe");
  const auto managed = [&] {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool there = XGetWindowProperty(d, probe, wm_state, 0, 2, False, AnyPropertyType, &type, &format, &count,
                                          &after, &data) == Success &&
                       type != None;
    if (data != nullptr) XFree(data);
    return there;
  };
  const auto give_up = std::chrono::steady_clock::now() + limit;
  bool ok = false;
  while (!ok && std::chrono::steady_clock::now() < give_up) {
    XUnmapWindow(d, probe);
    XMapWindow(d, probe);
    XSync(d, False);
    const auto again = std::chrono::steady_clock::now() + 3s;
    while (!(ok = managed()) && std::chrono::steady_clock::now() < again) std::this_thread::sleep_for(20ms);
  }
  XDestroyWindow(d, probe);
  XSync(d, False);
  return ok;
}
