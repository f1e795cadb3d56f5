// What a person brings to a real-window test: a keyboard (the X server's own "Xvfb keyboard"
// device, keys held as a person holds them), another app to type in (the entry window, a small
// GTK program in a child process), a click that gives that app the focus, a window manager, and
// a look at the screen.
// Xlib's macros (None, Bool, Status) clash with gtest and our headers: include this last.
#pragma once

#include <gdk/gdk.h>
#include <X11/Xatom.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/host/x11/xlib.h"
#include "tests/x11/entry_client.h"
#include "tests/x11/person_keys.h"
#include "tests/x11/wm_ready.h"

namespace dustpail::host::person {

using namespace std::chrono_literals;

// A connection of the test's own to the display: keys through the "Xvfb keyboard" device, the
// focus, and the windows' places.
class Desk {
 public:
  Desk() : d_(XOpenDisplay(nullptr)) {
    if (d_ == nullptr) return;
    read_person_keys(d_);
    const int id = keyboard_device(d_, "Xvfb keyboard");
    if (id >= 0) keyboard_ = XOpenDevice(d_, static_cast<XID>(id));
  }
  ~Desk() {
    if (keyboard_ != nullptr) XCloseDevice(d_, keyboard_);
    if (d_ != nullptr) XCloseDisplay(d_);
  }
  Desk(const Desk&) = delete;
  Desk& operator=(const Desk&) = delete;

  bool ok() const { return d_ != nullptr && keyboard_ != nullptr; }
  Display* display() const { return d_; }

  // Presses `key` with `mods` held, holds it 150 ms as a person does, and lets go.
  void press(std::initializer_list<KeySym> mods, KeySym key) {
    for (KeySym m : mods) send(m, true);
    send(key, true);
    std::this_thread::sleep_for(150ms);
    send(key, false);
    for (auto it = std::rbegin(mods); it != std::rend(mods); ++it) send(*it, false);
    std::this_thread::sleep_for(30ms);
  }
  // Types lower-case letters and digits, one key at a time.
  void type(std::string_view plain) {
    for (const char c : plain) press({}, static_cast<KeySym>(static_cast<unsigned char>(c)));
  }

  // The window holding the keyboard focus; None for none, the root or whatever is under the
  // pointer.
  Window focus() {
    Window w = None;
    int revert = 0;
    XGetInputFocus(d_, &w, &revert);
    return w == PointerRoot || w == DefaultRootWindow(d_) ? None : w;
  }
  // Whether the focus is `top` or a window inside it.
  bool focus_in(Window top) {
    for (Window w = focus(); w != None && w != DefaultRootWindow(d_);) {
      if (w == top) return true;
      Window root = None, parent = None, *kids = nullptr;
      unsigned n = 0;
      if (XQueryTree(d_, w, &root, &parent, &kids, &n) == 0) return false;
      if (kids != nullptr) XFree(kids);
      w = parent;
    }
    return false;
  }
  // Gives the focus to the viewable toplevel of the process `pid`, as a click on it (or on its
  // button in a task bar, where a window manager runs) would; the window, or None when it has none.
  Window click_into(pid_t pid) {
    const Window w = toplevel_of(pid);
    if (w == None) return w;
    if (window_manager_runs()) {
      x11::ask_to_activate(d_, w, CurrentTime, None);
    } else {
      XSetInputFocus(d_, w, RevertToParent, CurrentTime);
    }
    XSync(d_, False);
    return w;
  }
  bool window_manager_runs() { return x11::window_manager_runs(d_); }

  // The client window of the process `pid` that is shown, or None. A window manager puts it
  // inside a frame of its own, so the whole tree is searched.
  Window toplevel_of(pid_t pid) { return find_pid(DefaultRootWindow(d_), pid, 0); }

