// The expander on a real X display: a GTK window in a child process with a plain and a
// password entry, keys sent as the "Xvfb keyboard" device (the hardware to the hook), the
// expansion typed back through XTest. Runs under xvfb-run and dbus-run-session.
// gtest and our headers first: Xlib defines macros (None, Bool, Status) that clash with them.
#include <gtest/gtest.h>

#include "app/expand/expander.h"
#include "app/expand/rules.h"
#include "app/host/main_thread.h"
#include "app/host/x11/x11.h"
#include "core/agents/snippets.h"
#include "core/base/settings.h"
#include "tests/app/cmdhost.h"
#include "tests/app/expand_fakes.h"
#include "tests/support/background.h"
#include "tests/support/support.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>

#include "app/host/x11/xlib.h"
#include "tests/x11/entry_client.h"
#include "tests/x11/x11_support.h"
#include "tests/x11/openbox.h"
#include "tests/x11/give_focus.h"
#include "tests/x11/person_keys.h"
#include "tests/x11/two_apps.h"
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <tuple>
#include <utility>

namespace dustpail::x11 {
namespace {

using namespace std::chrono_literals;

using testing::EntryWindow;
using namespace support;

class ExpandX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!display_trusted(false)) GTEST_SKIP() << "No X display with XInput2 and XTest";
    ASSERT_TRUE(ready_to_type(typist));
    ASSERT_TRUE(expander_on(world.env(), {snip(";sig", "Привет,\nмир 你好 😀"), snip(";cur", "ab{cursor}cd"),
                                          snip(";scope", "Scope it"), snip(";scan", "Scan it")}));

    ASSERT_TRUE(focus->caret) << "AT-SPI2 didn't start";
    window.emplace();
    ASSERT_EQ(window->line(), std::optional<std::string>("ready"));
    typist.activate(window->xid("main"));
    ASSERT_TRUE(window->active_when("main"));

    x = started_expander(world.env(), focus, fakes, hook_state);
    ASSERT_NE(x, nullptr) << "the hook didn't start";
    // The plain entry's report has come: its keys are known not to be a password field's.
    ASSERT_TRUE(focus_entry("plain")) << "AT-SPI2 didn't report the plain entry";
  }
  // No key is left down to swallow a press in the next test, once the expander has ended (the
  // test may end while it still holds the keyboards, after the text is in).
  void TearDown() override {
    x.reset();
    if (typist.ok()) leave_no_key_down(typist.display());
  }

  dustpail::testing::World world;
  expand::testing::Fakes fakes;
  Typist typist;
  // The accessibility bus and its registry are up before the window starts, as in a desktop
  // session: a window whose GTK started them itself, on a busy machine, could miss the bus and
  // stay without accessibility for its whole life, so its password entry never showed its role.
  std::shared_ptr<Focus> focus = watched_focus();
  std::optional<EntryWindow> window;
  std::shared_ptr<HookState> hook_state = std::make_shared<HookState>();
  std::unique_ptr<expand::Expander> x;

  // Focuses an entry ("plain" or "password") and waits (generously) until AT-SPI2 tells
  // whether it is a password field. A cold accessibility bus may lose the first focus event:
  // the focus then goes to the other entry and back.
  bool focus_entry(const std::string& which) {
    const bool password = which == "password";
    const std::string other = password ? "plain" : "password";
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (attempt > 0 && window->ask("focus " + other) != std::optional<std::string>("ok")) return false;
      if (window->ask("focus " + which) != std::optional<std::string>("ok")) return false;
      for (int i = 0; i < 500 && password_now() != password; ++i) std::this_thread::sleep_for(20ms);
      if (password_now() == password) return true;
    }
    return false;
  }
  // Whether the focused window's field counts as a password field.
  bool password_now() { return focus->password(focused_window(typist.display()), window->pid()); }
  // Waits until the list shows and the hook holds its keys.
  bool list_ready() {
    for (int i = 0; i < 1500 && !(x->popup_visible() && hook_state->list_keys.load()); ++i) {
      std::this_thread::sleep_for(20ms);
    }
    return x->popup_visible() && hook_state->list_keys.load();
  }
  // Waits until the library counts `n` uses of the trigger.
  std::uint32_t uses_when(const std::string& trigger, std::uint32_t n) {
    return support::uses_when(world.env(), trigger, n);
  }
};

// What the person types, and what the entry holds then.
struct Typed {
  const char* name;
  const char* typed;
  const char* want;
};

class ExpandX11Typed : public ExpandX11, public ::testing::WithParamInterface<Typed> {};

