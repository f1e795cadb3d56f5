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

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>

#include "app/host/x11/focus_report.h"
#include "app/host/x11/x11.h"
// Our headers come before Xlib's, whose macros (None, Bool, Status) clash with C++ names.
#include "app/host/x11/xlib.h"

namespace dustpail::x11 {

namespace {

// Windows whose record is kept: the most recently reported ones.
constexpr std::size_t kKeptWindows = 64;

}  // namespace

bool Focus::reported(std::uint64_t window, std::int64_t pid, bool password, From from, std::uintptr_t object) {
  std::lock_guard lock(mu_);
  // An embedder tells nothing of the field inside it: not known to be safe.
  if (from == From::embedder) password = true;
  Record record{pid, password, from, 0, object};
  by_pid_[pid] = record;
  if (window == 0) return false;
  auto it = by_window_.find(window);
  // The content's report may come before its embedder's: the content's still holds. (The view
  // that embeds it says it has the focus again: the page's field still has it.)
  if (from == From::embedder && it != by_window_.end() && it->second.pid == pid && it->second.from == From::content) {
    return false;
  }
  const bool same = it != by_window_.end() && object != 0 && it->second.object == object && it->second.pid == pid;
  record.seq = same ? it->second.seq : ++seq_;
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
  std::function<bool(std::int64_t)> quiet;
  {
    std::lock_guard lock(mu_);
    if (auto it = by_window_.find(window); it != by_window_.end() && it->second.pid == pid) return it->second.password;
    // Its app tells its focus, but not (yet) this window's: its field isn't known to be safe.
    if (by_pid_.contains(pid)) return true;
    quiet = quiet_app;
  }
  // An app that tells nothing though its fields may be password fields: none is known to be safe.
  return pid > 0 && quiet && quiet(pid);
}

std::uint64_t Focus::reports() {
  std::lock_guard lock(mu_);
  return seq_;
}

bool Focus::reported_since(std::uint64_t window, std::uint64_t mark) {
  std::lock_guard lock(mu_);
  const auto it = by_window_.find(window);
  return it != by_window_.end() && it->second.seq > mark;
}

bool Focus::content(std::uint64_t window) {
  std::lock_guard lock(mu_);
  const auto it = by_window_.find(window);
  return it != by_window_.end() && it->second.from == From::content;
}

namespace {

constexpr auto kCaretWait = std::chrono::milliseconds(150);
// How long the typing waits for the main thread to read a page's caret, on a busy machine.
constexpr auto kCaretOffsetWait = std::chrono::milliseconds(1000);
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

// Sets how long the next calls of libatspi may wait for an answer: at least a millisecond.
void call_limit(report::Millis limit) {
  atspi_set_timeout(static_cast<int>(std::max<report::Millis::rep>(limit.count(), 1)), kNoStartupGrace);
}

// The reported object and the walk up from it, through libatspi, each call held to its limit.
class AtspiTree final : public report::Tree {
 public:
  explicit AtspiTree(AtspiAccessible* source)
      : source_(static_cast<AtspiAccessible*>(g_object_ref(source))), at_(static_cast<AtspiAccessible*>(g_object_ref(source))) {}
  ~AtspiTree() override {
    g_object_unref(at_);
    g_object_unref(source_);
    // The caret is asked with libatspi's own limit.
    atspi_set_timeout(kCallLimitMs, kNoStartupGrace);
  }
  AtspiTree(const AtspiTree&) = delete;
  AtspiTree& operator=(const AtspiTree&) = delete;

  std::optional<std::int64_t> pid(report::Millis limit) override { return pid_of(at_, limit); }

  std::optional<bool> password(report::Millis limit) override {
    call_limit(limit);
    GError* error = nullptr;
    const AtspiRole role = atspi_accessible_get_role(source_, &error);
    if (error != nullptr) {
      g_error_free(error);
      return std::nullopt;
    }
    if (role == ATSPI_ROLE_INVALID) return std::nullopt;
    return role == ATSPI_ROLE_PASSWORD_TEXT;
  }

  std::optional<std::int64_t> first_child_pid(report::Millis limit) override {
    const auto start = std::chrono::steady_clock::now();
    call_limit(limit);
    GError* error = nullptr;
    const gint n = atspi_accessible_get_child_count(source_, &error);
    if (error != nullptr) {
      g_error_free(error);
      return std::nullopt;
    }
    if (n < 1) return 0;
    const auto left = limit - std::chrono::duration_cast<report::Millis>(std::chrono::steady_clock::now() - start);
    if (left.count() <= 0) return std::nullopt;
    call_limit(left);
    AtspiAccessible* child = atspi_accessible_get_child_at_index(source_, 0, &error);
    if (error != nullptr) g_error_free(error);
    if (child == nullptr) return std::nullopt;
    const auto after = limit - std::chrono::duration_cast<report::Millis>(std::chrono::steady_clock::now() - start);
    const auto pid = after.count() > 0 ? pid_of(child, after) : std::nullopt;
    g_object_unref(child);
    return pid;
  }

  bool up(report::Millis limit) override {
    call_limit(limit);
    GError* error = nullptr;
    AtspiAccessible* parent = atspi_accessible_get_parent(at_, &error);
    if (error != nullptr) {
      g_error_free(error);
      if (parent != nullptr) g_object_unref(parent);
      return false;
    }
    if (parent == nullptr) return false;
    g_object_unref(at_);
    at_ = parent;
    return true;
  }

