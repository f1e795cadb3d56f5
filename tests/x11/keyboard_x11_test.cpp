// The keyboard port on a real X display, beside a window of the test's own that stands for an app
// that hangs. Runs under xvfb-run and dbus-run-session.
// gtest and our headers first: Xlib defines macros (None, Bool, Status) that clash with them.
#include <gtest/gtest.h>

#include "app/host/x11/lent_codes.h"
#include "app/host/x11/x11.h"

#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/host/x11/xlib.h"
#include "tests/x11/give_focus.h"

namespace dustpail::x11 {
namespace {

using namespace std::chrono_literals;

// 112 letters no key of the US layout types, all different: about three times the characters
// the spare key codes of an X server show at once (two on each of 19 on Xvfb), so the typing asks
// the app twice to say it read the keys before the codes are lent again.
constexpr std::u16string_view kLetters =
    u"αβγδεζηθικλμνξοπρστυφχψωΑΒΓΔΕΖΗΘΙΚΛΜΝΞΟΠΡΣΤΥΦΧΨΩ"
    u"абвгдежзийклмнопрстуфхцчшщъыьэюяАБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ";

// A top-level window that says it answers pings (`_NET_WM_PING` among its WM_PROTOCOLS) and never
// does, as a hung app's; it has the focus, and tells when a ping came.
class DeafWindow {
 public:
  DeafWindow() : d_(open_display()) {
    if (d_ == nullptr) return;
    w_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 300, 200, 0, 0, 0);
    const std::string title = "dustpail-deaf-" + std::to_string(getpid());
    XStoreName(d_, w_, title.c_str());
    protocols_ = XInternAtom(d_, "WM_PROTOCOLS", False);
    ping_ = XInternAtom(d_, "_NET_WM_PING", False);
    XSetWMProtocols(d_, w_, &ping_, 1);
    XSelectInput(d_, w_, StructureNotifyMask);
    XMapWindow(d_, w_);
    XSync(d_, False);
  }
  ~DeafWindow() {
    if (d_ == nullptr) return;
    XDestroyWindow(d_, w_);
    close_display(d_);
  }
  DeafWindow(const DeafWindow&) = delete;
  DeafWindow& operator=(const DeafWindow&) = delete;

  Window window() const { return w_; }

