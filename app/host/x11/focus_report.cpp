#include "app/host/x11/focus_report.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

// Our headers come before Xlib's, whose macros (None, Bool, Status) clash with C++ names.
#include "app/host/x11/xlib.h"
#include <X11/extensions/XInput2.h>

namespace dustpail::x11 {

namespace report {

namespace {

// The time left of one report's calls.
class Budget {
 public:
  Budget(const Clock& clock, Millis budget) : clock_(clock), end_(clock() + budget) {}
  Millis left() const {
    return std::max(Millis{0}, std::chrono::duration_cast<Millis>(end_ - clock_()));
  }
  bool out() const { return left().count() <= 0; }

 private:
  const Clock& clock_;
  std::chrono::steady_clock::time_point end_;
};

}  // namespace

std::optional<Judged> judge(Tree& tree, Now now, const Clock& clock, Millis budget) {
  const Budget time(clock, budget);
  // The window with the focus, its field not known to be safe: what a report comes to when its
  // calls ran out of time.
  const auto closed = [&]() -> std::optional<Judged> {
    if (now.window == 0 || now.pid <= 0) return std::nullopt;
    return Judged{now.window, now.pid, true, Focus::From::content};
  };
  const auto pid = tree.pid(time.left());
  if (!pid || *pid <= 0) {
    if (time.out()) return closed();
    return std::nullopt;  // nothing to tie it to
  }
  // A field whose role can't be read may be a password field.
  const auto password = time.out() ? std::nullopt : tree.password(time.left());
  Judged j{0, *pid, !password || *password, Focus::From::own};
  if (now.window == 0) return j;
  if (now.pid == *pid) {
    j.window = now.window;
    // Whether it embeds another process's content (a WebKit view): the field that has the focus
    // is then that content's, and only the content can tell it. Not known in time: as though it
    // did.
    const auto child = time.out() ? std::nullopt : tree.first_child_pid(time.left());
    if (!child || (*child > 0 && *child != *pid)) j.from = Focus::From::embedder;
    return j;
  }
  if (now.pid <= 0) return j;
  // Content that the focused window's app embeds, as a WebKit view's page, which WebKit's web
  // process (or, sandboxed, its bus proxy) reports under the view of the app's window.
  for (int depth = 0; depth < kEmbedDepth; ++depth) {
    if (time.out()) return closed();
    if (!tree.up(time.left())) return time.out() ? closed() : j;
    if (time.out()) return closed();
    const auto above = tree.pid(time.left());
    if (above && *above == now.pid) return Judged{now.window, now.pid, j.password, Focus::From::content};
    if (!above && time.out()) return closed();
  }
  return j;
}

}  // namespace report

bool chromium_family_maps(std::string_view maps) {
  bool icu = false, pak = false;
  std::size_t at = 0;
  while (at < maps.size() && !(icu && pak)) {
    std::size_t end = maps.find('\n', at);
    if (end == std::string_view::npos) end = maps.size();
    const std::string_view line = maps.substr(at, end - at);
    at = end + 1;
    // The path is the line's last field; a deleted file's is followed by " (deleted)".
    std::string_view path = line.substr(std::min(line.size(), line.find('/') == std::string_view::npos
                                                                  ? line.size()
                                                                  : line.find('/')));
    if (path.ends_with(" (deleted)")) path.remove_suffix(10);
    if (path.ends_with("/icudtl.dat")) icu = true;
    if (path.ends_with(".pak")) pak = true;
  }
  return icu && pak;
}

namespace {

// The start time of a process (in clock ticks after boot), nothing when it is gone.
std::optional<std::string> start_of(std::int64_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command's name, in parentheses, may hold spaces: fields are counted after it.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  // The 22nd field; the 3rd is the first after the name.
  for (int i = 3; i <= 22; ++i) {
    if (!(fields >> field)) return std::nullopt;
  }
  return field;
}

}  // namespace

std::function<bool(std::int64_t pid)> chromium_family_check() {
  struct Seen {
    std::mutex mu;
    std::map<std::int64_t, std::pair<std::string, bool>> by_pid;
  };
  auto seen = std::make_shared<Seen>();
  return [seen](std::int64_t pid) {
    if (pid <= 0) return false;
    const auto start = start_of(pid);
    if (!start) return false;
    {
      std::lock_guard lock(seen->mu);
      if (auto it = seen->by_pid.find(pid); it != seen->by_pid.end() && it->second.first == *start) {
        return it->second.second;
      }
    }
    std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
    const std::string maps((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const bool family = chromium_family_maps(maps);
    std::lock_guard lock(seen->mu);
    // Few apps come and go in a session; the oldest are forgotten now and then.
    if (seen->by_pid.size() > 256) seen->by_pid.clear();
    seen->by_pid[pid] = {*start, family};
    return family;
  };
}

// ---- The guard of the typing ---------------------------------------------------------------------

namespace {

// How long a page gets to take one key, on a busy machine.
constexpr auto kPageTakesKey = std::chrono::milliseconds(5000);
// How long the person's click is held at most while the page takes the key sent before it.
constexpr auto kClickHeld = std::chrono::milliseconds(1000);
// The buttons that click: the wheel's scroll, and moves no caret.
constexpr unsigned kClickButtons[] = {Button1, Button2, Button3};
constexpr auto kCaretLook = std::chrono::milliseconds(2);

}  // namespace

struct TypingGuard::State {
  Display* d = nullptr;
  int opcode = 0;
  bool tried = false;
  bool armed = false;
  bool stopped = false;
  // The clicks are held back while keys go to a page (`grabbing`); one came (`frozen`).
  bool grabbing = false;
  bool frozen = false;
  std::uint64_t mark = 0;
  // The window typed into and the process whose window it is.
  std::uint64_t window = 0;
  std::int64_t pid = 0;
  // The page's caret after the last key it took.
  std::optional<long> caret;
  // What the page is to hold before its caret before the next key goes (empty: nothing).
  std::u16string expected;
};

TypingGuard::TypingGuard(std::shared_ptr<Focus> focus) : focus_(std::move(focus)), s_(std::make_unique<State>()) {}

TypingGuard::~TypingGuard() {
  if (s_->d != nullptr) close_display(s_->d);
}

bool TypingGuard::open_locked() {
  if (s_->d != nullptr) return true;
  if (s_->tried) return false;
  s_->tried = true;
  s_->d = open_display();
  if (s_->d == nullptr) return false;
  int event = 0, error = 0;
  int major = 2, minor = 2;
  // Raw events come to a client that speaks XInput 2.1 or later, whoever holds the devices.
  if (XQueryExtension(s_->d, "XInputExtension", &s_->opcode, &event, &error) == 0 ||
      XIQueryVersion(s_->d, &major, &minor) != Success) {
    close_display(s_->d);
    s_->d = nullptr;
    return false;
  }
  std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
  XISetMask(bits.data(), XI_RawButtonPress);
  XIEventMask mask{XIAllDevices, static_cast<int>(bits.size()), bits.data()};
  XISelectEvents(s_->d, DefaultRootWindow(s_->d), &mask, 1);
  (void)sync_error(s_->d);
  return true;
}

bool TypingGuard::clicked_locked() {
  if (!open_locked()) return false;
  // Every press the server took until now is here once it answers.
  XSync(s_->d, False);
  bool clicked = false;
  while (XPending(s_->d) > 0) {
    XEvent ev;
    XNextEvent(s_->d, &ev);
    if (ev.type == ButtonPress) s_->frozen = true;
    if (ev.type != GenericEvent || ev.xcookie.extension != s_->opcode || !XGetEventData(s_->d, &ev.xcookie)) continue;
    if (ev.xcookie.evtype == XI_RawButtonPress) {
      const auto* raw = static_cast<const XIRawEvent*>(ev.xcookie.data);
      // The wheel's buttons scroll; they move no caret and no focus.
      if (raw->detail < 4 || raw->detail > 7) clicked = true;
    }
    XFreeEventData(s_->d, &ev.xcookie);
  }
  return clicked;
}

void TypingGuard::hold_clicks_locked() {
  if (s_->grabbing || !open_locked()) return;
  const Window root = DefaultRootWindow(s_->d);
  // A press freezes the pointer and comes here; it goes on to where it was meant for once the
  // page has taken the key sent before it. A button another client holds on the root (a window
  // manager's menu) is left to it.
  for (const unsigned b : kClickButtons) {
    XGrabButton(s_->d, b, AnyModifier, root, False, ButtonPressMask | ButtonReleaseMask, GrabModeSync, GrabModeAsync,
                None, None);
    if (sync_error(s_->d) != 0) {
      XUngrabButton(s_->d, b, AnyModifier, root);
      (void)sync_error(s_->d);
    }
  }
  s_->grabbing = true;
  s_->frozen = false;
}

void TypingGuard::let_clicks_go_locked(std::uint64_t window) {
  if (!s_->grabbing) return;
  (void)clicked_locked();
  if (s_->frozen && s_->caret && focus_->caret_offset) {
    // The key sent last is the page's before the click is.
    const auto until = std::chrono::steady_clock::now() + kClickHeld;
    while (focus_->caret_offset(window) == s_->caret && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(kCaretLook);
    }
  }
  const Window root = DefaultRootWindow(s_->d);
  // The held press goes on as though it had just come, and the pointer moves again.
  XAllowEvents(s_->d, ReplayPointer, CurrentTime);
  for (const unsigned b : kClickButtons) XUngrabButton(s_->d, b, AnyModifier, root);
  (void)sync_error(s_->d);
  s_->grabbing = false;
  s_->frozen = false;
}

void TypingGuard::begin() {
  std::lock_guard lock(mu_);
  // The clicks before the typing are the person's way there.
  (void)clicked_locked();
  s_->armed = true;
  s_->stopped = false;
  s_->mark = focus_ ? focus_->reports() : 0;
  s_->window = 0;
  s_->caret.reset();
  s_->expected.clear();
}

void TypingGuard::expect_before_caret(std::u16string text) {
  std::lock_guard lock(mu_);
  s_->expected = std::move(text);
}

bool TypingGuard::page_holds_expected_locked(std::uint64_t window) {
  const std::u16string expected = std::exchange(s_->expected, {});
  if (expected.empty() || !focus_->text_before_caret) return true;
  // AT-SPI counts characters, not UTF-16 units.
  const auto chars = static_cast<long>(std::ranges::count_if(
      expected, [](char16_t u) { return u < 0xDC00 || u > 0xDFFF; }));
  const auto until = std::chrono::steady_clock::now() + kPageTakesKey;
  for (;;) {
    if (focus_->text_before_caret(window, chars) == expected) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(kCaretLook);
  }
}

void TypingGuard::end() {
  std::lock_guard lock(mu_);
  let_clicks_go_locked(s_->window);
  s_->armed = false;
}

bool TypingGuard::may_go_on(std::uint64_t window) {
  std::lock_guard lock(mu_);
  if (!focus_ || window == 0) return true;
  if (window != s_->window) {
    s_->window = window;
    s_->pid = 0;
    s_->caret.reset();
    if (open_locked()) {
      const Focused now = focused(s_->d);
      if (now.window == window) s_->pid = now.pid;
    }
  }
  if (s_->armed) {
    // Once stopped, the rest of the snippet stays out, whatever it was typed into.
    if (!s_->stopped) s_->stopped = clicked_locked() || focus_->reported_since(window, s_->mark);
    if (s_->stopped) {
      let_clicks_go_locked(window);
      return false;
    }
  }
  if (focus_->password(window, s_->pid)) return false;
  // A page of another process: the key before this one is taken (its caret moved) before this one
  // goes. A click the page takes meanwhile can then send no more than one key elsewhere.
  if (focus_->content(window) && focus_->caret_offset) {
    if (s_->armed) hold_clicks_locked();
    // The person's keys before this one are the page's first: a move of its caret until then may
    // be theirs. A page that never comes to hold them holds something else there, which the
    // erasing would take.
    if (!page_holds_expected_locked(window)) return false;
    const auto was = s_->caret;
    // A caret not read (a busy machine) is read again until the page has had its time.
    const auto until = std::chrono::steady_clock::now() + kPageTakesKey;
    auto caret = focus_->caret_offset(window);
    while ((!caret || caret == was) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(kCaretLook);
      caret = focus_->caret_offset(window);
    }
    // No caret (-1): the field no longer has the focus.
    if (!caret || caret == was || *caret < 0) return false;
    s_->caret = caret;
  }
  return true;
}

}  // namespace dustpail::x11
