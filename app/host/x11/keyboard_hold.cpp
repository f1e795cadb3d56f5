// The person's keyboards held while the keyboard types, on a connection of their own (see
// keyboard_hold.h; keyboard.cpp tells the rules of handing keys on).
#include "app/host/x11/keyboard_hold.h"

#include "app/host/x11/x11.h"
// Our headers come before Xlib's, whose macros (None, Bool, Status) clash with C++ names.
#include "app/host/x11/xlib.h"
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>

namespace dustpail::x11 {

namespace {

// How often the keys typed while the held ones were handed on are handed on in turn before the
// keyboards are let go (a person types a key or two meanwhile).
constexpr int kHandOnRounds = 8;

}  // namespace

bool is_modifier_sym(KeySym s) {
  return IsModifierKey(s) || s == XK_ISO_Level3_Shift || s == XK_Mode_switch || s == XK_ISO_Level5_Shift;
}

KeyboardHold::~KeyboardHold() {
  if (d_ != nullptr) close_display(d_);
}

bool KeyboardHold::open() {
  std::lock_guard lock(mu_);
  if (d_ != nullptr) return true;
  d_ = open_display();
  if (d_ == nullptr) return false;
  int event = 0, error = 0, major = 0, minor = 0;
  int xi_major = 2, xi_minor = 2;
  if (XTestQueryExtension(d_, &event, &error, &major, &minor) == 0 ||
      XQueryExtension(d_, "XInputExtension", &xi_opcode_, &event, &error) == 0 ||
      XIQueryVersion(d_, &xi_major, &xi_minor) != Success) {
    close_display(d_);
    d_ = nullptr;
    return false;
  }
  root_ = DefaultRootWindow(d_);
  return true;
}

void KeyboardHold::grab(SteadyTime until) {
  std::lock_guard lock(mu_);
  if (d_ == nullptr || !grabbed_.empty()) return;
  // Keys erased for a typing that ended long ago belong to no window of this one.
  (void)own_->take_slipped();
  held_.clear();
  handed_on_.clear();
  handing_on_ = false;
  typed_for_.store(0);
  until_.store(until);
  std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
  XISetMask(bits.data(), XI_KeyPress);
  XISetMask(bits.data(), XI_KeyRelease);
  int n = 0;
  XIDeviceInfo* info = XIQueryDevice(d_, XIAllDevices, &n);
  for (int i = 0; i < n; ++i) {
    if (info[i].use != XISlaveKeyboard) continue;
    if (xtest_device(info[i].name)) continue;
    XIEventMask mask{info[i].deviceid, static_cast<int>(bits.size()), bits.data()};
    // A keyboard another client holds (a window manager's switcher) stays with it.
    if (XIGrabDevice(d_, info[i].deviceid, root_, CurrentTime, None, XIGrabModeAsync, XIGrabModeAsync, False,
                     &mask) == Success) {
      grabbed_.push_back(info[i].deviceid);
    }
  }
  if (info != nullptr) XIFreeDeviceInfo(info);
  holding_.store(!grabbed_.empty());
  (void)sync_error(d_);
}

std::optional<std::vector<KeyStamp>> KeyboardHold::held_now() {
  std::lock_guard lock(mu_);
  return held_now_locked();
}

std::optional<std::vector<KeyStamp>> KeyboardHold::held_now_locked() {
  if (d_ == nullptr || grabbed_.empty() || handing_on_) return std::nullopt;
  XSync(d_, False);
  drain_locked();
  return held_;
}

void KeyboardHold::wait_keys_up(SteadyTime until) {
  std::unique_lock lock(mu_);
  if (d_ != nullptr) wait_keys_up_locked(lock, until);
}

// A key let go half-pressed would stay down for XTest's keyboard: a person's key is up again
// within a moment. The lock is let go between looks, so the hook reads the held keys meanwhile.
void KeyboardHold::wait_keys_up_locked(std::unique_lock<std::mutex>& lock, SteadyTime until) {
  for (drain_locked(); !keys_down_locked().empty() && SteadyClock::now() < until; drain_locked()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now()).count();
    pollfd p{ConnectionNumber(d_), POLLIN, 0};
    lock.unlock();
    poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 0, 50)));
    lock.lock();
  }
}