  // Shows the window and gives it the focus; whether it has it within `limit`.
  bool focused(std::chrono::milliseconds limit) {
    if (d_ == nullptr) return false;
    if (!next_event(MapNotify, limit)) return false;
    give_focus(d_, w_);
    const auto until = std::chrono::steady_clock::now() + limit;
    while (focused_window(d_) != w_) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  // Whether a ping came within `limit` (it is never answered).
  bool pinged(std::chrono::milliseconds limit) { return next_event(ClientMessage, limit); }

 private:
  // Waits for an event of `type` (a ping, for a client message) on the window.
  bool next_event(int type, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (true) {
      while (XPending(d_) > 0) {
        XEvent ev;
        XNextEvent(d_, &ev);
        if (ev.type != type) continue;
        if (type != ClientMessage) return true;
        if (ev.xclient.message_type == protocols_ && static_cast<Atom>(ev.xclient.data.l[0]) == ping_) return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left <= 0ms) return false;
      pollfd p{ConnectionNumber(d_), POLLIN, 0};
      poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
    }
  }

  Display* d_;
  Window w_ = None;
  Atom protocols_ = None;
  Atom ping_ = None;
};

// The hook reads the keys the keyboard's hold took while a snippet's typing waits on an app that
// doesn't answer its ping: the reading comes back at once, while the typing still waits, and the
// hook (which must judge every key the person types meanwhile) isn't kept waiting by it.
TEST(KeyboardX11, TheHeldKeysAreReadWhileATypingWaitsOnAHungApp) {
  if (!display_trusted(false)) GTEST_SKIP() << "No X display with XInput2 and XTest";
  DeafWindow app;
  ASSERT_TRUE(app.focused(20s)) << "the test's window never got the focus";
  auto own = std::make_shared<OwnKeys>();
  auto keyboard = make_keyboard(own, false);
  ASSERT_TRUE(keyboard->ready());

  std::atomic<bool> typed{false};
  std::thread typing([&] {
    keyboard->hold();
    (void)keyboard->type(app.window(), kLetters);
    typed = true;
    keyboard->let_go();
  });
  // The spare codes are all lent: the typing asks the app whether it read them, and waits.
  const bool pinged = app.pinged(30s);
  std::future<bool> while_typing;
  if (pinged) {
    while_typing = std::async(std::launch::async, [&] {
      (void)own->held_so_far();
      return !typed.load();
    });
  }
  const bool answered = pinged && while_typing.wait_for(30s) == std::future_status::ready;
  typing.join();
  ASSERT_TRUE(pinged) << "the typing never asked the app whether it read its keys";
  ASSERT_TRUE(answered) << "the held keys were never read";
  EXPECT_TRUE(while_typing.get()) << "the held keys were read only once the typing was over";
}

// A round of letters the layout lacks changes the keymap once, however many codes it lends. Each
// change has every client read the keymap again and a window manager reload its key bindings: with
// a change for each code, openbox fell behind a typing and held a click the person made meanwhile
// until the page it was for no longer took it.
TEST(KeyboardX11, ARoundOfLentCodesChangesTheKeymapOnce) {
  if (!display_trusted(false)) GTEST_SKIP() << "No X display with XInput2 and XTest";
  DeafWindow app;
  ASSERT_TRUE(app.focused(20s)) << "the test's window never got the focus";
  Display* watch = open_display();
  ASSERT_NE(watch, nullptr);
  auto own = std::make_shared<OwnKeys>();
  auto keyboard = make_keyboard(own, false);
  ASSERT_TRUE(keyboard->ready());
  // Told of each change of the core keyboard's keymap; those before the typing are left out.
  int xkb_event = 0;
  ASSERT_TRUE(XkbQueryExtension(watch, nullptr, &xkb_event, nullptr, nullptr, nullptr));
  XkbSelectEvents(watch, XkbUseCoreKbd, XkbMapNotifyMask, XkbMapNotifyMask);
  // Each keyboard under the core one is told too: the core keyboard's own notices are counted.
  int core_id = -1, n = 0;
  XIDeviceInfo* info = XIQueryDevice(watch, XIAllMasterDevices, &n);
  for (int i = 0; i < n; ++i) {
    if (info[i].use == XIMasterKeyboard) core_id = info[i].deviceid;
  }
  if (info != nullptr) XIFreeDeviceInfo(info);
  ASSERT_GE(core_id, 0);
  XSync(watch, True);
  // Ten letters on five codes, lent in one round. (The app answers no ping: the codes keep their
  // meanings after the typing, and no change puts them back meanwhile.)
  ASSERT_TRUE(keyboard->type(app.window(), u"абвгдежзий"));
  XSync(watch, False);
  int changes = 0;
  while (XPending(watch) > 0) {
    XEvent ev;
    XNextEvent(watch, &ev);
    const auto* notice = reinterpret_cast<const XkbMapNotifyEvent*>(&ev);
    if (ev.type == xkb_event && notice->xkb_type == XkbMapNotify && notice->device == core_id) {
      ++changes;
    }
  }
  close_display(watch);
  EXPECT_EQ(changes, 1);
}

using Key = LentCodes::Key;
using Code = LentCodes::Code;
using Sym = LentCodes::Sym;

// Spare codes lent to `codes` from a fresh keyboard.
LentCodes spares(const std::vector<Code>& codes) {
  LentCodes lent;
  for (const Code c : codes) lent.add(c);
  return lent;
}

// One round of characters, as the typing asks for it with nothing lent before.
TEST(LentCodes, ARoundLendsEachCodeTwoCharactersThatShiftAloneTellsApart) {
  struct Case {
    const char* what;
    std::vector<Code> codes;
    std::vector<Sym> syms;
    bool shift_free;
    std::vector<Key> keys;
    std::vector<Code> changed;
  };
  const std::vector<Case> cases = {
      {"the second character of a code goes with Shift", {200}, {XK_Greek_alpha, XK_Greek_beta}, true,
       {{200, false}, {200, true}}, {200}},
      {"with Shift held, a code shows one character", {200, 201}, {XK_Greek_alpha, XK_Greek_beta}, false,
       {{200, false}, {201, false}}, {200, 201}},
      {"a lowercase letter and its capital never share a code (Caps Lock would swap them)", {200},
       {XK_Greek_alpha, XK_Greek_ALPHA}, true, {{200, false}}, {200}},
      {"a character a code shows already is sent on it again", {200}, {XK_Greek_alpha, XK_Greek_alpha}, true,
       {{200, false}, {200, false}}, {200}},
      {"the round stops at the first character no code is left for", {200},
       {XK_Greek_alpha, XK_Greek_beta, XK_Greek_gamma, XK_Greek_alpha}, true, {{200, false}, {200, true}}, {200}},
      {"no spare code: nothing", {}, {XK_Greek_alpha}, true, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LentCodes lent = spares(c.codes);
    std::vector<Code> changed;
    EXPECT_EQ(lent.round(c.syms, 0, c.syms.size(), c.shift_free, {}, changed), c.keys);
    EXPECT_EQ(changed, c.changed);
  }
}

// A code sent on keeps its characters until the app has read its keys; then the one used longest
// ago is lent again, and the keymap shows both of its characters on the levels Shift chooses.
TEST(LentCodes, ACodeIsLentAgainOnlyOnceItsKeysWereRead) {
  LentCodes lent = spares({200, 201});
  const std::chrono::steady_clock::time_point start{};
  std::vector<Code> changed;
  const std::vector<Sym> first = {XK_Greek_alpha, XK_Greek_beta, XK_Greek_gamma, XK_Greek_delta};
  ASSERT_EQ(lent.round(first, 0, first.size(), true, start, changed).size(), 4u);
  EXPECT_EQ(lent.levels(200, 7), (std::vector<Sym>{XK_Greek_alpha, XK_Greek_gamma, XK_Greek_alpha, XK_Greek_gamma,
                                                   NoSymbol, NoSymbol, NoSymbol}));
  EXPECT_TRUE(lent.unread());

  const std::vector<Sym> next = {XK_Greek_epsilon};
  changed.clear();
  EXPECT_TRUE(lent.round(next, 0, 1, true, start + 1s, changed).empty()) << "a code lent again before it was read";
  EXPECT_TRUE(changed.empty());

  lent.read();
  EXPECT_FALSE(lent.unread());
  EXPECT_EQ(lent.round(next, 0, 1, true, start + 1s, changed), (std::vector<Key>{{200, false}}));
  EXPECT_EQ(changed, (std::vector<Code>{200}));
  EXPECT_EQ(lent.levels(200, 4), (std::vector<Sym>{XK_Greek_epsilon, XK_Greek_gamma, XK_Greek_epsilon, XK_Greek_gamma}));
  EXPECT_EQ(lent.showing(), (std::vector<Code>{200, 201}));

  // Taken back, every code that showed something is emptied, and none shows anything.
  EXPECT_EQ(lent.take_back(), (std::vector<Code>{200, 201}));
  EXPECT_FALSE(lent.lent());
  EXPECT_TRUE(lent.take_back().empty());
}

// A code with one character shows it on every level: no modifier the person holds changes it.
TEST(LentCodes, ACodeWithOneCharacterShowsItOnEveryLevel) {
  LentCodes lent = spares({200});
  std::vector<Code> changed;
  const std::vector<Sym> syms = {XK_Greek_alpha};
  (void)lent.round(syms, 0, 1, true, {}, changed);
  EXPECT_EQ(lent.levels(200, 7), std::vector<Sym>(7, XK_Greek_alpha));
  EXPECT_TRUE(lent.spare(200));
  EXPECT_FALSE(lent.spare(201));
}

}  // namespace
}  // namespace dustpail::x11