TEST_P(ExpandX11Typed, BecomesWhatItStandsFor) {
  typist.type(GetParam().typed);
  EXPECT_EQ(window->text_when("plain", GetParam().want), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(Expansions, ExpandX11Typed,
                         ::testing::Values(Typed{"ATriggerBecomesItsSnippet", "hi ;sig", "hi Привет, мир 你好 😀"},
                                           // The colons are typed with Shift.
                                           Typed{"EmojiNamesTypedWithShift", "a :fire:", "a 🔥"}),
                         [](const ::testing::TestParamInfo<Typed>& row) { return std::string(row.param.name); });

TEST_F(ExpandX11, TheCaretStandsBeforeTheTextAfterTheCursor) {
  typist.type(";cur");
  ASSERT_EQ(window->text_when("plain", "abcd"), "abcd");
  typist.type("X");
  EXPECT_EQ(window->text_when("plain", "abXcd"), "abXcd");
}

// Another program's keys (sent through XTest, as xdotool does) never expand. A key the person
// types after them shows when the hook has passed them: it reads keys in order, and counts the
// person's once it has typed what they asked for. An expansion, however late, is in by then.
TEST_F(ExpandX11, AnotherProgramsKeysDontExpand) {
  const auto before = hook_state->keys.load();
  typist.type(";sig", true);
  typist.type("x");
  ASSERT_TRUE(hook_done(*hook_state, before, 1)) << "the hook never counted the person's key";
  EXPECT_EQ(window->settled_text("plain"), ";sigx");
}

// Keys typed into a password field reach neither the matcher nor the suggestion list, and a
// trigger typed there stays as it is.
TEST_F(ExpandX11, PasswordKeysReachNeitherMatcherNorList) {
  ASSERT_TRUE(focus_entry("password")) << "AT-SPI2 didn't report the password entry";
  fakes.surface->clear();
  typist.type(";scope");
  EXPECT_EQ(window->text_when("password", ";scope"), ";scope");
  // The hook reads keys in order: once a trigger typed afterwards in the plain entry has
  // expanded, it has passed the password keys too.
  ASSERT_TRUE(focus_entry("plain"));
  typist.type(" ;sig");
  ASSERT_EQ(window->text_when("plain", " Привет, мир 你好 😀"), " Привет, мир 你好 😀");
  EXPECT_EQ(window->text_when("password", ";scope"), ";scope");
  // ";s" lists three snippets and ";si" one; only ";sc" would list two.
  for (const auto& view : fakes.surface->views()) EXPECT_NE(view.items.size(), 2u) << to_json(view).dump();
}

TEST_F(ExpandX11, ThePickerTypesIntoTheEntryButNotThePasswordEntry) {
  EXPECT_TRUE(x->type_into(window->pid(), "picked {cursor}!", true));
  EXPECT_EQ(window->text_when("plain", "picked !"), "picked !");
  ASSERT_TRUE(focus_entry("password"));
  EXPECT_FALSE(x->type_into(window->pid(), "nope", false));
  EXPECT_EQ(window->text_when("password", ""), "");
}

// A person holds Return or Tab for a moment: the snippet goes into the app while the key is
// still down, and its use is counted.
TEST_F(ExpandX11, TheListKeysHeldLikeAPerson) {
  typist.type(";sc");
  ASSERT_TRUE(list_ready());
  typist.hold(XK_Down);
  typist.hold(XK_Return);
  const auto rows = fakes.surface->views().back().items;
  ASSERT_EQ(rows.size(), 2u);
  const bool scan_second = rows[1].label == ";scan";
  const std::string second = scan_second ? "Scan it" : "Scope it";
  EXPECT_EQ(window->text_when("plain", second), second);
  EXPECT_EQ(uses_when(scan_second ? ";scan" : ";scope", 1), 1u);

  // Tab accepts the first row and never moves the focus to the next entry.
  typist.type(" ;sc");
  ASSERT_TRUE(list_ready());
  typist.hold(XK_Tab);
  const std::string first = scan_second ? "Scope it" : "Scan it";
  EXPECT_EQ(window->text_when("plain", second + " " + first), second + " " + first);
  EXPECT_EQ(uses_when(scan_second ? ";scope" : ";scan", 1), 1u);
  typist.type("z");
  EXPECT_EQ(window->text_when("plain", second + " " + first + "z"), second + " " + first + "z");
}

// A window whose app tells nothing through AT-SPI2 (a terminal) is not taken for the app that
// told last: a password field there doesn't stop expansion here, and the list's place is by
// this window, not at that app's caret.
TEST_F(ExpandX11, AWindowWhoseAppTellsNothingKeepsItsOwnState) {
  EntryWindow bare(true);
  ASSERT_EQ(bare.line(), std::optional<std::string>("ready"));
  ASSERT_TRUE(focus_entry("password"));
  typist.activate(bare.xid("main"));
  ASSERT_TRUE(bare.active_when("main"));
  EXPECT_FALSE(focus->password(focused_window(typist.display()), bare.pid()));
  typist.type("x ;sig");
  EXPECT_EQ(bare.text_when("plain", "x Привет, мир 你好 😀"), "x Привет, мир 你好 😀");

  // The pointer away from it: the list goes to the window's corner.
  XTestFakeMotionEvent(typist.display(), -1, 1270, 790, CurrentTime);
  XWindowAttributes at{};
  ASSERT_NE(XGetWindowAttributes(typist.display(), bare.xid("main"), &at), 0);
  (void)sync_error(typist.display());
  const auto place = focus->caret();
  ASSERT_TRUE(place.has_value());
  EXPECT_EQ(place->x, at.x);
  EXPECT_EQ(place->y, at.y);
}

std::atomic<int> stray_errors{0};
int count_stray_error(Display*, XErrorEvent*) {
  ++stray_errors;
  return 0;
}

// The process's X error handler is left alone while the expander's parts ask the server from
// several threads, windows vanishing under them: each part keeps its connection's errors to
// itself (GDK's handler, installed before, may come and go with GDK's own traps).
TEST(ExpandThreads, NoPartSwapsTheProcessWideErrorHandler) {
  if (!display_trusted(false)) GTEST_SKIP() << "No X display with XInput2 and XTest";
  dustpail::testing::World world;
  auto desktop = make_desktop(world.env(), std::make_shared<Focus>(), false);
  auto* const before = XSetErrorHandler(count_stray_error);
  std::atomic<bool> stop{false};
  std::atomic<int> swapped{0};
  std::thread watcher([&] {
    while (!stop.load()) {
      auto* const now = XSetErrorHandler(count_stray_error);
      if (now != count_stray_error && now != before) ++swapped;
    }
  });
  std::thread churn([&] {
    Display* d = open_display();
    for (int i = 0; d != nullptr && i < 300; ++i) {
      const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
      XMapWindow(d, w);
      XSetInputFocus(d, w, RevertToPointerRoot, CurrentTime);
      XDestroyWindow(d, w);
      (void)sync_error(d);
    }
    close_display(d);
  });
  std::vector<std::thread> askers;
  for (int t = 0; t < 3; ++t) {
    askers.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        (void)desktop->focused_pid();
        (void)desktop->focused_window();
      }
    });
  }
  for (auto& t : askers) t.join();
  churn.join();
  stop.store(true);
  watcher.join();
  EXPECT_EQ(swapped.load(), 0);
  EXPECT_EQ(XSetErrorHandler(before), count_stray_error);
  EXPECT_EQ(stray_errors.load(), 0);
}

// Runs in the thread that closes a connection, right after Xlib has freed it, when armed there:
// the moment another thread could open a connection at the same address.
thread_local std::function<void()> after_close;

}  // namespace
}  // namespace dustpail::x11

// Xlib's XCloseDisplay, with `after_close` run after it.
extern "C" int XCloseDisplay(Display* d) {
  using Close = int (*)(Display*);
  static const auto real = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "XCloseDisplay"));
  const int answer = real(d);
  if (auto then = std::exchange(dustpail::x11::after_close, nullptr)) then();
  return answer;
}

namespace dustpail::x11 {
namespace {

// A connection opened while another is being closed, at the address the closed one had, keeps
// its errors to itself: none reaches the process's handler (GDK's, which ends the program).
TEST(ExpandThreads, AConnectionOpenedAsAnotherClosesKeepsItsErrors) {
  if (!display_trusted(false)) GTEST_SKIP() << "No X display with XInput2 and XTest";
  auto* const before = XSetErrorHandler(count_stray_error);
  stray_errors = 0;
  Display* again = nullptr;
  bool same_place = false;
  // The allocator hands the freed place out again most times; a few tries find it.
  for (int i = 0; i < 50 && !same_place; ++i) {
    close_display(again);
    again = nullptr;
    Display* d = open_display();
    ASSERT_NE(d, nullptr);
    after_close = [&] { again = open_display(); };
    close_display(d);
    ASSERT_NE(again, nullptr);
    same_place = again == d;
  }
  if (!same_place) {
    close_display(again);
    XSetErrorHandler(before);
    GTEST_SKIP() << "no connection was opened where a closed one had been (an allocator that keeps freed memory)";
  }
  // A request on a window that is gone.
  const Window gone = XCreateSimpleWindow(again, DefaultRootWindow(again), 0, 0, 10, 10, 0, 0, 0);
  XDestroyWindow(again, gone);
  XMapWindow(again, gone);
  EXPECT_EQ(sync_error(again), BadWindow);
  close_display(again);
  EXPECT_EQ(XSetErrorHandler(before), count_stray_error);
  EXPECT_EQ(stray_errors.load(), 0) << "the error reached the process's handler";
}

// Whether `sym` is down for the core keyboard.
bool core_down(Display* d, KeySym sym) {
  std::array<char, 32> down{};
  XQueryKeymap(d, down.data());
  const KeyCode code = person_key(d, sym);
  return (down[code / 8] & (1 << (code % 8))) != 0;
}

// Holds the "Xvfb keyboard" as another client, for as long as it lives.
class DeviceHold {
 public:
  explicit DeviceHold(Display* d) : d_(d), id_(keyboard_device(d, "Xvfb keyboard")) {
    std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
    XISetMask(bits.data(), XI_KeyPress);
    XISetMask(bits.data(), XI_KeyRelease);
    XIEventMask mask{id_, static_cast<int>(bits.size()), bits.data()};
    XIGrabDevice(d_, id_, DefaultRootWindow(d_), CurrentTime, None, XIGrabModeAsync, XIGrabModeAsync, False, &mask);
    XSync(d_, False);
  }
  ~DeviceHold() {
    XIUngrabDevice(d_, id_, CurrentTime);
    XSync(d_, False);
  }