// The keys that reached the app before the hold and were erased with the trigger go first,
// then what the person typed meanwhile, in order, while the keyboards are still held: a key
// typed now is held too and goes after them, where once let go it could reach the app before
// them. The hook reads them all later.
void KeyboardHold::hand_on(SteadyTime keys_up_until) {
  std::unique_lock lock(mu_);
  if (d_ == nullptr) return;
  handing_on_ = true;
  hand_on_slipped_locked();
  hand_on_held_locked();
  for (int round = 0; round < kHandOnRounds; ++round) {
    XSync(d_, False);
    wait_keys_up_locked(lock, keys_up_until);
    if (held_.empty()) break;
    hand_on_held_locked();
  }
}

void KeyboardHold::hand_on_slipped_after() {
  std::lock_guard lock(mu_);
  if (d_ == nullptr) return;
  hand_on_slipped_locked();
  XSync(d_, False);
}

void KeyboardHold::release() {
  std::lock_guard lock(mu_);
  if (d_ == nullptr || grabbed_.empty()) return;
  for (const int id : grabbed_) XIUngrabDevice(d_, id, CurrentTime);
  grabbed_.clear();
  holding_.store(false);
  XSync(d_, False);
  drain_locked();
}

void KeyboardHold::finish() {
  std::lock_guard lock(mu_);
  if (d_ == nullptr) return;
  hand_on_held_locked();
  let_up_stray_keys_locked();
  XSync(d_, False);
}

void KeyboardHold::let_up_stray_keys() {
  std::lock_guard lock(mu_);
  if (d_ == nullptr || !grabbed_.empty()) return;
  let_up_stray_keys_locked();
  XFlush(d_);
}

// Reads what the server sent: the held keys; the rest is of no use here.
void KeyboardHold::drain_locked() {
  while (XPending(d_) > 0) {
    XEvent ev;
    XNextEvent(d_, &ev);
    if (ev.type == GenericEvent && ev.xcookie.extension == xi_opcode_ && XGetEventData(d_, &ev.xcookie)) {
      if (ev.xcookie.evtype == XI_KeyPress || ev.xcookie.evtype == XI_KeyRelease) {
        const auto* k = static_cast<const XIDeviceEvent*>(ev.xcookie.data);
        held_.push_back(
            KeyStamp{k->sourceid, static_cast<unsigned>(k->detail), ev.xcookie.evtype == XI_KeyPress, k->time});
      }
      XFreeEventData(d_, &ev.xcookie);
    }
  }
}

// The non-modifier keys pressed while held and not let up since.
std::vector<unsigned> KeyboardHold::keys_down_locked() {
  std::vector<unsigned> down;
  for (const KeyStamp& k : held_) {
    if (k.press) {
      if (!is_modifier_sym(XkbKeycodeToKeysym(d_, static_cast<KeyCode>(k.code), 0, 0))) down.push_back(k.code);
    } else {
      std::erase(down, k.code);
    }
  }
  return down;
}

// Lets up, through XTest, each key down for the core keyboard that no keyboard holds, each we
// handed on a press of that the person no longer holds, and each XTest's keyboard holds that
// the core keyboard doesn't (nobody sees it down: its release there reaches no app). A key
// another program holds through XTest is left to it.
void KeyboardHold::let_up_stray_keys_locked() {
  XSync(d_, False);
  // The keyboards are read after the core keyboard, so that a key pressed meanwhile is seen
  // held; XTest's before it too, so that its key the core keyboard doesn't hold was down there
  // before the core keyboard was read.
  const KeyBits xtest_before = xtest_keys_locked();
  KeyBits core{};
  XQueryKeymap(d_, reinterpret_cast<char*>(core.data()));
  const KeyBits person = keys_down_on_locked(false);
  const KeyBits xtest = xtest_keys_locked();
  for (unsigned code = 8; code < 256; ++code) {
    if (key_in(person, code)) continue;
    const bool handed_on = std::find(handed_on_.begin(), handed_on_.end(), code) != handed_on_.end();
    const bool unseen = key_in(xtest_before, code) && !key_in(core, code);
    const bool stray = key_in(xtest, code) ? handed_on || unseen : key_in(core, code);
    if (stray) XTestFakeKeyEvent(d_, code, False, CurrentTime);
  }
  handed_on_.clear();
}

