// Follows the focused accessible object of every app that exposes one through AT-SPI2, and
// keeps, per X window, whether its focused field is a password field and where its caret is.
// A web view's page is reported by another process than its window's (WebKit's web process, or
// its sandbox's bus proxy): it is tied to the window through the accessible tree, and the view
// itself counts as a password field until its page has told what has the focus in it.
// An app that reports nothing (a terminal, a browser with its accessibility off) leaves no
// record: its windows are never taken for another app's.
//
// libatspi keeps its connection, its queue of incoming events and its caches in globals that
// no lock guards, and GTK's own accessibility bridge already uses it on the GTK main thread
// (the bridge dispatches the accessibility bus there). So this uses it there too: a second
// thread of its own would race the bridge on those globals (GLib reported it as
// "g_source_unref: assertion 'source != NULL' failed" at every start). The calls it makes to
// other apps are held short, so a hung app can't hold the main thread for long.
#include <atspi/atspi.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include "app/host/x11/x11.h"
// Our headers come before Xlib's, whose macros (None, Bool, Status) clash with C++ names.
#include "app/host/x11/xlib.h"

namespace dustpail::x11 {

namespace {

// Windows whose record is kept: the most recently reported ones.
constexpr std::size_t kKeptWindows = 64;

}  // namespace

bool Focus::reported(std::uint64_t window, std::int64_t pid, bool password, From from) {
  std::lock_guard lock(mu_);
  // An embedder tells nothing of the field inside it: not known to be safe.
  if (from == From::embedder) password = true;
  const Record record{pid, password, from};
  by_pid_[pid] = record;
  if (window == 0) return false;
  auto it = by_window_.find(window);
  // The content's report may come before its embedder's: the content's still holds.
  if (from == From::embedder && it != by_window_.end() && it->second.pid == pid && it->second.from == From::content) {
    return false;
  }
  if (it == by_window_.end()) {
    windows_.push_back(window);
    if (windows_.size() > kKeptWindows) {
      by_window_.erase(windows_.front());
      windows_.pop_front();
    }
  }
  by_window_[window] = record;
  return true;
}

bool Focus::password(std::uint64_t window, std::int64_t pid) {
  std::lock_guard lock(mu_);
  if (auto it = by_window_.find(window); it != by_window_.end() && it->second.pid == pid) return it->second.password;
  // Its app tells its focus, but not (yet) this window's: its field isn't known to be safe.
  return by_pid_.contains(pid);
}

namespace {

constexpr auto kCaretWait = std::chrono::milliseconds(150);
// The longest another app may take to answer one AT-SPI2 call (libatspi's own limit), from its
// very start on: libatspi would otherwise wait up to 15 s on an app that is starting.
constexpr int kCallLimitMs = 800;
constexpr int kNoStartupGrace = -1;

// Touched on the main thread only.
struct Watch {
  std::shared_ptr<Focus> focus = std::make_shared<Focus>();
  Display* display = nullptr;  // this thread's own connection
  // The focused object each window reported last (owned), and its app.
  struct Reported {
    AtspiAccessible* object = nullptr;
    std::int64_t pid = 0;
  };
  std::map<Window, Reported> focused;
  std::deque<Window> order;