 private:
  Display* d_;
  int id_ = 0;
};

// A bare window of its own connection, naming `pid` as its process. A connection made after
// one closed gets its slot, and the same windows made in the same order there get the same ids.
class PidWindow {
 public:
  explicit PidWindow(pid_t pid) : d_(open_display()) {
    w_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 300, 200, 0, 0, 0);
    const unsigned long value = static_cast<unsigned long>(pid);
    XChangeProperty(d_, w_, XInternAtom(d_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&value), 1);
    XMapWindow(d_, w_);
    XSync(d_, False);
  }
  ~PidWindow() { close_display(d_); }
  PidWindow(const PidWindow&) = delete;
  PidWindow& operator=(const PidWindow&) = delete;
  Window window() const { return w_; }

 private:
  Display* d_;
  Window w_ = None;
};

// A window closes and another app's window gets its id: a trigger typed there is judged by the
// app it is in now. The first window is a `sleep`'s, the second a `tail`'s, and tail is among
// the apps to skip.
TEST(ExpandHookX11, AWindowsIdGivenToAnotherAppIsJudgedByThatApp) {
  if (!display_trusted(false)) GTEST_SKIP() << "No X display with XInput2 and XTest";
  Typist typist;
  ASSERT_TRUE(ready_to_type(typist));
  dustpail::testing::World world;
  ASSERT_TRUE(expander_on(world.env(), {snip(";sig", "Best")}, {"tail"}));
  dustpail::testing::RunningProgram sleeper({"/usr/bin/sleep", "600"});
  dustpail::testing::RunningProgram tail({"/usr/bin/tail", "-f", "/dev/null"});
  ASSERT_GT(sleeper.pid(), 0);
  ASSERT_GT(tail.pid(), 0);
  expand::testing::Fakes fakes;
  auto hook_state = std::make_shared<HookState>();
  auto x = started_expander(world.env(), watched_focus(), fakes, hook_state);
  ASSERT_NE(x, nullptr) << "the hook didn't start";
  Display* d = typist.display();
  const auto focus_on = [&](Window w) {
    give_focus(d, w);
    for (int i = 0; i < 1500 && focused_window(d) != w; ++i) std::this_thread::sleep_for(20ms);
    return focused_window(d) == w;
  };

  Window first = None;
  {
    PidWindow sleeping(sleeper.pid());
    first = sleeping.window();
    ASSERT_TRUE(focus_on(first));
    const auto before = hook_state->keys.load();
    typist.type("x ;sig");
    ASSERT_TRUE(hook_done(*hook_state, before, 6, 60s));
    ASSERT_EQ(uses_when(world.env(), ";sig", 1), 1u) << "the trigger wasn't expanded in the sleep's window";
  }
  PidWindow tails(tail.pid());
  ASSERT_EQ(tails.window(), first) << "the server gave the second window another id: nothing to show here";
  ASSERT_TRUE(focus_on(tails.window()));
  const auto before = hook_state->keys.load();
  typist.type("x ;sig");
  ASSERT_TRUE(hook_done(*hook_state, before, 6, 60s));
  EXPECT_EQ(uses_when(world.env(), ";sig", 1), 1u) << "the trigger was expanded in a window of an app to skip";
  x.reset();
  leave_no_key_down(d);
}

// The hook sleeps until the server has an event for it or it is woken: while nobody types it
// doesn't wake at all (it woke every 10 ms), and the keys typed after the rest still come.
TEST(ExpandHookX11, AtRestTheHookSleeps) {
  if (!display_trusted(false)) GTEST_SKIP() << "No X display with XInput2 and XTest";
  Typist typist;
  ASSERT_TRUE(ready_to_type(typist));
  dustpail::testing::World world;
  ASSERT_TRUE(expander_on(world.env(), {snip(";sig", "Best")}));
  expand::testing::Fakes fakes;
  auto hook_state = std::make_shared<HookState>();
  auto x = started_expander(world.env(), watched_focus(), fakes, hook_state);
  ASSERT_NE(x, nullptr) << "the hook didn't start";
  auto before = hook_state->keys.load();
  typist.type("a");
  ASSERT_TRUE(hook_done(*hook_state, before, 1, 60s));
  const auto woken = hook_state->wakes.load();
  // A second of rest, as a person reading.
  std::this_thread::sleep_for(1s);
  EXPECT_LE(hook_state->wakes.load() - woken, 2u) << "the hook woke while nobody typed";
  before = hook_state->keys.load();
  typist.type("b");
  EXPECT_TRUE(hook_done(*hook_state, before, 1, 60s)) << "the hook didn't see the key typed after its rest";
  x.reset();
  leave_no_key_down(typist.display());
}

// The keyboard the expander types with leaves no key down for the core keyboard that no
// keyboard holds (the core keyboard would take that key's next press as nothing), and leaves
// down a key the person still holds.
TEST(ExpandKeyboardX11, NoKeyStaysDownThatNoKeyboardHolds) {
  if (!display_trusted(false)) GTEST_SKIP() << "No X display with XInput2 and XTest";
  Typist typist;
  ASSERT_TRUE(typist.ok()) << "No \"Xvfb keyboard\" device";
  Display* d = typist.display();
  struct Case {
    const char* name;
    std::function<void(Typist&, std::shared_ptr<expand::Keyboard>&)> act;
    bool held;  // the person still holds the key after
  };
  const std::vector<Case> cases{
      {"let up while held, the keyboard ends before it lets go",
       [](Typist& t, std::shared_ptr<expand::Keyboard>& kb) {
         t.press(XK_k, true);
         kb->hold();
         // The server has the key down when it goes up: a press returns once the server took it.
         ASSERT_TRUE(t.holds(XK_k));
         t.press(XK_k, false);
         kb.reset();
       },
       false},
      {"let up under another client's hold before the keyboard held",
       [](Typist& t, std::shared_ptr<expand::Keyboard>& kb) {
         t.press(XK_k, true);
         {
           DeviceHold other(t.display());
           ASSERT_TRUE(t.holds(XK_k));
           t.press(XK_k, false);
         }
         kb->hold();
         kb->let_go();
       },
       false},
      {"pressed while held and held on after",
       [](Typist& t, std::shared_ptr<expand::Keyboard>& kb) {
         kb->hold();
         t.press(XK_k, true);
         kb->let_go();
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto kb = make_keyboard(std::make_shared<OwnKeys>(), false);
    ASSERT_TRUE(kb->ready());
    c.act(typist, kb);
    EXPECT_EQ(core_down(d, XK_k), c.held);
    if (c.held) {
      typist.press(XK_k, false);
      EXPECT_FALSE(core_down(d, XK_k)) << "let up by the person";
    }
    kb.reset();
    leave_no_key_down(d);
  }
}

// The server's key repeat off, as `xset r off` leaves it, for as long as it lives.
class RepeatOff {
 public:
  explicit RepeatOff(Display* d) : d_(d) {
    XKeyboardState state{};
    XGetKeyboardControl(d_, &state);
    was_on_ = state.global_auto_repeat == AutoRepeatModeOn;
    set(AutoRepeatModeOff);
  }
  ~RepeatOff() {
    if (was_on_) set(AutoRepeatModeOn);
  }

 private:
  void set(int mode) {
    XKeyboardControl c{};
    c.auto_repeat_mode = mode;
    XChangeKeyboardControl(d_, KBAutoRepeatMode, &c);
    XSync(d_, False);
  }
  Display* d_;
  bool was_on_ = false;
};

// With key repeat off the server takes the press of a key a keyboard already holds as nothing.
// A key the person held on past a hold had its press handed on through XTest, and the person
// let it up on their own keyboard: typed again under the next hold, it reaches the apps, and
// XTest's keyboard is left holding nothing.
TEST(ExpandKeyboardX11, AKeyHeldOnPastAHoldComesAgainWithKeyRepeatOff) {
  if (!display_trusted(false)) GTEST_SKIP() << "No X display with XInput2 and XTest";
  Typist typist;
  ASSERT_TRUE(typist.ok()) << "No \"Xvfb keyboard\" device";
  Display* d = typist.display();
  const unsigned k = person_key(d, XK_k);
  RepeatOff repeat_off(d);
  XTestPresses presses;
  auto kb = make_keyboard(std::make_shared<OwnKeys>(), false);
  ASSERT_TRUE(kb->ready());

  kb->hold();
  typist.press(XK_k, true);
  kb->let_go();
  typist.press(XK_k, false);
  EXPECT_EQ(presses.of(k), 1) << "the press handed on while the person held the key";

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    kb->hold();
    typist.press(XK_k, true);
    // The press is the server's before the key goes up, without a pause: it returns once taken.
    ASSERT_TRUE(typist.holds(XK_k));
    typist.press(XK_k, false);
    kb->let_go();
    EXPECT_EQ(presses.of(k), 1) << "the key typed under the hold";
    EXPECT_FALSE(presses.holds(k));
  }
  EXPECT_FALSE(core_down(d, XK_k));
  kb.reset();
  leave_no_key_down(d);
}

// The server's key repeat set to a quick desktop's (a key held 150 ms repeats every 30 ms) for
// as long as it lives; as it was again after.
class QuickRepeat {
 public:
  explicit QuickRepeat(Display* d) : d_(d) {
    saved_ = XkbGetAutoRepeatRate(d_, XkbUseCoreKbd, &delay_, &interval_) != 0;
    XkbSetAutoRepeatRate(d_, XkbUseCoreKbd, 150, 30);
    XSync(d_, False);
  }
  ~QuickRepeat() {
    if (saved_) XkbSetAutoRepeatRate(d_, XkbUseCoreKbd, delay_, interval_);
    XSync(d_, False);
  }
  QuickRepeat(const QuickRepeat&) = delete;
  QuickRepeat& operator=(const QuickRepeat&) = delete;

 private:
  Display* d_;
  unsigned delay_ = 0;
  unsigned interval_ = 0;
  bool saved_ = false;
};

// A window of its own connection with the focus, counting the presses of each key it gets.
class PressCounter {
 public:
  // No window manager runs beside it: the window is shown once the server has mapped it.
  PressCounter() : d_(open_display()) {
    w_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 120, 80, 0, 0, 0);
    XSelectInput(d_, w_, KeyPressMask);
    XMapWindow(d_, w_);
    XSync(d_, False);
    give_focus(d_, w_);
    XSync(d_, False);
  }
  ~PressCounter() { close_display(d_); }
  PressCounter(const PressCounter&) = delete;
  PressCounter& operator=(const PressCounter&) = delete;

  bool focused() {
    Window f = None;
    int revert = 0;
    XGetInputFocus(d_, &f, &revert);
    return f == w_;
  }
  // The presses of `code` it got until the server answers now.
  int presses(unsigned code) {
    XSync(d_, False);
    while (XPending(d_) > 0) {
      XEvent ev;
      XNextEvent(d_, &ev);
      if (ev.type == KeyPress) ++seen_[ev.xkey.keycode];
    }
    return seen_[code];
  }

 private:
  Display* d_;
  Window w_ = None;
  std::map<unsigned, int> seen_;
};

// The person still holds a key as the keyboard is held (the trigger's last one, the list's
// accepting Tab) and lets it up under the hold, while nothing is typed yet (a slow clipboard is
// read, a busy app answers its ping late): the server, which saw it go down and not up, doesn't
// go on repeating it into the app meanwhile.
TEST(ExpandKeyboardX11, AKeyDownAsTheKeyboardIsHeldIsNotRepeated) {
  if (!display_trusted(false)) GTEST_SKIP() << "No X display with XInput2 and XTest";
  Typist typist;
  ASSERT_TRUE(typist.ok()) << "No \"Xvfb keyboard\" device";
  Display* d = typist.display();
  const unsigned k = person_key(d, XK_k);
  PressCounter app;
  ASSERT_TRUE(app.focused());
  const QuickRepeat repeat(d);
  auto kb = make_keyboard(std::make_shared<OwnKeys>(), false);
  ASSERT_TRUE(kb->ready());

  typist.press(XK_k, true);
  ASSERT_TRUE(typist.holds(XK_k));
  kb->hold();
  // A test kept waiting here past the repeat's delay saw the person's own repeats: only the
  // presses after the hold began count.
  const int before = app.presses(k);
  typist.press(XK_k, false);
  // Four times the repeat's delay, with nothing typed.
  std::this_thread::sleep_for(600ms);
  kb->let_go();
  EXPECT_EQ(app.presses(k), before);
  EXPECT_FALSE(core_down(d, XK_k));
  kb.reset();
  leave_no_key_down(d);
}

// Where a window's field counts as a password field.
TEST(ExpandFocus, WhatEachWindowsRecordSays) {
  Focus f;
  EXPECT_FALSE(f.password(10, 1)) << "an app that tells nothing";
  f.reported(10, 1, false);
  f.reported(20, 2, true);
  EXPECT_FALSE(f.password(10, 1));
  EXPECT_TRUE(f.password(20, 2));
  EXPECT_TRUE(f.password(11, 1)) << "another window of an app that tells, before it told of this one";
  EXPECT_FALSE(f.password(30, 3)) << "a third app that tells nothing";
  EXPECT_FALSE(f.password(10, 4)) << "a window id told by another app: this one told nothing";
  f.reported(11, 1, false);
  EXPECT_FALSE(f.password(11, 1));
  // A report whose window wasn't known counts for the app's windows that have none of their own.
  f.reported(0, 5, true);
  EXPECT_TRUE(f.password(50, 5));
}

TEST_F(ExpandX11, TheClipboardThroughGtkUnlessConcealed) {
  gtk_loop();
  expand::Ports ports = fakes.ports(world.env());
  // Another process answers through the X server: each read waits generously, and so does the
  // expander for both (on a busy machine under the sanitizer the first took over five seconds).
  ports.pasteboard = make_pasteboard(30s);
  ports.limits.clipboard = 60s;
  expand::Expander reader(std::move(ports));
  ASSERT_EQ(window->ask("clip plain hello there"), std::optional<std::string>("ok"));
  EXPECT_EQ(reader.filled_text("Paste: {clipboard}", time::now()), "Paste: hello there");
  ASSERT_EQ(window->ask("clip concealed hunter2"), std::optional<std::string>("ok"));
  EXPECT_EQ(reader.filled_text("Paste: {clipboard}", time::now()), "Paste: ");
}

// The clipboard's types are its owner's of the moment, even before this program's loop has
// heard that a new owner came: GTK keeps the last owner's until then, and a password manager's
// entry copied a moment ago passed for the plain text before it (the loop is kept busy here).
TEST_F(ExpandX11, TheClipboardsTypesAreAskedOfItsOwnerOfTheMoment) {
  gtk_loop();
  auto pasteboard = make_pasteboard(30s);
  ASSERT_EQ(window->ask("clip plain hello there"), std::optional<std::string>("ok"));
  const auto [plain, copied, entry] = host::run_main([&] {
    auto before = pasteboard->types();
    const bool ok = window->ask("clip concealed hunter2") == std::optional<std::string>("ok");
    return std::tuple{std::move(before), ok, pasteboard->types()};
  });
  ASSERT_TRUE(plain.has_value());
  EXPECT_FALSE(expand::concealed(*plain));
  ASSERT_TRUE(copied);
  ASSERT_TRUE(entry.has_value());
  EXPECT_TRUE(expand::concealed(*entry)) << "the last owner's types were given";
}

TEST(ExpandWayland, TheSessionKind) {
  struct Row {
    const char* wayland_display;
    const char* session_type;
    bool wayland;
  };
  const Row rows[] = {{nullptr, nullptr, false},   {"", "x11", false},      {"wayland-0", nullptr, true},
                      {nullptr, "wayland", true},  {"", "wayland", true},   {nullptr, "tty", false}};
  for (const auto& row : rows) EXPECT_EQ(wayland_session(row.wayland_display, row.session_type), row.wayland);
}

// Records what a hook reports.
class RecordingSession final : public expand::HookSession {
 public:
  std::optional<std::string> failure;
  bool readied = false;
  bool ready() override { return readied = true; }
  void failed(std::string sentence) override { failure = std::move(sentence); }
  expand::Verdict on_key(const expand::KeyEvent&) override { return expand::Verdict::keep; }
  void finish_key(expand::LateKeys&) override {}
  void focus_moved() override {}
  bool popup_visible() override { return false; }
};

// IBus as the input source sees it: a message bus of its own (a private dbus-daemon here) on
// which "org.freedesktop.IBus" answers its global engine and says when it changes.
class FakeIbus {
 public:
  FakeIbus() {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=1", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    pollfd p{out[0], POLLIN, 0};
    char buf[512];
    for (int ready = 0; address_.find('\n') == std::string::npos;) {
      if ((ready = poll(&p, 1, 30000)) < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      const ssize_t n = read(out[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      address_.append(buf, static_cast<std::size_t>(n));
    }
    close(out[0]);
    address_ = address_.substr(0, address_.find('\n'));
    if (address_.empty()) return;
    ctx_ = g_main_context_new();
    loop_ = g_main_loop_new(ctx_, FALSE);
    std::promise<bool> served;
    auto ok = served.get_future();
    thread_ = std::thread([this, &served] { serve(served); });
    ready_ = ok.get();
  }
  ~FakeIbus() {
    if (thread_.joinable()) {
      g_main_context_invoke(
          ctx_,
          [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          loop_);
      thread_.join();
    }
    if (loop_ != nullptr) g_main_loop_unref(loop_);
    if (ctx_ != nullptr) g_main_context_unref(ctx_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() const { return ready_; }
  const std::string& address() const { return address_; }

  // Switches the engine and says so, as IBus does.
  void switch_to(std::string engine) {
    {
      std::lock_guard lock(mu_);
      engine_ = engine;
    }
    g_dbus_connection_emit_signal(bus_, nullptr, "/org/freedesktop/IBus", "org.freedesktop.IBus",
                                  "GlobalEngineChanged", g_variant_new("(s)", engine.c_str()), nullptr);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }

 private:
  static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                                gpointer self) {
    auto* me = static_cast<FakeIbus*>(self);
    std::lock_guard lock(me->mu_);
    GVariantBuilder attachments;
    g_variant_builder_init(&attachments, G_VARIANT_TYPE("a{sv}"));
    // The description as IBus writes it, its first fields: type name, attachments, engine name, long name.
    GVariant* desc = g_variant_new("(sa{sv}ss)", "IBusEngineDesc", &attachments, me->engine_.c_str(), "An engine");
    return g_variant_new_variant(desc);
  }

  void serve(std::promise<bool>& served) {
    g_main_context_push_thread_default(ctx_);
    GError* error = nullptr;
    bus_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.IBus'><property name='GlobalEngine' type='v' access='read'/>"
        "<signal name='GlobalEngineChanged'><arg type='s' name='engine_name'/></signal></interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable{nullptr, get_property, nullptr, {}};
    bool ok = bus_ != nullptr && node != nullptr &&
              g_dbus_connection_register_object(bus_, "/org/freedesktop/IBus", node->interfaces[0], &vtable, this,
                                                nullptr, nullptr) != 0;
    if (ok) {
      GVariant* r = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.freedesktop.IBus", 4u), G_VARIANT_TYPE("(u)"),
                                                G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
      ok = r != nullptr;
      if (r != nullptr) g_variant_unref(r);
    }
    if (error != nullptr) g_error_free(error);
    served.set_value(ok);
    if (ok) g_main_loop_run(loop_);
    if (node != nullptr) g_dbus_node_info_unref(node);
    if (bus_ != nullptr) {
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
    g_main_context_pop_thread_default(ctx_);
  }

  pid_t pid_ = -1;
  std::string address_;
  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::thread thread_;
  bool ready_ = false;
  std::mutex mu_;
  std::string engine_ = "xkb:us::eng";
};

// The input source is read from IBus over its own bus, with no process started, and IBus's
// word that its engine changed reaches the expander's probe.
TEST(ExpandInputSource, IbusEngineOverItsOwnBusAndItsChangeSignal) {
  FakeIbus ibus;
  ASSERT_TRUE(ibus.ready()) << "no private message bus";
  dustpail::testing::World world;
  Env env = world.env();
  env.vars["IBUS_ADDRESS"] = ibus.address();
  auto desktop = make_desktop(env, std::make_shared<Focus>(), false);
  EXPECT_TRUE(desktop->layout_plain()) << "an xkb: engine is a plain layout";

  std::mutex mu;
  std::condition_variable cv;
  int changes = 0;
  desktop->watch_layout([&] {
    std::lock_guard lock(mu);
    ++changes;
    cv.notify_all();
  });
  const auto changed = [&](int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 20s, [&] { return changes >= n; });
  };
  // The watch subscribes on its own thread: switch until it has heard one.
  for (int i = 0; i < 100; ++i) {
    ibus.switch_to("anthy");
    std::unique_lock lock(mu);
    if (cv.wait_for(lock, 200ms, [&] { return changes >= 1; })) break;
  }
  ASSERT_TRUE(changed(1)) << "the engine change never reached the watch";
  EXPECT_FALSE(desktop->layout_plain()) << "anthy is an input method";
  const int before = changes;
  ibus.switch_to("xkb:de::ger");
  ASSERT_TRUE(changed(before + 1));
  EXPECT_TRUE(desktop->layout_plain());
}

TEST(ExpandInputSource, WhereIbusWritesItsAddress) {
  dustpail::testing::World world;
  const auto dir = world.env().home.value();
  {
    std::ofstream out(dir / "ibus-address");
    out << "# This file is created by ibus-daemon, please do not modify it.\nIBUS_ADDRESS=unix:abstract=/tmp/x\n"
           "IBUS_DAEMON_PID=42\n";
  }
  Env env = world.env();
  EXPECT_EQ(ibus_address(env), std::nullopt) << "no DISPLAY, no variable";
  env.vars["IBUS_ADDRESS_FILE"] = (dir / "ibus-address").string();
  EXPECT_EQ(ibus_address(env), std::optional<std::string>("unix:abstract=/tmp/x"));
  env.vars["IBUS_ADDRESS"] = "unix:path=/run/ibus";
  EXPECT_EQ(ibus_address(env), std::optional<std::string>("unix:path=/run/ibus"));

  // The file IBus itself writes: config/ibus/bus/MACHINE-HOST-NUMBER.
  std::string machine;
  for (const char* f : {"/var/lib/dbus/machine-id", "/etc/machine-id"}) {
    std::ifstream in(f);
    if (std::getline(in, machine) && !machine.empty()) break;
  }
  if (machine.empty()) return;
  Env plain = world.env();
  plain.vars["XDG_CONFIG_HOME"] = (dir / "config").string();
  plain.vars["DISPLAY"] = ":7.0";
  std::filesystem::create_directories(dir / "config" / "ibus" / "bus");
  std::filesystem::copy_file(dir / "ibus-address", dir / "config" / "ibus" / "bus" / (machine + "-unix-7"));
  EXPECT_EQ(ibus_address(plain), std::optional<std::string>("unix:abstract=/tmp/x"));
}

// Linux has no permission to grant: on Wayland the expander is trusted, and starting it says
// the hook can't start.
TEST(ExpandWayland, NoHookNoTypingAndTheHooksOwnSentence) {
  auto hook = make_hook(std::make_shared<OwnKeys>(), true);
  RecordingSession session;
  hook->run(session);
  EXPECT_FALSE(session.readied);
  EXPECT_EQ(session.failure, std::optional<std::string>("Couldn't start the keyboard hook."));

  dustpail::testing::World world;
  auto desktop = make_desktop(world.env(), std::make_shared<Focus>(), true);
  EXPECT_TRUE(desktop->trusted());
  EXPECT_EQ(desktop->focused_pid(), 0);
  EXPECT_FALSE(make_keyboard(std::make_shared<OwnKeys>(), true)->ready());

  expand::testing::Fakes fakes;
  auto ports = fakes.ports(world.env());
  ports.desktop = desktop;
  ports.make_hook = [] { return make_hook(std::make_shared<OwnKeys>(), true); };
  expand::Expander x(std::move(ports));
  x.init();
  const auto started = x.start();
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), "Couldn't start the keyboard hook.");
  EXPECT_FALSE(x.running());
  EXPECT_FALSE(x.can_type_into(fakes.desktop->focused.load()));
}

}  // namespace
}  // namespace dustpail::x11

namespace dustpail::x11 {
namespace {

// Whether the process has a thread of that name.
bool has_thread(pid_t pid, std::string_view name) {
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::string comm;
    if (std::ifstream in(task.path() / "comm"); std::getline(in, comm) && comm == name) return true;
  }
  return false;
}

std::vector<std::pair<std::string, std::string>> session_env() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const char* name : {"DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS"}) {
    if (const char* v = std::getenv(name)) out.emplace_back(name, v);
  }
  return out;
}

// The set-up of `cmdhost --x11` starts the hook by itself when the expander is on; the list
// reaches the suggestion window (a double) as "suggest://items" and window operations.
TEST(ExpandCmdHostX11, TheHookStartsAtLaunchAndTheListGoesToTheSuggestionWindow) {
  dustpail::testing::World world;
  ASSERT_TRUE(expander_on(world.env(), {{";scope", "Scope it", snippets::Kind::Prompt, 0, std::nullopt},
                                        {";scan", "Scan it", snippets::Kind::Prompt, 0, std::nullopt},
                                        {";sig", "Signed, me", snippets::Kind::Prompt, 0, std::nullopt}}));
  EntryWindow window;
  Typist typist;
  ASSERT_TRUE(typist.ok()) << "No \"Xvfb keyboard\" device";
  ASSERT_EQ(window.line(), std::optional<std::string>("ready"));
  typist.activate(window.xid("main"));
  ASSERT_TRUE(window.active_when("main"));

  app::CmdHost host(world, session_env(), {"--x11"});
  // No command has asked for it: the hook thread comes from the set-up.
  bool started = false;
  for (int i = 0; i < 500 && !(started = has_thread(host.pid(), "dustpail-expand")); ++i) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(started) << "no hook thread after launch";
  // The status waits for the start under way, and finds it running.
  EXPECT_EQ(host.call(app::request(1, "main", "expansion_status")),
            app::ok(1, {{"enabled", true}, {"trusted", true}, {"running", true}, {"error", nullptr}}));

  // Keys that arrive before the hook's first look at the input source are let through
  // unread; a trigger typed then is typed again after a space.
  const auto list_shown = [&] {
    for (int i = 0; i < 100; ++i) {
      (void)host.log();  // reads the event lines that came before its answer
      for (const auto& e : host.events) {
        if (e["event"] == "suggest://items" && e["payload"]["items"].size() == 2) return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  };
  std::string typed;
  for (int attempt = 0; attempt < 5; ++attempt) {
    typist.type(";sc");
    typed += ";sc";
    if (list_shown()) break;
    typist.type(" ");
    typed += " ";
  }
  json::Json shown;
  for (const auto& e : host.events) {
    if (e["event"] == "suggest://items" && e["payload"]["items"].size() == 2) shown = e;
  }
  ASSERT_FALSE(shown.is_null()) << "no suggestion list";
  EXPECT_EQ(shown["targets"], json::Json::array({"suggest"}));
  EXPECT_EQ(shown["payload"]["items"].size(), 2u);
  EXPECT_EQ(shown["payload"]["sel"], 0);
  std::set<std::string> details;
  for (const auto& item : shown["payload"]["items"]) details.insert(item["detail"].get<std::string>());
  EXPECT_EQ(details, (std::set<std::string>{"Scan it", "Scope it"}));
  typist.tap(XK_Escape);
  json::Json ops;
  for (int i = 0; i < 500; ++i) {
    ops = host.log()["windows"];
    if (!ops.empty() && ops.back()["op"] == "hide") break;
    std::this_thread::sleep_for(20ms);
  }
  std::vector<std::string> names;
  for (const auto& op : ops) {
    EXPECT_EQ(op["label"], "suggest");
    names.push_back(op["op"].get<std::string>());
  }
  // Made hidden at launch; placed before it shows, sized to its rows, hidden on Escape.
  ASSERT_GE(names.size(), 6u) << json::compact(ops);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 5),
            (std::vector<std::string>{"create", "size", "move", "size", "show"}));
  EXPECT_EQ(names.back(), "hide");
  EXPECT_EQ(ops[3]["h"], 3 * 40 + 16) << "\";s\": three rows";
  EXPECT_EQ(ops[names.size() - 2]["h"], 2 * 40 + 16) << "\";sc\": two rows";

  typist.type(" ;sig");
  EXPECT_EQ(window.text_when("plain", typed + " Signed, me"), typed + " Signed, me");
}

// In a Wayland session, turning the expander on answers, and keeps answering, why it isn't
// running.
TEST(ExpandCmdHostX11, OnWaylandTurningItOnSaysTheHookCantStart) {
  dustpail::testing::World world;
  auto env = session_env();
  env.emplace_back("WAYLAND_DISPLAY", "wayland-dustpail-none");
  app::CmdHost host(world, env, {"--x11"});
  host.confirm("yes");
  const json::Json status{{"enabled", true}, {"trusted", true}, {"running", false},
                          {"error", "Couldn't start the keyboard hook."}};
  EXPECT_EQ(host.call(app::request(1, "main", "expansion_set", {{"on", true}})), app::ok(1, status));
  EXPECT_EQ(host.call(app::request(2, "main", "expansion_status")), app::ok(2, status));
  EXPECT_EQ(host.log()["confirms"].size(), 1u);
}

}  // namespace
}  // namespace dustpail::x11

