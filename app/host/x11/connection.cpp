// X connections whose errors stay with them. Xlib hands an error first to the connection's own
// procedures: for a request with a reply, to its extensions' error procedure; for any other
// request, to its error conversion for that error code. Both are set here for each connection
// we open: they keep the error for that connection and tell Xlib it was dealt with, so no error
// of ours reaches the process's handler, and nobody has to swap that handler (GDK swaps it
// itself, on its own thread, around its error traps).
#include "app/host/x11/x11.h"
#include "app/host/x11/xlib.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string_view>

// Last: Xlib's internal header defines `min` and `max` as macros.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace dustpail::x11 {

namespace {

std::mutex& trap_mu() {
  static auto* mu = new std::mutex();
  return *mu;
}
// The first error of each of our connections since it was last asked.
std::map<Display*, int>& trapped() {
  static auto* errors = new std::map<Display*, int>();
  return *errors;
}

// Keeps the error for its connection. Only our connections come here: one that is no longer in
// the table is being closed, and nobody asks for its errors any more.
void keep(Display* d, int code) {
  std::lock_guard lock(trap_mu());
  auto it = trapped().find(d);
  if (it != trapped().end() && it->second == 0) it->second = code;
}

// An error answering a request with a reply: the request fails (answers 0).
int keep_reply_error(Display* d, xError* error, XExtCodes*, int* answer) {
  keep(d, error->errorCode);
  *answer = 0;
  return 1;
}

// An error of a request without a reply: False drops it.
Bool keep_error(Display* d, XErrorEvent* event, xError*) {
  keep(d, event->error_code);
  return False;
}

}  // namespace

void init_threads() {
  static std::once_flag once;
  std::call_once(once, [] { XInitThreads(); });
}

Display* open_display() {
  init_threads();
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return nullptr;
  {
    std::lock_guard lock(trap_mu());
    trapped()[d] = 0;
  }
  if (XExtCodes* codes = XAddExtension(d)) XESetError(d, codes->extension, keep_reply_error);
  for (int code = 1; code < 256; ++code) XESetWireToError(d, code, keep_error);
  return d;
}

// The entry goes first: once XCloseDisplay has freed the Display, another thread's connection may
// be opened at the same address, and its entry must not be the one erased.
void close_display(Display* d) {
  if (d == nullptr) return;
  {
    std::lock_guard lock(trap_mu());
    trapped().erase(d);
  }
  XCloseDisplay(d);
}

int sync_error(Display* d) {
  XSync(d, False);
  std::lock_guard lock(trap_mu());
  auto it = trapped().find(d);
  if (it == trapped().end()) return 0;
  const int error = it->second;
  it->second = 0;
  return error;
}

std::optional<unsigned long> card_property(Display* d, Window w, Atom prop, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, prop, 0, 1, False, type, &actual, &format, &n, &after, &data) != Success) {
    return std::nullopt;
  }
  std::optional<unsigned long> out;
  if (data != nullptr && n == 1 && format == 32) out = *reinterpret_cast<unsigned long*>(data);
  if (data != nullptr) XFree(data);
  return out;
}

bool xtest_device(const char* name) {
  return name != nullptr && std::string_view(name).starts_with("Virtual core XTEST");
}

bool window_manager_runs(Display* d) {
  const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  const auto own = card_property(d, DefaultRootWindow(d), check, XA_WINDOW);
  return own && *own != None && card_property(d, *own, check, XA_WINDOW) == own;
}

Window focus_holder(Display* d) {
  Window focus = None;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  return focus == PointerRoot || focus == DefaultRootWindow(d) ? None : focus;
}

Window managed_window(Display* d, Window w) {
  const Atom wm_state = XInternAtom(d, "WM_STATE", False);
  const Window root = DefaultRootWindow(d);
  while (w != None && w != root) {
    int count = 0;
    Atom* props = XListProperties(d, w, &count);
    const bool managed = props != nullptr && std::find(props, props + count, wm_state) != props + count;
    if (props != nullptr) XFree(props);
    if (managed) return w;
    w = parent_of(d, w);
  }
  return None;
}

Window focus_window(Display* d) {
  Window w = None;
  int revert = 0;
  XGetInputFocus(d, &w, &revert);
  if (w != PointerRoot) return w;
  const Window root = DefaultRootWindow(d);
  Window r = None, child = None;
  int rx = 0, ry = 0, x = 0, y = 0;
  unsigned mask = 0;
  if (XQueryPointer(d, root, &r, &child, &rx, &ry, &x, &y, &mask) == 0) return None;
  return child;
}

Window parent_of(Display* d, Window w) {
  Window root = None, parent = None;
  Window* children = nullptr;
  unsigned n = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &n) == 0) parent = None;
  if (children != nullptr) XFree(children);
  return parent;
}

Window top_level(Display* d, Window w) {
  const Window root = DefaultRootWindow(d);
  Window top = None;
  for (int depth = 0; depth < 64 && w != None && w != root; ++depth) {
    const Window parent = parent_of(d, w);
    if (parent == root) top = w;
    w = parent;
  }
  (void)sync_error(d);
  return top;
}

Window focused_window(Display* d) { return top_level(d, focus_window(d)); }

std::int64_t window_pid(Display* d, Window w) {
  const Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
  const Window root = DefaultRootWindow(d);
  // A window may vanish while we look: its errors stay with this connection and mean "none".
  std::int64_t pid = 0;
  for (int depth = 0; depth < 64 && w != None && w != root; ++depth) {
    if (auto p = card_property(d, w, pid_atom, XA_CARDINAL)) {
      pid = static_cast<std::int64_t>(*p);
      break;
    }
    w = parent_of(d, w);
  }
  (void)sync_error(d);
  return pid;
}

Focused focused(Display* d) {
  const Window focus = focus_window(d);
  const Window window = top_level(d, focus);
  if (window == None) return {};
  return Focused{window, window_pid(d, focus)};
}

}  // namespace dustpail::x11