// The keys down on XTest's keyboards (`xtest`), or on the person's.
KeyBits KeyboardHold::keys_down_on_locked(bool xtest) {
  KeyBits bits{};
  int n = 0;
  XIDeviceInfo* info = XIQueryDevice(d_, XIAllDevices, &n);
  for (int i = 0; i < n; ++i) {
    if (info[i].use != XISlaveKeyboard) continue;
    if (xtest_device(info[i].name) == xtest) add_keys_down_locked(info[i].deviceid, bits);
  }
  if (info != nullptr) XIFreeDeviceInfo(info);
  return bits;
}

// Adds the keys down on the keyboard `id` to `bits`.
void KeyboardHold::add_keys_down_locked(int id, KeyBits& bits) {
  XDevice* dev = XOpenDevice(d_, static_cast<XID>(id));
  if (dev == nullptr) return;
  if (XDeviceState* state = XQueryDeviceState(d_, dev)) {
    const auto* c = reinterpret_cast<const char*>(state->data);
    for (int i = 0; i < state->num_classes; ++i) {
      const auto* cls = reinterpret_cast<const XInputClass*>(c);
      if (cls->c_class == KeyClass) {
        const auto* keys = reinterpret_cast<const XKeyState*>(cls);
        for (std::size_t b = 0; b < bits.size(); ++b) bits[b] |= static_cast<unsigned char>(keys->keys[b]);
      }
      c += cls->length;
    }
    XFreeDeviceState(state);
  }
  XCloseDevice(d_, dev);
  (void)sync_error(d_);
}

// Sends a key's press or release through XTest; `xtest` follows XTest's keyboard. A press of a
// key still down there lets it up first, or the server could take the press as nothing.
void KeyboardHold::press_through_xtest_locked(KeyBits& xtest, unsigned code, bool press) {
  if (press && key_in(xtest, code)) XTestFakeKeyEvent(d_, code, False, CurrentTime);
  XTestFakeKeyEvent(d_, code, press ? True : False, CurrentTime);
  set_key(xtest, code, press);
}

// Puts back, as the person's, the keys that reached the app before the hold and were erased
// with the trigger: only into the window they were erased from, and only while it has the
// focus (as every key typed for it). Where the person moved to another window meanwhile they
// are dropped: they belong to the first one.
void KeyboardHold::hand_on_slipped_locked() {
  const std::vector<KeyStamp> slipped = own_->take_slipped();
  if (slipped.empty()) return;
  // The server serves no other client between the look and the keys.
  XGrabServer(d_);
  const std::uint64_t window = typed_for_.load();
  if (window != 0 && top_level(d_, focus_window(d_)) == window) {
    KeyBits xtest = xtest_keys_locked();
    KeyBits core{};
    XQueryKeymap(d_, reinterpret_cast<char*>(core.data()));
    for (const KeyStamp& k : slipped) {
      // A key let up under the hold is still down for the core keyboard, which would take its
      // press as nothing: a press and release of our own let it up first.
      if (key_in(core, k.code) && !key_in(xtest, k.code)) tap_locked(k.code, expand::Source::own);
      set_key(core, k.code, false);
      own_->posted(expand::Source::hardware);
      press_through_xtest_locked(xtest, k.code, true);
      press_through_xtest_locked(xtest, k.code, false);
    }
  }
  XUngrabServer(d_);
  // Another connection of ours may wait on the server next.
  XFlush(d_);
}

// Hands on the keys the hold took, as the person's. They go where the focus is, as they would
// have gone without the hold: the hold can't tell a key typed before a click into another
// window from one typed after it. Only the keys that slipped past the hold are known to belong
// to the window typed into (see `hand_on_slipped_locked`).
void KeyboardHold::hand_on_held_locked() {
  if (held_.empty()) return;
  KeyBits xtest = xtest_keys_locked();
  for (const KeyStamp& k : held_) {
    own_->held(k);
    if (k.press) {
      own_->posted(expand::Source::hardware);
      handed_on_.push_back(k.code);
    }
    press_through_xtest_locked(xtest, k.code, k.press);
  }
  held_.clear();
}

// Presses and releases a key through XTest, counted as `kind`.
void KeyboardHold::tap_locked(unsigned code, expand::Source kind) {
  own_->posted(kind);
  XTestFakeKeyEvent(d_, code, True, CurrentTime);
  XTestFakeKeyEvent(d_, code, False, CurrentTime);
}

}  // namespace dustpail::x11