namespace dustpail::x11 {
namespace {

// ---- Beside a window manager, and another window ---------------------------------------------

// A snippet of 136 characters, 92 of them different: more than the spare key codes an X server
// has (19 on Xvfb).
constexpr std::string_view kLong =
    "Best regards, Ada Lovelace — Analytical Engines Ltd. «Note G»: bfhjkmpquwxzCDFHIJKMOPQRSTUVWXYZ0123456789"
    "!#$%&()*+-/;<=>?@[]^_|~rs, Ada.";
constexpr std::string_view kShort = "Best regards, Ada";
// Twenty-five of the long one (a snippet holds 4000 characters at most): long enough that a
// focus change at its first Backspace mostly comes while it is still typed.
std::string book() {
  std::string text;
  for (int i = 0; i < 25; ++i) text += std::string(kLong) + " ";
  return text;
}

// A client that holds keys on the root window, as a window manager holds its shortcuts.
class KeyHolder {
 public:
  struct Held {
    KeySym sym;
    unsigned modifiers;
  };
  explicit KeyHolder(std::initializer_list<Held> keys) : d_(open_display()) {
    if (d_ == nullptr) return;
    for (const auto& k : keys) {
      XGrabKey(d_, person_key(d_, k.sym), k.modifiers, DefaultRootWindow(d_), False, GrabModeAsync,
               GrabModeAsync);
    }
    // A window manager may hold some of them already; this one then holds the others.
    (void)sync_error(d_);
  }
  ~KeyHolder() { close_display(d_); }