  void keep(Window w, AtspiAccessible* a, std::int64_t pid) {
    auto [it, fresh] = focused.try_emplace(w);
    if (it->second.object != nullptr) g_object_unref(it->second.object);
    it->second = Reported{static_cast<AtspiAccessible*>(g_object_ref(a)), pid};
    if (!fresh) return;
    order.push_back(w);
    if (order.size() > kKeptWindows) {
      if (auto old = focused.find(order.front()); old != focused.end()) {
        g_object_unref(old->second.object);
        focused.erase(old);
      }
      order.pop_front();
    }
  }
};

// The role of the object, nothing when it can't be read.
std::optional<AtspiRole> role_of(AtspiAccessible* a) {
  GError* error = nullptr;
  const AtspiRole role = atspi_accessible_get_role(a, &error);
  if (error != nullptr) {
    g_error_free(error);
    return std::nullopt;
  }
  if (role == ATSPI_ROLE_INVALID) return std::nullopt;
  return role;
}

std::int64_t pid_of(AtspiAccessible* a) {
  GError* error = nullptr;
  const guint pid = atspi_accessible_get_process_id(a, &error);
  if (error != nullptr) {
    g_error_free(error);
    return 0;
  }
  return static_cast<std::int64_t>(pid);
}

// How far up the accessible tree a focused object is looked for under another app's: a web
// page's field sits some ten levels under the view that embeds it.
constexpr int kEmbedDepth = 32;

// Whether `a` hangs under an object of the process `owner` in the accessible tree: content that
// app embeds, as a WebKit view's page, which WebKit's web process (or, sandboxed, its bus proxy)
// reports under the view of the app's window.
bool embedded_in(AtspiAccessible* a, std::int64_t owner) {
  auto* at = static_cast<AtspiAccessible*>(g_object_ref(a));
  bool found = false;
  for (int depth = 0; depth < kEmbedDepth && at != nullptr && !found; ++depth) {
    GError* error = nullptr;
    AtspiAccessible* parent = atspi_accessible_get_parent(at, &error);
    if (error != nullptr) {
      g_error_free(error);
      if (parent != nullptr) g_object_unref(parent);
      parent = nullptr;
    }
    g_object_unref(at);
    at = parent;
    found = at != nullptr && pid_of(at) == owner;
  }
  if (at != nullptr) g_object_unref(at);
  return found;
}

// Whether the object of the app `pid` embeds another process's content (a WebKit view): the
// field that has the focus is then that content's, and only the content can tell it.
bool embeds_content(AtspiAccessible* a, std::int64_t pid) {
  GError* error = nullptr;
  const gint n = atspi_accessible_get_child_count(a, &error);
  if (error != nullptr) {
    g_error_free(error);
    return false;
  }
  if (n < 1) return false;
  AtspiAccessible* child = atspi_accessible_get_child_at_index(a, 0, &error);
  if (error != nullptr) g_error_free(error);
  if (child == nullptr) return false;
  const std::int64_t child_pid = pid_of(child);
  g_object_unref(child);
  return child_pid > 0 && child_pid != pid;
}

void on_focus_event(AtspiEvent* event, void* data) {
  auto* w = static_cast<Watch*>(data);
  if (event == nullptr || event->source == nullptr) return;
  if (event->detail1 == 0 && g_str_has_prefix(event->type, "object:state-changed")) return;  // focus lost
  const std::int64_t pid = pid_of(event->source);
  if (pid <= 0) return;  // nothing to tie it to
  // A field whose role can't be read may be a password field.
  const auto role = role_of(event->source);
  const bool password = !role || *role == ATSPI_ROLE_PASSWORD_TEXT;
  // The window it is in: the one with the X focus now, when it is that app's or holds that
  // app's content (the report may come after the person moved on).
  Window window = None;
  std::int64_t owner = pid;
  auto from = Focus::From::own;
  if (w->display != nullptr) {
    const Focused now = focused(w->display);
    if (now.window != None && now.pid == pid) {
      window = now.window;
      if (embeds_content(event->source, pid)) from = Focus::From::embedder;
    } else if (now.window != None && now.pid > 0 && embedded_in(event->source, now.pid)) {
      window = now.window;
      owner = now.pid;
      from = Focus::From::content;
    }
  }
  if (w->focus->reported(window, owner, password, from)) w->keep(window, event->source, owner);
}

// The area of a top-level window on the screen.
std::optional<expand::Rect> area_of(Display* d, Window w) {
  XWindowAttributes a{};
  const bool there = XGetWindowAttributes(d, w, &a) != 0;
  (void)sync_error(d);
  if (!there) return std::nullopt;
  return expand::Rect{static_cast<double>(a.x), static_cast<double>(a.y), static_cast<double>(a.width),
                      static_cast<double>(a.height)};
}

// A place for the list in a top-level window whose app tells no caret: the pointer when it is
// over the window (nothing here: the expander then uses it), else the window's top left corner.
std::optional<expand::Rect> window_place(Display* d, Window w) {
  const auto area = area_of(d, w);
  if (!area) return std::nullopt;
  Window r = None, child = None;
  int px = 0, py = 0, x = 0, y = 0;
  unsigned mask = 0;
  if (XQueryPointer(d, DefaultRootWindow(d), &r, &child, &px, &py, &x, &y, &mask) != 0 && px >= area->x &&
      px < area->x + area->width && py >= area->y && py < area->y + area->height) {
    return std::nullopt;
  }
  return expand::Rect{area->x, area->y, 0, 0};
}

// The extents of the character at `offset`, nothing when they can't be read or are empty (past
// the last character, WebKit answers an empty box at 0,0).
std::optional<expand::Rect> character_at(AtspiText* t, gint offset) {
  GError* error = nullptr;
  AtspiRect* r = atspi_text_get_character_extents(t, offset, ATSPI_COORD_TYPE_SCREEN, &error);
  std::optional<expand::Rect> out;
  if (r != nullptr && error == nullptr && (r->width > 0 || r->height > 0)) {
    out = expand::Rect{static_cast<double>(r->x), static_cast<double>(r->y), static_cast<double>(r->width),
                       static_cast<double>(r->height)};
  }
  if (r != nullptr) g_free(r);
  if (error != nullptr) g_error_free(error);
  return out;
}

// The field's own box on the screen.
std::optional<expand::Rect> box_of(AtspiAccessible* a) {
  AtspiComponent* c = atspi_accessible_get_component_iface(a);
  if (c == nullptr) return std::nullopt;
  GError* error = nullptr;
  AtspiRect* r = atspi_component_get_extents(c, ATSPI_COORD_TYPE_SCREEN, &error);
  std::optional<expand::Rect> out;
  if (r != nullptr && error == nullptr && r->width > 0 && r->height > 0) {
    out = expand::Rect{static_cast<double>(r->x), static_cast<double>(r->y), static_cast<double>(r->width),
                       static_cast<double>(r->height)};
  }
  if (r != nullptr) g_free(r);
  if (error != nullptr) g_error_free(error);
  g_object_unref(c);
  return out;
}

// The caret of a text field: the box of the character after it; at the end of the text, just
// right of the last character; in an empty field, the field's start.
std::optional<expand::Rect> caret_of(AtspiAccessible* a) {
  std::optional<expand::Rect> out;
  AtspiText* t = atspi_accessible_get_text_iface(a);
  if (t == nullptr) return out;
  GError* error = nullptr;
  const gint offset = atspi_text_get_caret_offset(t, &error);
  if (error == nullptr) {
    out = character_at(t, offset);
    if (!out && offset > 0) {
      if (auto last = character_at(t, offset - 1)) out = expand::Rect{last->x + last->width, last->y, 0, last->height};
    }
    if (!out) {
      if (auto box = box_of(a)) out = expand::Rect{box->x, box->y, 0, box->height};
    }
  }
  if (error != nullptr) g_error_free(error);
  g_object_unref(t);
  return out;
}

struct CaretAsk {
  Watch* watch;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::optional<expand::Rect> rect;
};

// The caret of the focused window's field, as its own app reported it; else a place by that
// window.
std::optional<expand::Rect> focused_caret(Watch& w) {
  if (w.display == nullptr) return std::nullopt;
  const Focused now = focused(w.display);
  if (now.window == None) return std::nullopt;
  if (auto it = w.focused.find(now.window); it != w.focused.end() && it->second.pid == now.pid) {
    if (auto caret = caret_of(it->second.object)) return caret;
  }
  return window_place(w.display, now.window);
}

gboolean read_caret(gpointer data) {
  auto ask = *static_cast<std::shared_ptr<CaretAsk>*>(data);
  const auto rect = focused_caret(*ask->watch);
  {
    std::lock_guard lock(ask->mu);
    ask->rect = rect;
    ask->done = true;
  }
  ask->cv.notify_all();
  return G_SOURCE_REMOVE;
}

}  // namespace

std::shared_ptr<Focus> watch_focus() {
  auto* w = new Watch();  // lives for the process, like the listener
  w->display = open_display();
  atspi_set_timeout(kCallLimitMs, kNoStartupGrace);
  if (atspi_init() > 1) return w->focus;  // 0: started, 1: already started
  AtspiEventListener* listener = atspi_event_listener_new(on_focus_event, w, nullptr);
  GError* error = nullptr;
  atspi_event_listener_register(listener, "object:state-changed:focused", &error);
  if (error != nullptr) {
    g_error_free(error);
    return w->focus;
  }
  w->focus->caret = [w]() -> std::optional<expand::Rect> {
    auto ask = std::make_shared<CaretAsk>();
    ask->watch = w;
    auto* held = new std::shared_ptr<CaretAsk>(ask);
    // Runs at once when the caller is the main thread itself.
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, read_caret, held,
                               [](gpointer p) { delete static_cast<std::shared_ptr<CaretAsk>*>(p); });
    std::unique_lock lock(ask->mu);
    ask->cv.wait_for(lock, kCaretWait, [&] { return ask->done; });
    return ask->rect;
  };
  return w->focus;
}

}  // namespace dustpail::x11
