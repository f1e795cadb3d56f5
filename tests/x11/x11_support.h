// What the X11 tests of the expander share: a typist who presses keys on the server's own
// keyboard device as a person does, the GTK main loop the focus watcher runs on, the expander
// over this desktop's real ports, and the waits on what the hook has done.
#pragma once

// gtest and our headers first: Xlib defines macros (None, Bool, Status) that clash with them.
#include <gtest/gtest.h>

#include "app/expand/expander.h"
#include "app/host/main_thread.h"
#include "app/host/x11/x11.h"
#include "core/agents/snippets.h"
#include "core/base/settings.h"
#include "tests/app/expand_fakes.h"

#include <gtk/gtk.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/host/x11/xlib.h"
#include "tests/x11/give_focus.h"
#include "tests/x11/person_keys.h"

namespace dustpail::x11::support {

// How fast a person types: how long each key is held, and the pause before the next.
struct Pace {
  std::chrono::milliseconds held{100};
  std::chrono::milliseconds gap{30};
};
// A fast typist: 11 keys a second.
inline constexpr Pace kFast{std::chrono::milliseconds(50), std::chrono::milliseconds(40)};

// Whether the server has the key `code` down on the keyboard device `dev`.
inline bool device_holds(Display* d, XDevice* dev, unsigned code) {
  bool down = false;
  if (XDeviceState* state = XQueryDeviceState(d, dev)) {
    const auto* c = reinterpret_cast<const char*>(state->data);
    for (int i = 0; i < state->num_classes; ++i) {
      const auto* cls = reinterpret_cast<const XInputClass*>(c);
      if (cls->c_class == KeyClass) {
        down = (reinterpret_cast<const XKeyState*>(cls)->keys[code / 8] & (1 << (code % 8))) != 0;
      }
      c += cls->length;
    }
    XFreeDeviceState(state);
  }
  return down;
}

// Sends keys as the server's own keyboard device, the way a person types, and moves the
// pointer and the focus as a person does.
class Typist {
 public:
  Typist() {
    d_ = open_display();
    if (d_ == nullptr) return;
    read_person_keys(d_);
    id_ = keyboard_device(d_, "Xvfb keyboard");
    if (id_ >= 0) dev_ = XOpenDevice(d_, static_cast<XID>(id_));
  }
  ~Typist() {
    if (dev_ != nullptr) XCloseDevice(d_, dev_);
    close_display(d_);
  }
  Typist(const Typist&) = delete;
  Typist& operator=(const Typist&) = delete;

  bool ok() const { return d_ != nullptr && dev_ != nullptr; }
  Display* display() const { return d_; }

  // A key goes down or up on the keyboard.
  void press(KeySym sym, bool down, bool other_program = false) {
    const KeyCode c = person_key(d_, sym);
    if (other_program) {
      // As xdotool does: through the XTEST device.
      XTestFakeKeyEvent(d_, c, down ? True : False, CurrentTime);
    } else {
      XTestFakeDeviceKeyEvent(d_, dev_, c, down ? True : False, nullptr, 0, CurrentTime);
    }
    XSync(d_, False);
  }
  // A key goes down, and the server serves this typist alone until `free_server`, as a loaded
  // machine keeps the other programs waiting: the keys typed meanwhile reach the focused app,
  // and every other program sees them only later.
  void press_and_hold_server(KeySym sym) {
    XTestFakeDeviceKeyEvent(d_, dev_, person_key(d_, sym), True, nullptr, 0, CurrentTime);
    XGrabServer(d_);
    XSync(d_, False);
  }
  void free_server() {
    XUngrabServer(d_);
    XSync(d_, False);
  }
  // Presses a key, holds it a moment as a person does, and lets it go.
  void tap(KeySym sym, bool shift = false, bool other_program = false, Pace pace = {}) {
    if (shift) press(XK_Shift_L, true, other_program);
    press(sym, true, other_program);
    std::this_thread::sleep_for(pace.held);
    press(sym, false, other_program);
    if (shift) press(XK_Shift_L, false, other_program);
    // One key at a time, as a person types.
    std::this_thread::sleep_for(pace.gap);
  }
  // An accepting key, held as long as a person holds one.
  void hold(KeySym sym) { tap(sym, false, false, Pace{std::chrono::milliseconds(150), std::chrono::milliseconds(30)}); }
  // Types ASCII text, with Shift where the layout needs it.
  void type(std::string_view ascii, bool other_program = false, Pace pace = {}) {
    for (const char c : ascii) {
      KeySym sym = static_cast<KeySym>(static_cast<unsigned char>(c));
      if (c == ' ') sym = XK_space;
      const KeyCode code = person_key(d_, sym);
      const bool shift = XkbKeycodeToKeysym(d_, code, 0, 0) != sym;
      tap(sym, shift, other_program, pace);
    }
  }
  void type(std::string_view ascii, Pace pace) { type(ascii, false, pace); }
  // Whether the server has `sym` down on this typist's keyboard.
  bool holds(KeySym sym) { return device_holds(d_, dev_, person_key(d_, sym)); }
  // Whether another client holds the person's keyboard now: a slave keyboard held by a client is
  // set apart from its master while it is held.
  bool keyboard_held() {
    int n = 0;
    XIDeviceInfo* info = XIQueryDevice(d_, id_, &n);
    const bool held = n == 1 && info[0].use == XIFloatingSlave;
    if (info != nullptr) XIFreeDeviceInfo(info);
    return held;
  }