 private:
  Display* d_;
};

// App A (a plain entry in its main window, and a second window of its own) and app B, each
// window but A's main one holding "keep me"; the expander on, with A's main window focused.
// With or without a window manager, as the table of each test says.
class BesideOthers : public TwoApps {
 protected:
  // Another window typing may never reach.
  struct Elsewhere {
    const char* name;
    EntryWindow* app;
    std::string window;  // "main" or "second"
    std::string entry;   // its entry, for "text"
  };

  void SetUp() override {
    start_apps({snip(";sig", std::string(kLong)), snip(";hi", std::string(kShort)), snip(";scope", "Scope it"),
                snip(";scan", "Scan it"), snip(";bk", book())});
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(a->ask("second"), std::optional<std::string>("ok"));
    for (const auto& e : elsewhere()) {
      SCOPED_TRACE(e.name);
      keep_me(*e.app, e.window, e.entry);
      if (HasFatalFailure()) return;
    }
    start_expander();
  }

  std::vector<Elsewhere> elsewhere() {
    return {{"another app", &*b, "main", "plain"}, {"another window of the same app", &*a, "second", "second"}};
  }

  // Waits until the list shows and the hook holds its keys (with every modifier set, or
  // `refused` of them refused).
  bool list_ready(int refused = 0) {
    const auto ready = [&] {
      return x->popup_visible() && (refused == 0 ? hook_state->list_keys.load() : hook_state->refused.load() >= refused);
    };
    for (int i = 0; i < 1500 && !ready(); ++i) std::this_thread::sleep_for(20ms);
    return ready();
  }
  // The text of that window's entry once its app has handled every event sent so far.
  std::string settled_text(const Elsewhere& e) { return e.app->settled_text(e.entry); }
  std::string a_text() { return settled_text(Elsewhere{"A", &*a, "main", "plain"}); }
};

class ExpandBesideOthers : public BesideOthers, public ::testing::WithParamInterface<Wm> {
 protected:
  Wm manager() const override { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Desktops, ExpandBesideOthers, ::testing::Values(Wm::none, Wm::openbox), wm_name);

// Up, Down, Return, Tab and Escape work the list and never reach the app, beside a window
// manager that holds some of them with other modifiers too.
TEST_P(ExpandBesideOthers, TheListKeys) {
  (void)a->ask("keys");
  typist.type(";sc");
  ASSERT_TRUE(list_ready());
  typist.hold(XK_Down);
  typist.hold(XK_Return);
  const auto rows = fakes.surface->views().back().items;
  ASSERT_EQ(rows.size(), 2u);
  const std::string second = rows[1].label == ";scan" ? "Scan it" : "Scope it";
  ASSERT_EQ(a->text_when("plain", second), second);

  // Up from the first row wraps to the last; Tab accepts it.
  typist.type(" ;sc");
  ASSERT_TRUE(list_ready());
  typist.hold(XK_Up);
  typist.hold(XK_Tab);
  ASSERT_EQ(a->text_when("plain", second + " " + second), second + " " + second);

  typist.type(" ;sc");
  ASSERT_TRUE(list_ready());
  typist.hold(XK_Escape);
  for (int i = 0; i < 1500 && x->popup_visible(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(x->popup_visible());
  EXPECT_EQ(a->text_when("plain", second + " " + second + " ;sc"), second + " " + second + " ;sc");
  ASSERT_EQ(a->ask("settle"), std::optional<std::string>("ok"));
  const auto keys = a->ask("keys").value_or("");
  for (const char* list_key : {"Up", "Down", "Return", "Tab", "Escape"}) {
    EXPECT_EQ((" " + keys + " ").find(std::string(" ") + list_key + " "), std::string::npos) << keys;
  }
}

// A client holding Alt+Tab and the window manager's other chords on the root (as a window
// manager does) leaves the list its keys.
TEST_P(ExpandBesideOthers, TheListKeysBesideAClientHoldingAltTab) {
  KeyHolder holder{{XK_Tab, Mod1Mask}, {XK_Escape, Mod1Mask}, {XK_Up, ControlMask | Mod1Mask},
                   {XK_Down, ControlMask | Mod1Mask}};
  typist.type(";sc");
  ASSERT_TRUE(list_ready()) << "refused: " << hook_state->refused.load();
  typist.hold(XK_Tab);
  const auto rows = fakes.surface->views().back().items;
  ASSERT_EQ(rows.size(), 2u);
  const std::string first = rows[0].label == ";scan" ? "Scan it" : "Scope it";
  EXPECT_EQ(a->text_when("plain", first), first);
}

// A list key another client holds with no modifier is read from its raw event: Escape still
// closes the list and forgets what was typed.
TEST_P(ExpandBesideOthers, AListKeyAnotherClientHoldsIsReadFromItsRawEvent) {
  KeyHolder holder{{XK_Escape, 0}};
  typist.type(";sc");
  ASSERT_TRUE(list_ready(1));
  EXPECT_FALSE(hook_state->list_keys.load());
  typist.hold(XK_Escape);
  for (int i = 0; i < 1500 && x->popup_visible(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(x->popup_visible());
  const auto before = hook_state->keys.load();
  typist.type("o");
  ASSERT_TRUE(hook_done(before, 1));
  EXPECT_EQ(x->suggestion(), std::nullopt);
}

// A client freezing the keyboard, as a window manager's synchronous grab does while it decides
// where a click goes: the keys pressed meanwhile reach every client only once it lets go; their
// raw events come at once.
class KeyboardFreeze {
 public:
  KeyboardFreeze() : d_(open_display()) {
    if (d_ == nullptr) return;
    frozen_ = XGrabPointer(d_, DefaultRootWindow(d_), False, ButtonPressMask, GrabModeAsync, GrabModeSync, None,
                           None, CurrentTime) == GrabSuccess;
    XSync(d_, False);
  }
  ~KeyboardFreeze() {
    thaw();
    close_display(d_);
  }
  bool frozen() const { return frozen_; }
  void thaw() {
    if (!frozen_) return;
    frozen_ = false;
    XUngrabPointer(d_, CurrentTime);
    XSync(d_, False);
  }

 private:
  Display* d_;
  bool frozen_ = false;
};

// The accepting Tab is pressed while another client has the keyboard frozen: the hook reads its
// raw event long before the key itself comes. The list takes it once, and it never reaches the
// app.
TEST_P(ExpandBesideOthers, AListKeyPressedWhileTheKeyboardIsFrozenIsTakenOnce) {
  (void)a->ask("keys");
  const auto before = hook_state->keys.load();
  typist.type(";sc");
  ASSERT_TRUE(list_ready());
  ASSERT_TRUE(hook_done(before, 3));
  const auto rows = fakes.surface->views().back().items;
  ASSERT_EQ(rows.size(), 2u);
  const std::string first = rows[0].label == ";scan" ? "Scan it" : "Scope it";
  {
    KeyboardFreeze freeze;
    ASSERT_TRUE(freeze.frozen());
    const auto raw = hook_state->raw_presses.load();
    typist.hold(XK_Tab);
    bool read = false;
    for (int i = 0; i < 1500 && !(read = hook_state->raw_presses.load() > raw); ++i) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(read) << "the hook never read the Tab's raw event";
    // The hook has done what it does with the Tab's raw event, before the key itself comes,
    // once it reads the next: it reads them one at a time, in order. A Shift pressed and let up
    // is that next one, and types nothing when it reaches the app.
    const auto tab_read = hook_state->raw_presses.load();
    typist.press(XK_Shift_L, true);
    typist.press(XK_Shift_L, false);
    for (int i = 0; i < 1500 && !(read = hook_state->raw_presses.load() > tab_read); ++i) {
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(read) << "the hook never read the Shift's raw event";
  }
  EXPECT_EQ(a->text_when("plain", first), first);
  ASSERT_TRUE(hook_done(before, 4));
  ASSERT_EQ(a->ask("settle"), std::optional<std::string>("ok"));
  EXPECT_EQ(a_text(), first);
  const auto keys = a->ask("keys").value_or("");
  EXPECT_EQ((" " + keys + " ").find(" Tab "), std::string::npos) << keys;
}

// When the person moves to another window, in the middle of what the expander does.
enum class Move {
  // while the snippet is typed: the typing stops there
  while_typed,
  // right as the list's Tab accepts
  at_accept,
};

struct FocusMove {
  const char* name;
  Move move;
};

class ExpandFocusMoves : public BesideOthers, public ::testing::WithParamInterface<std::tuple<Wm, FocusMove>> {
 protected:
  Wm manager() const override { return std::get<0>(GetParam()); }

  // The person moves from A to the window `e` as the row says; A's text is checked where the
  // row expects something of it.
  void move_to(const Elsewhere& e) {
    switch (std::get<1>(GetParam()).move) {
      case Move::while_typed: {
        const std::string start = a_text();
        // A gives the focus away when the snippet's first Backspace reaches it: " x ;bk" made
        // six changes.
        ASSERT_EQ(a->ask("switch 7 " + std::to_string(e.app->xid(e.window))), std::optional<std::string>("ok"));
        const auto before = hook_state->keys.load();
        typist.type(" x ;bk");
        ASSERT_TRUE(hook_done(before, 6));
        ASSERT_TRUE(e.app->active_when(e.window));
        // The characters the layout has go out without waiting on the app, so on a loaded
        // machine every key may have gone, into A, before A has read the Backspace that moves
        // the focus. Whatever A holds is the snippet's start in order, up to where the focus
        // left, or the trigger not yet all erased.
        const std::string got = a_text();
        const std::string typed = start + " x ";
        EXPECT_TRUE((typed + book()).starts_with(got) || (typed + ";bk").starts_with(got)) << got;
        break;
      }
      case Move::at_accept: {
        const auto before = hook_state->keys.load();
        typist.type(" ;sc");
        ASSERT_TRUE(list_ready());
        ASSERT_TRUE(hook_done(before, 4));
        typist.press(XK_Tab, true);
        typist.activate(e.app->xid(e.window));
        // The Tab is held until the focus has moved (a window manager moves it in its own time).
        const bool moved = e.app->active_when(e.window);
        typist.press(XK_Tab, false);
        ASSERT_TRUE(moved);
        ASSERT_TRUE(hook_done(before, 5));
        break;
      }
    }
  }
};

std::string focus_move_name(const ::testing::TestParamInfo<std::tuple<Wm, FocusMove>>& info) {
  return wm_name(::testing::TestParamInfo<Wm>(std::get<0>(info.param), info.index)) + "_" +
         std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Desktops, ExpandFocusMoves,
                         ::testing::Combine(::testing::Values(Wm::none, Wm::openbox),
                                            ::testing::Values(FocusMove{"WhileTheSnippetIsTyped", Move::while_typed},
                                                              FocusMove{"AtTheAccept", Move::at_accept})),
                         focus_move_name);

// The person moves to another window in the middle of what the expander does: nothing is typed
// or erased in the other window.
TEST_P(ExpandFocusMoves, NothingReachesTheOtherWindow) {
  for (const auto& e : elsewhere()) {
    SCOPED_TRACE(e.name);
    to_a();
    move_to(e);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(e.app->active_when(e.window));
    EXPECT_EQ(settled_text(e), "keep me");
  }
}

// A fast typist goes on typing after the trigger: the snippet goes in whole, and what was typed
// after it comes after it.
TEST_P(ExpandBesideOthers, AFastTypistKeepsTyping) {
  typist.type("x ;sig and more", kFast);
  const std::string want = "x " + std::string(kLong) + " and more";
  EXPECT_EQ(a->text_when("plain", want), want);
}

// The expander is late to hold the keys after the trigger (the server serves only the typist a
// moment): " a" reaches the app right after the trigger. It is erased with the trigger, not in
// its place, and comes after the snippet with the rest.
TEST_P(ExpandBesideOthers, KeysThatReachTheAppBeforeTheHoldComeAfterTheSnippet) {
  type_trigger_before_the_hold([&] { typist.type(" a", kFast); });
  typist.type("nd more", kFast);
  const std::string want = "x " + std::string(kLong) + " and more";
  EXPECT_EQ(a->text_when("plain", want), want);
}

// The same, but a Shift goes down and up among the keys that reach the app before the hold:
// what they typed can't be told for sure, so the snippet doesn't come, the keys stay as the app
// took them, and the bell says so.
TEST_P(ExpandBesideOthers, AModifierAmongTheKeysBeforeTheHoldRingsTheBell) {
  Bells bells;
  const auto before = hook_state->keys.load();
  type_trigger_before_the_hold([&] {
    typist.tap(XK_space, false, false, kFast);
    typist.tap(XK_a, true, false, kFast);
  });
  // "x ;sig" and " A", the Shift not counted.
  ASSERT_TRUE(hook_done(before, 8));
  EXPECT_TRUE(bells.until(1, 30s)) << "no bell rang";
  EXPECT_EQ(a->text_when("plain", "x ;sig A"), "x ;sig A");
}

// A click into another app and back between two triggers: each trigger's last key reaches the
// app, and no character more is erased.
TEST_P(ExpandBesideOthers, AClickIntoAnotherAppBetweenTriggers) {
  std::string want;
  for (int run = 0; run < 3; ++run) {
    // Without a window manager a click moves no focus.
    typist.click(b->xid("main"));
    ASSERT_TRUE(manager() == Wm::none || b->active_when("main"));
    typist.click(a->xid("main"));
    ASSERT_TRUE(a->active_when("main"));
    a_reported_plain();
    typist.type(" x ;hi");
    want += " x " + std::string(kShort);
    ASSERT_EQ(a->text_when("plain", want), want) << "run " << run;
  }
}

// The picker types into the window that has the focus, and only while it has it.
TEST_P(ExpandBesideOthers, ThePickerTypesIntoTheFocusedWindow) {
  EXPECT_TRUE(x->type_into(a->pid(), "picked {cursor}!", true));
  EXPECT_EQ(a->text_when("plain", "picked !"), "picked !");
}

// How long the snippet of 92 different characters takes to type (reported, not judged).
TEST_P(ExpandBesideOthers, ALongSnippetOfManyCharacters) {
  const expand::Target to{a->pid(), focused_window(typist.display())};
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(x->type_filled(to, 0, snippets::Filled{std::string(kLong), {}}));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_EQ(a->text_when("plain", std::string(kLong)), std::string(kLong));
  RecordProperty("typing_ms", static_cast<int>(took.count()));
  std::printf("Typed the snippet of 136 characters, 92 different, in %lld ms\n", static_cast<long long>(took.count()));
}

}  // namespace
}  // namespace dustpail::x11