  struct Box {
    int x = 0, y = 0, width = 0, height = 0;
    bool override_redirect = false;
    bool viewable = false;
  };
  // Where X shows the window, in root coordinates.
  std::optional<Box> box(Window w) {
    XWindowAttributes a{};
    if (XGetWindowAttributes(d_, w, &a) == 0) return std::nullopt;
    Window child = None;
    int x = 0, y = 0;
    XTranslateCoordinates(d_, w, DefaultRootWindow(d_), 0, 0, &x, &y, &child);
    return Box{x, y, a.width, a.height, a.override_redirect != 0, a.map_state == IsViewable};
  }

  void move_pointer(int x, int y) {
    XTestFakeMotionEvent(d_, -1, x, y, CurrentTime);
    XSync(d_, False);
  }

 private:
  void send(KeySym sym, bool down) {
    XTestFakeDeviceKeyEvent(d_, keyboard_, person_key(d_, sym), down ? True : False, nullptr, 0, CurrentTime);
    XSync(d_, False);
  }
  Window find_pid(Window w, pid_t pid, int depth) {
    if (depth > 3) return None;
    const auto owner = x11::card_property(d_, w, XInternAtom(d_, "_NET_WM_PID", False), XA_CARDINAL);
    const bool match = owner && static_cast<pid_t>(*owner) == pid;
    XWindowAttributes a{};
    if (match && XGetWindowAttributes(d_, w, &a) != 0 && a.map_state == IsViewable) return w;
    Window root = None, parent = None, *kids = nullptr;
    unsigned n = 0;
    if (XQueryTree(d_, w, &root, &parent, &kids, &n) == 0) return None;
    Window found = None;
    for (unsigned i = 0; i < n && found == None; ++i) found = find_pid(kids[i], pid, depth + 1);
    if (kids != nullptr) XFree(kids);
    return found;
  }

  Display* d_ = nullptr;
  XDevice* keyboard_ = nullptr;
};

using testing::EntryWindow;

// A window manager from Debian, started beside the test's windows and ended with the test.
class WindowManager {
 public:
  // Starts `program` (openbox, matchbox-window-manager) and waits until it has taken the screen and manages a window;
  // `ok()` says whether it did within 30 seconds each.
  explicit WindowManager(const std::string& program) {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return;
    const Window root = DefaultRootWindow(d);
    XSelectInput(d, root, PropertyChangeMask);
    XSync(d, False);
    pid_ = fork();
    if (pid_ == 0) {
      // openbox would otherwise look for a session manager; matchbox takes no such option.
      const char* quiet = program == "openbox" ? "--sm-disable" : nullptr;
      execlp(program.c_str(), program.c_str(), quiet, static_cast<char*>(nullptr));
      _exit(127);
    }
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (!(ok_ = has_property(d, root, check)) && std::chrono::steady_clock::now() < give_up) {
      pollfd p{ConnectionNumber(d), POLLIN, 0};
      poll(&p, 1, 1000);
      while (XPending(d) > 0) {
        XEvent e;
        XNextEvent(d, &e);
      }
    }
    if (ok_) ok_ = wm_manages_a_window(d, 30s);
    XCloseDisplay(d);
  }
  ~WindowManager() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  bool ok() const { return ok_; }

 private:
  static bool has_property(Display* d, Window w, Atom prop) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool there = XGetWindowProperty(d, w, prop, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                                          &data) == Success &&
                       count == 1;
    if (data != nullptr) XFree(data);
    return there;
  }

  pid_t pid_ = -1;
  bool ok_ = false;
};

// What the screen shows in the box, as a person sees it (no compositor blends anything in), or
// null; the caller unrefs it.
inline GdkPixbuf* screen_part(int x, int y, int width, int height) {
  return gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, width, height);
}

// The colour of one pixel of a picture, as 0xRRGGBB.
inline unsigned pixel(GdkPixbuf* picture, int x, int y) {
  const guchar* p = gdk_pixbuf_get_pixels(picture) + y * gdk_pixbuf_get_rowstride(picture) +
                    x * gdk_pixbuf_get_n_channels(picture);
  return (static_cast<unsigned>(p[0]) << 16) | (static_cast<unsigned>(p[1]) << 8) | p[2];
}

}  // namespace dustpail::host::person