  void activate(Window w) {
    give_focus(d_, w);
    (void)sync_error(d_);
  }
  // A click with the pointer at that place of the screen.
  void click(int x, int y) {
    XTestFakeMotionEvent(d_, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(d_, 1, True, CurrentTime);
    XSync(d_, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    XTestFakeButtonEvent(d_, 1, False, CurrentTime);
    XSync(d_, False);
  }
  // Clicks into a window with the pointer, as a person does: near its top right corner, where
  // the entry windows have the end of their plain entry (the caret goes there).
  void click(Window w) {
    XWindowAttributes a{};
    Window child = None;
    int x = 0, y = 0;
    if (XGetWindowAttributes(d_, w, &a) == 0 ||
        XTranslateCoordinates(d_, w, DefaultRootWindow(d_), a.width - 12, 12, &x, &y, &child) == 0) {
      (void)sync_error(d_);
      return;
    }
    click(x, y);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }

 private:
  Display* d_ = nullptr;
  int id_ = -1;
  XDevice* dev_ = nullptr;
};

// The presses the server takes from XTest's keyboard, as the raw events it sends for them.
// Counted on a connection of their own, or on `shared` (which stays its owner's): there the
// count is in order with that connection's own requests, a server grab among them.
class XTestPresses {
 public:
  explicit XTestPresses(Display* shared = nullptr)
      : d_(shared != nullptr ? shared : open_display()),
        owned_(shared == nullptr),
        id_(keyboard_device(d_, "Virtual core XTEST keyboard")) {
    int event = 0, error = 0;
    XQueryExtension(d_, "XInputExtension", &opcode_, &event, &error);
    // Raw events come to a client that speaks XInput 2.1 or later whoever holds the keyboards.
    int major = 2, minor = 2;
    XIQueryVersion(d_, &major, &minor);
    std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
    XISetMask(bits.data(), XI_RawKeyPress);
    XIEventMask mask{XIAllDevices, static_cast<int>(bits.size()), bits.data()};
    XISelectEvents(d_, DefaultRootWindow(d_), &mask, 1);
    XSync(d_, False);
  }
  ~XTestPresses() {
    if (owned_) {
      close_display(d_);
      return;
    }
    std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> none{};
    XIEventMask mask{XIAllDevices, static_cast<int>(none.size()), none.data()};
    XISelectEvents(d_, DefaultRootWindow(d_), &mask, 1);
    XSync(d_, False);
  }
  XTestPresses(const XTestPresses&) = delete;
  XTestPresses& operator=(const XTestPresses&) = delete;

  // All the presses so far, once the server has taken what was sent before.
  int count() {
    take();
    return count_;
  }
  // Waits (within `limit`) until `n` presses have come; whether they have.
  bool until(int n, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (take(); count_ < n && std::chrono::steady_clock::now() < end; take()) {
      pollfd p{ConnectionNumber(d_), POLLIN, 0};
      poll(&p, 1, 20);
    }
    return count_ >= n;
  }
  // The presses of `code` since the last call, once the server has taken what was sent before.
  int of(unsigned code) {
    take();
    const int n = since_[code];
    since_.clear();
    return n;
  }
  // Whether XTest's keyboard holds `code`.
  bool holds(unsigned code) {
    XDevice* dev = XOpenDevice(d_, static_cast<XID>(id_));
    if (dev == nullptr) return false;
    const bool down = device_holds(d_, dev, code);
    XCloseDevice(d_, dev);
    return down;
  }

 private:
  // Counts the presses the server has sent so far.
  void take() {
    XSync(d_, False);
    while (XPending(d_) > 0) {
      XEvent ev;
      XNextEvent(d_, &ev);
      if (ev.type != GenericEvent || ev.xcookie.extension != opcode_ || !XGetEventData(d_, &ev.xcookie)) continue;
      const auto* raw = static_cast<const XIRawEvent*>(ev.xcookie.data);
      if (ev.xcookie.evtype == XI_RawKeyPress && raw->deviceid == id_) {
        ++count_;
        ++since_[static_cast<unsigned>(raw->detail)];
      }
      XFreeEventData(d_, &ev.xcookie);
    }
  }

  Display* d_;
  bool owned_;
  int id_ = 0;
  int opcode_ = 0;
  int count_ = 0;
  std::map<unsigned, int> since_;
};

// The keys other than modifiers that are down for the core keyboard, by name: one left down
// there takes that key's next press as nothing.
inline std::string keys_left_down(Display* d) {
  std::array<char, 32> down{};
  XQueryKeymap(d, down.data());
  std::string names;
  for (unsigned code = 8; code < 256; ++code) {
    if ((down[code / 8] & (1 << (code % 8))) == 0) continue;
    const KeySym sym = XkbKeycodeToKeysym(d, static_cast<KeyCode>(code), 0, 0);
    if (IsModifierKey(sym)) continue;
    const char* name = XKeysymToString(sym);
    names += (names.empty() ? "" : " ") + (name != nullptr ? std::string(name) : "code " + std::to_string(code));
  }
  return names;
}

// A test leaves no key down; one it left is named, and let up so that the next test starts
// with none.
inline void leave_no_key_down(Display* d) {
  EXPECT_EQ(keys_left_down(d), "") << "keys were left down by the test";
  std::array<char, 32> down{};
  XQueryKeymap(d, down.data());
  for (unsigned code = 8; code < 256; ++code) {
    if ((down[code / 8] & (1 << (code % 8))) != 0) XTestFakeKeyEvent(d, code, False, CurrentTime);
  }
  XSync(d, False);
}

// Counts the bells rung on the display (XKB's bell notices), on a connection of its own.
class Bells {
 public:
  Bells() : d_(open_display()) {
    if (d_ == nullptr) return;
    int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (XkbQueryExtension(d_, &opcode, &event_, &error, &major, &minor) == 0) return;
    XkbSelectEvents(d_, XkbUseCoreKbd, XkbBellNotifyMask, XkbBellNotifyMask);
    XSync(d_, False);
  }
  ~Bells() { close_display(d_); }
  Bells(const Bells&) = delete;
  Bells& operator=(const Bells&) = delete;

  // The bells rung since it was made.
  int count() {
    take();
    return count_;
  }
  // Waits (within `limit`) until `n` bells have rung; whether they did.
  bool until(int n, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (count() < n && std::chrono::steady_clock::now() < end) {
      pollfd p{ConnectionNumber(d_), POLLIN, 0};
      poll(&p, 1, 50);
    }
    return count() >= n;
  }

 private:
  void take() {
    if (d_ == nullptr) return;
    XSync(d_, False);
    while (XPending(d_) > 0) {
      XEvent ev;
      XNextEvent(d_, &ev);
      if (ev.type == event_ && reinterpret_cast<const XkbEvent*>(&ev)->any.xkb_type == XkbBellNotify) ++count_;
    }
  }

  Display* d_;
  int event_ = -1;
  int count_ = 0;
};

// Whether the typist can type: its keyboard device is there, and no key is down on the core
// keyboard (one left down takes that key's next press as nothing).
inline ::testing::AssertionResult ready_to_type(const Typist& typist) {
  if (!typist.ok()) return ::testing::AssertionFailure() << "No \"Xvfb keyboard\" device";
  if (const std::string down = keys_left_down(typist.display()); !down.empty()) {
    return ::testing::AssertionFailure() << "keys were left down before the test: " << down;
  }
  return ::testing::AssertionSuccess();
}

// Saves `list` as the library and turns the expander on, with `skip` as the apps to skip.
inline ::testing::AssertionResult expander_on(const Env& env, std::vector<snippets::Snippet> list,
                                              std::vector<std::string> skip = {}) {
  snippets::Library lib;
  lib.snippets = std::move(list);
  if (!snippets::save(env, lib).has_value()) return ::testing::AssertionFailure() << "the library wasn't saved";
  state::Settings s;
  s.expand_snippets = true;
  s.skip_apps = std::move(skip);
  if (!state::save_settings(env, s).has_value()) return ::testing::AssertionFailure() << "the settings weren't saved";
  return ::testing::AssertionSuccess();
}

inline snippets::Snippet snip(std::string trigger, std::string text_in) {
  return snippets::Snippet{std::move(trigger), std::move(text_in), snippets::Kind::Prompt, 0, std::nullopt};
}

// A GTK main loop on a thread of its own, for the parts that work on the GTK main thread: the
// clipboard, and AT-SPI2, which follows the focus there beside GTK's accessibility bridge, as
// in the program. One for the whole run (GTK stays with the thread that started it).
class GtkLoop {
 public:
  GtkLoop() {
    thread_ = std::thread([this] {
      gtk_init(nullptr, nullptr);
      host::set_main_thread();
      loop_ = g_main_loop_new(nullptr, FALSE);
      started_.set_value();
      g_main_loop_run(loop_);
    });
    started_.get_future().wait();
  }
  ~GtkLoop() {
    host::post_main([this] { g_main_loop_quit(loop_); });
    thread_.join();
  }
  GtkLoop(const GtkLoop&) = delete;
  GtkLoop& operator=(const GtkLoop&) = delete;

 private:
  std::thread thread_;
  std::promise<void> started_;
  GMainLoop* loop_ = nullptr;
};

inline GtkLoop& gtk_loop() {
  static GtkLoop* loop = new GtkLoop();  // runs until the process ends
  return *loop;
}

// The focus watcher on the GTK loop's thread, where the program runs it: one for the whole
// run, as in the program.
inline std::shared_ptr<Focus> watched_focus() {
  static const std::shared_ptr<Focus> focus = [] {
    gtk_loop();
    return host::run_main([] { return watch_focus(); });
  }();
  return focus;
}

// The expander over this desktop's real ports (the clipboard and the list's window are the
// fakes'), started, its input source probed; none when its hook didn't start.
// `keyboard`, when given, stands between the expander and the real keyboard.
using KeyboardWrap = std::function<std::shared_ptr<expand::Keyboard>(std::shared_ptr<expand::Keyboard>)>;
inline std::unique_ptr<expand::Expander> started_expander(const Env& env, std::shared_ptr<Focus> focus,
                                                          expand::testing::Fakes& fakes,
                                                          std::shared_ptr<HookState> state,
                                                          const KeyboardWrap& keyboard = {}) {
  auto own = std::make_shared<OwnKeys>();
  auto kb = make_keyboard(own, false, focus);
  expand::Ports ports{env,
                      make_desktop(env, focus, false),
                      keyboard ? keyboard(std::move(kb)) : std::move(kb),
                      fakes.pasteboard,
                      fakes.surface,
                      std::make_shared<app::SteadyClock>(),
                      [own, state] { return make_hook(own, false, state); },
                      {},
                      false,
                      {}};
  auto x = std::make_unique<expand::Expander>(std::move(ports));
  x->init();
  if (!x->start()) return nullptr;
  x->probe_layout();
  return x;
}

// Waits (within `limit`) until the hook has looked at `n` more of the person's keys than
// `before`, and typed what they asked for.
inline bool hook_done(const HookState& state, std::uint64_t before, std::uint64_t n,
                      std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto step = std::chrono::milliseconds(20);
  for (auto waited = step * 0; waited < limit && state.keys.load() < before + n; waited += step) {
    std::this_thread::sleep_for(step);
  }
  return state.keys.load() >= before + n;
}

// Waits (within `limit`) until the library counts `n` uses of the trigger; the uses counted last.
inline std::uint32_t uses_when(const Env& env, const std::string& trigger, std::uint32_t n,
                               std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto step = std::chrono::milliseconds(20);
  std::uint32_t uses = 0;
  for (auto waited = step * 0; waited < limit; waited += step) {
    for (const auto& sn : snippets::load(env).snippets) {
      if (sn.trigger == trigger) uses = sn.uses;
    }
    if (uses == n) break;
    std::this_thread::sleep_for(step);
  }
  return uses;
}

}  // namespace dustpail::x11::support