 private:
  static std::optional<std::int64_t> pid_of(AtspiAccessible* a, report::Millis limit) {
    call_limit(limit);
    GError* error = nullptr;
    const guint pid = atspi_accessible_get_process_id(a, &error);
    if (error != nullptr) {
      g_error_free(error);
      return std::nullopt;
    }
    return static_cast<std::int64_t>(pid);
  }

  AtspiAccessible* source_;
  AtspiAccessible* at_;
};

void on_focus_event(AtspiEvent* event, void* data) {
  auto* w = static_cast<Watch*>(data);
  if (event == nullptr || event->source == nullptr) return;
  if (event->detail1 == 0 && g_str_has_prefix(event->type, "object:state-changed")) return;  // focus lost
  report::Now now;
  if (w->display != nullptr) {
    const Focused f = focused(w->display);
    now = report::Now{f.window, f.pid};
  }
  AtspiTree tree(event->source);
  const auto judged = report::judge(tree, now, [] { return std::chrono::steady_clock::now(); });
  if (!judged) return;
  if (w->focus->reported(judged->window, judged->pid, judged->password, judged->from,
                         reinterpret_cast<std::uintptr_t>(event->source))) {
    w->keep(judged->window, event->source, judged->pid);
  }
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

// The caret's offset in the text of the object `window` reported last.
std::optional<long> caret_offset_in(Watch& w, std::uint64_t window) {
  const auto it = w.focused.find(window);
  if (it == w.focused.end()) return std::nullopt;
  AtspiText* t = atspi_accessible_get_text_iface(it->second.object);
  if (t == nullptr) return std::nullopt;
  GError* error = nullptr;
  const gint offset = atspi_text_get_caret_offset(t, &error);
  g_object_unref(t);
  if (error != nullptr) {
    g_error_free(error);
    return std::nullopt;
  }
  return offset;
}

// The last `chars` characters before the caret in the text of the object `window` reported last.
std::optional<std::u16string> text_before_caret_in(Watch& w, std::uint64_t window, long chars) {
  const auto it = w.focused.find(window);
  if (it == w.focused.end()) return std::nullopt;
  AtspiText* t = atspi_accessible_get_text_iface(it->second.object);
  if (t == nullptr) return std::nullopt;
  std::optional<std::u16string> out;
  GError* error = nullptr;
  const gint caret = atspi_text_get_caret_offset(t, &error);
  if (error == nullptr && caret >= 0) {
    gchar* text = atspi_text_get_text(t, std::max<gint>(0, caret - static_cast<gint>(chars)), caret, &error);
    glong units = 0;
    gunichar2* utf16 = error == nullptr && text != nullptr ? g_utf8_to_utf16(text, -1, nullptr, &units, nullptr) : nullptr;
    if (utf16 != nullptr) out = std::u16string(reinterpret_cast<const char16_t*>(utf16), static_cast<std::size_t>(units));
    g_free(utf16);
    g_free(text);
  }
  if (error != nullptr) g_error_free(error);
  g_object_unref(t);
  return out;
}

// A question answered on the main thread, waited for at most a while: whoever asked may have
// stopped listening when the answer comes.
template <class T>
struct MainAsk {
  std::function<T()> read;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  T value{};
};

template <class T>
T ask_main(std::function<T()> read, std::chrono::milliseconds wait) {
  auto ask = std::make_shared<MainAsk<T>>();
  ask->read = std::move(read);
  auto* held = new std::shared_ptr<MainAsk<T>>(ask);
  // Runs at once when the caller is the main thread itself.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto a = *static_cast<std::shared_ptr<MainAsk<T>>*>(data);
        T value = a->read();
        {
          std::lock_guard lock(a->mu);
          a->value = std::move(value);
          a->done = true;
        }
        a->cv.notify_all();
        return G_SOURCE_REMOVE;
      },
      held, [](gpointer p) { delete static_cast<std::shared_ptr<MainAsk<T>>*>(p); });
  std::unique_lock lock(ask->mu);
  ask->cv.wait_for(lock, wait, [&] { return ask->done; });
  return ask->done ? ask->value : T{};
}

}  // namespace

std::shared_ptr<Focus> watch_focus() {
  auto* w = new Watch();  // lives for the process, like the listener
  w->display = open_display();
  // A browser built on Chromium, or an app built on Electron, reports nothing until it is started
  // to: until it does, none of its fields is known to be safe.
  w->focus->quiet_app = chromium_family_check();
  atspi_set_timeout(kCallLimitMs, kNoStartupGrace);
  if (atspi_init() > 1) return w->focus;  // 0: started, 1: already started
  AtspiEventListener* listener = atspi_event_listener_new(on_focus_event, w, nullptr);
  GError* error = nullptr;
  atspi_event_listener_register(listener, "object:state-changed:focused", &error);
  if (error != nullptr) {
    g_error_free(error);
    return w->focus;
  }
  w->focus->caret = [w]() {
    return ask_main<std::optional<expand::Rect>>([w] { return focused_caret(*w); }, kCaretWait);
  };
  w->focus->caret_offset = [w](std::uint64_t window) {
    return ask_main<std::optional<long>>([w, window] { return caret_offset_in(*w, window); }, kCaretOffsetWait);
  };
  w->focus->text_before_caret = [w](std::uint64_t window, long chars) {
    return ask_main<std::optional<std::u16string>>(
        [w, window, chars] { return text_before_caret_in(*w, window, chars); }, kCaretOffsetWait);
  };
  return w->focus;
}

}  // namespace dustpail::x11
