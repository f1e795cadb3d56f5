// Typing through XTest. A character the layout has is typed on its own key, with the modifiers
// of its level held through XTest (the person's own don't mix in while the keyboards are held):
// its meaning never changes, however late the app reads it. A character the layout lacks is typed
// on a spare key code (one the keymap leaves empty) lent its keysym, two characters a code (the
// second typed with Shift). An app reads the keymap when it gets to a key, so a lent code means
// one character until the app has read every key sent on it: the app is asked to answer a ping
// (`_NET_WM_PING`), which it does only after the keys before it, and the codes are lent to the
// next characters then. An app that takes no pings (a terminal) gets a second before a code it
// may still read means something else. The map is put back a while after the typing ends once
// the app says it read its keys; for an app that can't say so, the codes keep their meanings
// until a typing needs them.
//
// Once the person's keyboards are let go, a modifier they hold would go with every key typed:
// the typing stops at it (the expander rings the bell).
//
// While the expander types, the person's keyboards are grabbed: the keys typed meanwhile come
// here, and are handed on through XTest once the text is in, in the order they were typed. An
// app slow to read its keys doesn't keep the person's keyboard: the hold ends after a second
// whatever the typing has got to, and the keys held go on then.
// A grabbed keyboard is set apart from the core keyboard, which misses what it sends: a key let
// up under the grab, or one whose press we hand on after the person let it up, would stay down
// for the core keyboard, which takes that key's next press as nothing. Once the keyboards are
// let go, such keys are let up through XTest.
// XTest's own keyboard keeps its keys too. A press we hand on while the person still holds the
// key stays down there after the person lets it up (the core keyboard saw that release); with
// key repeat off the server takes XTest's next press of that key as nothing. So a key is let up
// on XTest's keyboard before we press it again, and one nobody else sees down is let up there.
#include "app/host/x11/focus_report.h"
#include "app/host/x11/lent_codes.h"
#include "app/host/x11/x11.h"
// Our headers come before Xlib's, whose macros (None, Bool, Status) clash with C++ names.
#include "app/host/x11/xlib.h"
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <map>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace dustpail::x11 {

namespace {

static_assert(std::is_same_v<KeySym, LentCodes::Sym> && std::is_same_v<KeyCode, LentCodes::Code>);

using SteadyClock = std::chrono::steady_clock;
using SteadyTime = SteadyClock::time_point;
// How long after the typing the spare codes mean nothing again (once the app read its keys).
constexpr auto kSettled = std::chrono::milliseconds(1000);
// How long an app may take to answer a ping, on a busy machine.
constexpr auto kPingWait = std::chrono::milliseconds(3000);
// For an app that can't be pinged: how long it gets to read the keys sent so far, before the
// keyboards are let go, and before a code it may still read is lent to another character.
constexpr auto kUnpingedPause = std::chrono::milliseconds(100);
constexpr auto kUnpingedReuse = std::chrono::milliseconds(1000);
// How long the keys held while typing may stay down before they are handed on anyway.
constexpr auto kKeysUpWait = std::chrono::milliseconds(300);
// How long the person's keyboards are held at most: then they are let go while the typing goes on.
constexpr auto kHoldLimit = std::chrono::milliseconds(1000);
// How often the keys typed while the held ones were handed on are handed on in turn before the
// keyboards are let go (a person types a key or two meanwhile).
constexpr int kHandOnRounds = 8;
// Our pings carry numbers from here on, so that their answers are known as ours.
constexpr long kPingBase = 0x5d000000;

KeySym keysym_for(char32_t c) {
  if ((c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff)) return static_cast<KeySym>(c);
  return static_cast<KeySym>(0x01000000u | c);
}

KeySym keysym_for(expand::Key k) {
  switch (k) {
    case expand::Key::backspace: return XK_BackSpace;
    case expand::Key::left: return XK_Left;
    case expand::Key::return_key: return XK_Return;
    case expand::Key::kp_enter: return XK_KP_Enter;
    default: return NoSymbol;
  }
}

bool is_modifier_sym(KeySym s) {
  return IsModifierKey(s) || s == XK_ISO_Level3_Shift || s == XK_Mode_switch || s == XK_ISO_Level5_Shift;
}

class XKeyboard final : public expand::Keyboard {
  // The typing's lock, then the connection's.
  struct Owned {
    Owned(std::mutex& typing, std::mutex& connection) : typing_(typing), connection_(connection) {}
    std::lock_guard<std::mutex> typing_;
    std::lock_guard<std::mutex> connection_;
  };

 public:
  XKeyboard(std::shared_ptr<OwnKeys> own, bool wayland, std::shared_ptr<TypingGuard> guard)
      : own_(std::move(own)), wayland_(wayland), guard_(std::move(guard)) {}

  ~XKeyboard() override {
    {
      std::lock_guard lock(mu_);
      ending_ = true;
    }
    cv_.notify_all();
    if (restorer_.joinable()) restorer_.join();
    Owned lock(mu_, xmu_);
    if (d_ != nullptr) {
      if (!grabbed_.empty()) end_hold_locked();
      restore_locked();
      close_display(d_);
    }
  }

  bool stopped_at_modifier() override {
    std::lock_guard lock(mu_);
    return stopped_at_modifier_;
  }

  bool ready() override {
    Owned lock(mu_, xmu_);
    return open_locked();
  }

  void hold() override {
    if (guard_) guard_->begin();
    Owned lock(mu_, xmu_);
    ++typings_;
    if (!open_locked() || !grabbed_.empty()) return;
    // Keys erased for a typing that ended long ago belong to no window of this one.
    (void)own_->take_slipped();
    held_.clear();
    handed_on_.clear();
    typed_for_ = 0;
    hold_until_ = SteadyClock::now() + kHoldLimit;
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
    (void)sync_error(d_);
    let_up_keys_down_before_locked();
  }

  // A key the person still holds as the hold begins (the trigger's last one, the list's accepting
  // Tab) goes up under the hold, unseen by the core keyboard: the server would repeat it into the
  // app for as long as nothing else is typed. It goes up there now; the person's own release under
  // the hold finds it up. Modifiers don't repeat, and are left as the person holds them; a key
  // another program holds through XTest is left to it. (A held keyboard's own keys can't be asked
  // of it: opening it to ask ends the hold.)
  void let_up_keys_down_before_locked() {
    if (grabbed_.empty()) return;
    KeyBits core{};
    XQueryKeymap(d_, reinterpret_cast<char*>(core.data()));
    const KeyBits xtest = xtest_keys_locked();
    for (unsigned code = 8; code < 256; ++code) {
      if (!key_in(core, code) || key_in(xtest, code)) continue;
      if (is_modifier_sym(XkbKeycodeToKeysym(d_, static_cast<KeyCode>(code), 0, 0))) continue;
      XTestFakeKeyEvent(d_, code, False, CurrentTime);
    }
    XSync(d_, False);
  }

  // The steps of letting go, each under the hold: the keys the person is pressing come up, the
  // app reads what was typed with lent codes, and the person's keys go on in order.
  void let_go() override {
    if (guard_) guard_->end();
    Owned lock(mu_, xmu_);
    ++typings_;
    if (d_ == nullptr) return;
    if (grabbed_.empty()) {
      // The hold ran out before the keys that slipped past it were erased: they go on now, after
      // the text, into the window they were erased from only.
      hand_on_slipped_locked();
      XSync(d_, False);
      return;
    }
    wait_keys_up_locked(std::min(SteadyClock::now() + kKeysUpWait, hold_until_));
    // A grabbed keyboard is set apart from the core keyboard and misses the remapped codes; its
    // next key hands the core keyboard its own map again. The app reads the keys typed with the
    // remapped codes before that. (A wait past the hold's limit lets go on its own.)
    if (any_unread_locked()) confirm_read_locked(typed_into_);
    if (!grabbed_.empty()) hand_on_and_release_locked(hold_until_);
  }

  // A key let go half-pressed would stay down for XTest's keyboard: a person's key is up again
  // within a moment. Waits until `until` at most.
  void wait_keys_up_locked(SteadyTime until) {
    for (drain_locked(); !keys_down_locked().empty() && SteadyClock::now() < until; drain_locked()) {
      wait_readable_locked(until);
    }
  }

  // The keys that reached the app before the hold and were erased with the trigger go first,
  // then what the person typed meanwhile, in order, while the keyboards are still held: a key
  // typed now is held too and goes after them, where once let go it could reach the app before
  // them. The hook reads them all later. Keys still down are waited for until `keys_up_until`.
  void hand_on_and_release_locked(SteadyTime keys_up_until) {
    hand_on_slipped_locked();
    hand_on_held_locked();
    for (int round = 0; round < kHandOnRounds; ++round) {
      XSync(d_, False);
      wait_keys_up_locked(keys_up_until);
      if (held_.empty()) break;
      hand_on_held_locked();
    }
    end_hold_locked();
  }

  // A hold that lasted its limit ends while the typing goes on (an app slow to read its keys
  // would keep the person's whole keyboard, Alt+Tab and Escape included, for as long as it
  // takes): the person's keys go on now, in order, and land where the typing has got to; what
  // is left of the text is typed unheld.
  void end_overdue_hold_locked() {
    if (grabbed_.empty() || SteadyClock::now() < hold_until_) return;
    hand_on_and_release_locked(SteadyClock::now());
  }

  // Lets the keyboards go and hands on what came between the last read and the server's letting
  // go; then lets up the keys left down that no keyboard of the person's holds. Once it returns,
  // the server has taken all of it.
  void end_hold_locked() {
    release_locked();
    lend_again_locked();
    hand_on_held_locked();
    let_up_stray_keys_locked();
    XSync(d_, False);
  }

  // The keyboards set apart under the hold missed the codes lent since it began: they are lent
  // again, so that a key of theirs, which hands the core keyboard their map, leaves the codes'
  // meanings as they are for an app still to read them.
  void lend_again_locked() { write_codes_locked(lent_.showing()); }

  // Writes what the lent codes show to the keymap (nothing, when `clear`) in one change. Each
  // change has every client read the keymap again, and a window manager reload its key bindings:
  // with one change a code, openbox fell behind a typing of characters the layout lacks and held
  // a click the person made meanwhile for most of a second, after which the page it was for never
  // got it. The change goes through the keyboard extension, which takes a range of keys: the keys
  // between the codes go back as the server has them, read and written under a server grab so
  // that no other client's change comes between. Where it can't be made so, each code is written
  // on its own through the core protocol.
  void write_codes_locked(const std::vector<KeyCode>& codes, bool clear = false) {
    if (codes.empty()) return;
    const auto levels = [&](KeyCode code) {
      return clear ? std::vector<KeySym>(static_cast<std::size_t>(per_), NoSymbol) : lent_.levels(code, per_);
    };
    XGrabServer(d_);
    if (!write_codes_xkb_locked(codes, levels)) {
      for (const KeyCode code : codes) {
        std::vector<KeySym> syms = levels(code);
        XChangeKeyboardMapping(d_, code, per_, syms.data(), 1);
      }
    }
    XUngrabServer(d_);
  }

  // The keyboard extension's way of `write_codes_locked`; false, and nothing written, where the
  // change would reach more than the keys' symbols and types.
  bool write_codes_xkb_locked(const std::vector<KeyCode>& codes,
                              const std::function<std::vector<KeySym>(KeyCode)>& levels) {
    XkbDescPtr xkb = XkbGetMap(d_, XkbAllMapComponentsMask, XkbUseCoreKbd);
    if (xkb == nullptr) return false;
    const auto [lo, hi] = std::minmax_element(codes.begin(), codes.end());
    bool ok = xkb->map != nullptr && xkb->server != nullptr && per_ > 0 && *lo >= xkb->min_key_code &&
              *hi <= xkb->max_key_code;
    XkbChangesRec changes{};
    if (ok) {
      // The conversion reads each key's row of a whole core keymap, from the first key code on,
      // the way the server converts a core change.
      const auto row = [&](KeyCode code) { return static_cast<std::size_t>(code - xkb->min_key_code) * per_; };
      std::vector<KeySym> core(row(xkb->max_key_code) + per_, NoSymbol);
      for (const KeyCode code : codes) {
        const std::vector<KeySym> syms = levels(code);
        std::copy(syms.begin(), syms.end(), core.begin() + static_cast<std::ptrdiff_t>(row(code)));
        ok = ok && XkbUpdateMapFromCore(xkb, code, 1, per_, core.data(), &changes) != 0;
      }
    }
    // Symbols only: a change of the keys' actions, behaviours or modifiers is not ours to make.
    ok = ok && (changes.map.changed & ~static_cast<unsigned>(XkbKeySymsMask)) == 0;
    if (ok) {
      // The range the conversion keeps grows downwards only: it is set here to all the codes.
      changes.map.changed = XkbKeySymsMask;
      changes.map.first_key_sym = *lo;
      changes.map.num_key_syms = static_cast<unsigned char>(*hi - *lo + 1);
      // As the core keyboard's, the change reaches the keyboards under it (XTest's among them),
      // as a core change does; the map read names the master keyboard itself.
      xkb->device_spec = XkbUseCoreKbd;
      ok = XkbChangeMap(d_, xkb, &changes.map) != 0 && sync_error(d_) == 0;
    }
    XkbFreeKeyboard(xkb, 0, True);
    return ok;
  }

  // Lets up, through XTest, each key down for the core keyboard that no keyboard holds, each we
  // handed on a press of that the person no longer holds, and each XTest's keyboard holds that
  // the core keyboard doesn't (nobody sees it down: its release there reaches no app). A key
  // another program holds through XTest is left to it.
  void let_up_stray_keys_locked() {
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

  using KeyBits = std::array<unsigned char, 32>;
  static bool key_in(const KeyBits& bits, unsigned code) { return (bits[code / 8] & (1u << (code % 8))) != 0; }
  static void set_key(KeyBits& bits, unsigned code, bool down) {
    const auto bit = static_cast<unsigned char>(1u << (code % 8));
    bits[code / 8] = static_cast<unsigned char>(down ? bits[code / 8] | bit : bits[code / 8] & ~bit);
  }

  // The keys down on XTest's keyboards (`xtest`), or on the person's.
  KeyBits keys_down_on_locked(bool xtest) {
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
  KeyBits xtest_keys_locked() { return keys_down_on_locked(true); }

  // Sends a key's press or release through XTest; `xtest` follows XTest's keyboard. A press of a
  // key still down there lets it up first, or the server could take the press as nothing.
  void press_through_xtest_locked(KeyBits& xtest, unsigned code, bool press) {
    if (press && key_in(xtest, code)) XTestFakeKeyEvent(d_, code, False, CurrentTime);
    XTestFakeKeyEvent(d_, code, press ? True : False, CurrentTime);
    set_key(xtest, code, press);
  }

  // Adds the keys down on the keyboard `id` to `bits`.
  void add_keys_down_locked(int id, KeyBits& bits) {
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

  // Puts back, as the person's, the keys that reached the app before the hold and were erased
  // with the trigger: only into the window they were erased from, and only while it has the
  // focus (as every key typed for it). Where the person moved to another window meanwhile they
  // are dropped: they belong to the first one.
  void hand_on_slipped_locked() {
    const std::vector<KeyStamp> slipped = own_->take_slipped();
    if (slipped.empty()) return;
    // The server serves no other client between the look and the keys.
    XGrabServer(d_);
    if (focused_locked(typed_for_)) {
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
  }

  // Hands on the keys the hold took, as the person's. They go where the focus is, as they would
  // have gone without the hold: the hold can't tell a key typed before a click into another
  // window from one typed after it. Only the keys that slipped past the hold are known to
  // belong to the window typed into (see `hand_on_slipped_locked`).
  void hand_on_held_locked() {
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
  void tap_locked(unsigned code, expand::Source kind) {
    own_->posted(kind);
    XTestFakeKeyEvent(d_, code, True, CurrentTime);
    XTestFakeKeyEvent(d_, code, False, CurrentTime);
  }

  // The keys the hold took until the server answers now; nothing while it holds no keyboard.
  // Needs the connection only: a typing waiting on an app lets it go meanwhile.
  std::optional<std::vector<KeyStamp>> held_now() {
    std::lock_guard lock(xmu_);
    if (d_ == nullptr || grabbed_.empty()) return std::nullopt;
    XSync(d_, False);
    drain_locked();
    return held_;
  }

  void expect_before_caret(std::u16string_view text) override {
    if (guard_) guard_->expect_before_caret(std::u16string(text));
  }

  bool press(std::uint64_t window, expand::Key key) override {
    Owned lock(mu_, xmu_);
    if (!open_locked()) return false;
    ++typings_;
    stopped_at_modifier_ = false;
    const KeyCode code = XKeysymToKeycode(d_, keysym_for(key));
    if (code == 0) return true;
    // The hold doesn't run out here: while the trigger is erased, the keys that slipped past the
    // hold are still to be erased with it and handed on before the ones held.
    const bool sent = tap_if_focused_locked(window, code);
    XFlush(d_);
    return sent;
  }

  // Types each character the layout has on its own key; a run of those it lacks goes on lent
  // codes. So do the characters of a key the core keyboard holds down (the trigger's last key,
  // still held by the person): it would take a press of that key as nothing.
  bool type(std::uint64_t window, std::u16string_view units) override {
    Owned lock(mu_, xmu_);
    if (!open_locked()) return false;
    ++typings_;
    stopped_at_modifier_ = false;
    const std::vector<KeySym> syms = keysyms_of(units);
    const std::map<KeySym, LayoutKey> layout = layout_keys_locked();
    KeyBits down{};
    XQueryKeymap(d_, reinterpret_cast<char*>(down.data()));
    const auto own_key = [&](KeySym sym) -> std::optional<LayoutKey> {
      const auto key = layout.find(sym);
      if (key == layout.end() || key_in(down, key->second.code)) return std::nullopt;
      return key->second;
    };
    bool all = true;
    for (std::size_t next = 0; all && next < syms.size();) {
      if (const auto key = own_key(syms[next])) {
        // A long text keeps the person's keyboard no longer than a slow app does.
        end_overdue_hold_locked();
        all = tap_if_focused_locked(window, key->code, key->modifiers);
        ++next;
        continue;
      }
      std::size_t end = next;
      while (end < syms.size() && !own_key(syms[end])) ++end;
      all = type_lent_locked(window, syms, next, end);
      next = end;
    }
    XFlush(d_);
    last_typed_ = SteadyClock::now();
    typed_into_ = focus_seen_;
    cv_.notify_all();
    return all;
  }

 private:
  bool open_locked() {
    if (d_ != nullptr) return true;
    if (wayland_) return false;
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
    protocols_ = XInternAtom(d_, "WM_PROTOCOLS", False);
    ping_ = XInternAtom(d_, "_NET_WM_PING", False);
    int min_code = 0, max_code = 0;
    XDisplayKeycodes(d_, &min_code, &max_code);
    KeySym* map = XGetKeyboardMapping(d_, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per_);
    for (int code = min_code; map != nullptr && code <= max_code; ++code) {
      bool empty = true;
      for (int l = 0; l < per_; ++l) {
        if (map[(code - min_code) * per_ + l] != NoSymbol) empty = false;
      }
      if (empty) lent_.add(static_cast<KeyCode>(code));
    }
    if (map != nullptr) XFree(map);
    restorer_ = std::thread([this] { restore_loop(); });
    return true;
  }

  // Presses and releases `code`, with the keys of `modifiers` held, only while `window` has the
  // focus. The server serves no other client between the look and the key, so no focus change
  // can come in between.
  bool tap_if_focused_locked(std::uint64_t window, KeyCode code, unsigned modifiers = 0) {
    if (window == 0) return false;
    // The guard asks the server on a connection of its own: the last key's server grab is let go
    // first.
    if (guard_) {
      XFlush(d_);
      if (!connection_let_go([&] { return guard_->may_go_on(window); })) return false;
    }
    typed_for_ = window;
    XGrabServer(d_);
    const bool focused = focused_locked(window);
    // Once the person's keyboards are let go, a modifier they hold would make a shortcut of the
    // key (Ctrl+C into a terminal): read for every key, and the typing stops there.
    if (focused && grabbed_.empty() && persons_modifiers_locked() != 0) {
      XUngrabServer(d_);
      stopped_at_modifier_ = true;
      return false;
    }
    if (focused) {
      std::vector<KeyCode> held;
      if ((modifiers & ShiftMask) != 0) held.push_back(shift_code_);
      if ((modifiers & level3_mask_) != 0 && level3_mask_ != 0) held.push_back(level3_code_);
      for (const KeyCode m : held) {
        own_->posted(expand::Source::own);
        XTestFakeKeyEvent(d_, m, True, CurrentTime);
      }
      own_->posted(expand::Source::own);
      XTestFakeKeyEvent(d_, code, True, CurrentTime);
      XTestFakeKeyEvent(d_, code, False, CurrentTime);
      for (auto m = held.rbegin(); m != held.rend(); ++m) XTestFakeKeyEvent(d_, *m, False, CurrentTime);
    }
    XUngrabServer(d_);
    return focused;
  }

  // The modifiers held down or latched for the core keyboard now, which every key sent through
  // XTest takes on; all of them when the state can't be read.
  unsigned persons_modifiers_locked() {
    XkbStateRec state{};
    if (XkbGetState(d_, XkbUseCoreKbd, &state) != Success) return ~0u;
    return static_cast<unsigned>(state.base_mods | state.latched_mods);
  }

  // The keysyms of a text, one a character.
  static std::vector<KeySym> keysyms_of(std::u16string_view units) {
    std::vector<KeySym> syms;
    for (std::size_t i = 0; i < units.size(); ++i) {
      char32_t c = units[i];
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size()) {
        c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
        ++i;
      }
      syms.push_back(keysym_for(c));
    }
    return syms;
  }

  // A key of the layout and the modifiers to hold for the level that types a character.
  struct LayoutKey {
    KeyCode code;
    unsigned modifiers;
  };

  // The keys of the layout and group of the moment that type each keysym, on the level with the
  // fewest modifiers to add (none, Shift, the third level's, both); the lent codes left out.
  std::map<KeySym, LayoutKey> layout_keys_locked() {
    std::map<KeySym, LayoutKey> keys;
    XkbStateRec state{};
    XkbDescPtr xkb = XkbGetMap(d_, XkbAllClientInfoMask, XkbUseCoreKbd);
    if (xkb == nullptr || XkbGetState(d_, XkbUseCoreKbd, &state) != Success) {
      if (xkb != nullptr) XkbFreeKeyboard(xkb, 0, True);
      (void)sync_error(d_);
      return keys;
    }
    shift_code_ = XKeysymToKeycode(d_, XK_Shift_L);
    level3_code_ = XKeysymToKeycode(d_, XK_ISO_Level3_Shift);
    level3_mask_ = level3_code_ != 0 ? XkbKeysymToModifiers(d_, XK_ISO_Level3_Shift) : 0;
    std::vector<unsigned> sets{0};
    if (shift_code_ != 0) sets.push_back(ShiftMask);
    if (level3_mask_ != 0) sets.push_back(level3_mask_);
    if (shift_code_ != 0 && level3_mask_ != 0) sets.push_back(ShiftMask | level3_mask_);
    for (const unsigned add : sets) {
      for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
        if (lent_.spare(static_cast<KeyCode>(code))) continue;
        unsigned used = 0;
        KeySym sym = NoSymbol;
        const unsigned mods = XkbBuildCoreState(state.mods | add, state.group);
        if (!XkbTranslateKeyCode(xkb, static_cast<KeyCode>(code), mods, &used, &sym) || sym == NoSymbol) continue;
        if (is_modifier_sym(sym)) continue;
        keys.try_emplace(sym, LayoutKey{static_cast<KeyCode>(code), add & ~static_cast<unsigned>(state.mods)});
      }
    }
    XkbFreeKeyboard(xkb, 0, True);
    return keys;
  }

  // Types `syms[first, last)`, characters the layout lacks, in rounds: the codes a round needs
  // are lent together before its keys are sent, so an app reads the keymap once per round;
  // before a round takes a code an earlier key may still be read with, the app is asked to
  // confirm it read them.
  bool type_lent_locked(std::uint64_t window, const std::vector<KeySym>& syms, std::size_t first, std::size_t last) {
    if (!lent_.any()) return false;
    for (std::size_t next = first; next < last;) {
      std::vector<LayoutKey> round = round_locked(syms, next, last);
      if (round.empty()) {
        confirm_read_locked(focus_window(d_), kUnpingedReuse);
        round = round_locked(syms, next, last);
      }
      for (const LayoutKey& key : round) {
        end_overdue_hold_locked();
        if (!tap_if_focused_locked(window, key.code, key.modifiers)) return false;
      }
      next += round.size();
    }
    return true;
  }

  // Whether the top-level window `window` has the keyboard focus; asked under a server grab. The
  // inner window with the focus is looked up once: the top-level one it is in is asked only when
  // it changed.
  bool focused_locked(std::uint64_t window) {
    if (window == 0) return false;
    const Window focus = focus_window(d_);
    if (focus != focus_seen_ || window != focus_seen_in_) {
      focus_seen_ = focus;
      focus_seen_in_ = top_level(d_, focus);
    }
    return focus_seen_in_ == window;
  }

  // The keys from `first` on that can be sent now, on codes lent to them (see LentCodes::round),
  // their meanings written to the keymap first. Each code shows two characters when Shift isn't
  // held for the core keyboard (the second typed with Shift): twice as many characters go out
  // before a code must mean another one, which an app that takes no pings can't be asked to have
  // read.
  std::vector<LayoutKey> round_locked(const std::vector<KeySym>& syms, std::size_t first, std::size_t last) {
    const bool shift_free = shift_code_ != 0 && (core_mods_locked() & ShiftMask) == 0;
    std::vector<LentCodes::Code> changed;
    const std::vector<LentCodes::Key> round = lent_.round(syms, first, last, shift_free, SteadyClock::now(), changed);
    write_codes_locked(changed);
    std::vector<LayoutKey> keys;
    for (const LentCodes::Key& key : round) {
      keys.push_back(LayoutKey{key.code, key.shifted ? static_cast<unsigned>(ShiftMask) : 0u});
    }
    return keys;
  }

  // The modifiers in effect for the core keyboard now.
  unsigned core_mods_locked() {
    XkbStateRec state{};
    if (XkbGetState(d_, XkbUseCoreKbd, &state) != Success) return ~0u;
    return state.mods;
  }

  // Waits until the app of `focus` has read every key sent so far: the answer to a ping comes
  // after them. An app that takes no pings gets a pause instead.
  void confirm_read_locked(Window focus, std::chrono::milliseconds unpinged = kUnpingedPause) {
    const Window target = ping_window_locked(focus);
    if (target == None || !ping_locked(target)) {
      XSync(d_, False);
      connection_let_go([&] { std::this_thread::sleep_for(unpinged); });
      end_overdue_hold_locked();
    }
    lent_.read();
  }

  // Whether a key sent on a remapped code may not have been read yet.
  bool any_unread_locked() const { return lent_.unread(); }

  // The top-level window of `window` that answers pings, None when none does.
  Window ping_window_locked(Window window) {
    if (window == ping_asked_) return ping_answerer_;
    ping_asked_ = window;
    ping_answerer_ = None;
    Window w = window;
    for (int depth = 0; depth < 64 && w != None && w != root_; ++depth) {
      Atom* list = nullptr;
      int n = 0;
      if (XGetWMProtocols(d_, w, &list, &n) != 0) {
        const bool pings = std::find(list, list + n, ping_) != list + n;
        XFree(list);
        if (pings) ping_answerer_ = w;
        break;
      }
      w = parent_of(d_, w);
    }
    (void)sync_error(d_);
    return ping_answerer_;
  }

  // Pings `target` and waits for its answer, which its app sends to the root window.
  bool ping_locked(Window target) {
    const long id = send_ping_locked(target);
    const auto until = SteadyClock::now() + kPingWait;
    for (drain_locked(); last_pong_ != id && SteadyClock::now() < until; drain_locked()) {
      wait_readable_locked(grabbed_.empty() ? until : std::min(until, hold_until_));
      end_overdue_hold_locked();
    }
    XSelectInput(d_, root_, NoEventMask);
    const bool answered = last_pong_ == id;
    (void)sync_error(d_);
    return answered;
  }

  // The restorer's ping of the app typed into last: its answer is waited for with both locks let
  // go between looks, so that a typing never waits on it. Whether the app answered, before a
  // typing came meanwhile; an app not known answers at once.
  bool answered_unlocked(std::unique_lock<std::mutex>& lock) {
    const Window target = ping_window_locked(typed_into_);
    if (target == None) return true;
    const std::uint64_t typings = typings_;
    const long id = send_ping_locked(target);
    const auto until = SteadyClock::now() + kPingWait;
    for (drain_locked(); last_pong_ != id && typings_ == typings && !ending_ && SteadyClock::now() < until;
         drain_locked()) {
      pollfd p{ConnectionNumber(d_), POLLIN, 0};
      xmu_.unlock();
      lock.unlock();
      poll(&p, 1, 50);
      lock.lock();
      xmu_.lock();
    }
    XSelectInput(d_, root_, NoEventMask);
    (void)sync_error(d_);
    return last_pong_ == id && typings_ == typings;
  }

  // Asks `target` to answer a ping, which its app sends to the root window; the ping's number.
  long send_ping_locked(Window target) {
    const long id = kPingBase + (++pings_ & 0xffffff);
    XSelectInput(d_, root_, SubstructureNotifyMask);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = target;
    ev.xclient.message_type = protocols_;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(ping_);
    ev.xclient.data.l[1] = id;
    ev.xclient.data.l[2] = static_cast<long>(target);
    XSendEvent(d_, target, False, NoEventMask, &ev);
    XFlush(d_);
    return id;
  }

  // Waits a moment for the server to send something, until `until` at most; the connection is
  // let go meanwhile (the hook may read what came, so the caller looks again).
  void wait_readable_locked(SteadyTime until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now()).count();
    pollfd p{ConnectionNumber(d_), POLLIN, 0};
    connection_let_go([&] { poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 0, 50))); });
  }

  // Runs `wait` (a poll, a sleep, the guard's look at an app) with the connection let go, so that
  // the hook reads the held keys meanwhile; called with it held, and back with it held.
  template <class Wait>
  std::invoke_result_t<Wait&> connection_let_go(Wait&& wait) {
    xmu_.unlock();
    struct Again {
      std::mutex& m;
      ~Again() { m.lock(); }
    } again{xmu_};
    return wait();
  }

  // Reads what the server sent: the held keys, the answers to pings; the rest is of no use here.
  void drain_locked() {
    while (XPending(d_) > 0) {
      XEvent ev;
      XNextEvent(d_, &ev);
      if (ev.type == GenericEvent && ev.xcookie.extension == xi_opcode_ && XGetEventData(d_, &ev.xcookie)) {
        if (ev.xcookie.evtype == XI_KeyPress || ev.xcookie.evtype == XI_KeyRelease) {
          const auto* k = static_cast<const XIDeviceEvent*>(ev.xcookie.data);
          held_.push_back(KeyStamp{k->sourceid, static_cast<unsigned>(k->detail), ev.xcookie.evtype == XI_KeyPress,
                                   k->time});
        }
        XFreeEventData(d_, &ev.xcookie);
      } else if (ev.type == ClientMessage && ev.xclient.message_type == protocols_ &&
                 ev.xclient.data.l[0] == static_cast<long>(ping_)) {
        last_pong_ = ev.xclient.data.l[1];
      }
    }
  }

  // The non-modifier keys pressed while held and not let up since.
  std::vector<unsigned> keys_down_locked() {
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

  // Gives the person's keyboards back, and takes what they sent until then.
  void release_locked() {
    if (grabbed_.empty()) return;
    for (const int id : grabbed_) XIUngrabDevice(d_, id, CurrentTime);
    grabbed_.clear();
    XSync(d_, False);
    drain_locked();
  }

  void restore_locked() {
    const std::vector<LentCodes::Code> codes = lent_.take_back();
    write_codes_locked(codes, true);
    if (!codes.empty()) XSync(d_, False);
    drain_locked();
  }

  void restore_loop() {
    std::unique_lock lock(mu_);
    // The connection, taken after the typing's lock and let go before every wait.
    std::unique_lock x(xmu_, std::defer_lock);
    const auto release_connection = [&] {
      if (x.owns_lock()) x.unlock();
    };
    while (!ending_) {
      if (!lent_.lent()) {
        release_connection();
        cv_.wait(lock);
        continue;
      }
      if (!x.owns_lock()) x.lock();
      // An app that can't be pinged gets longer before the codes it may still read mean nothing,
      // waited for here without keeping the next typing waiting.
      const bool pinged = typed_into_ == None || ping_window_locked(typed_into_) != None;
      const auto due = last_typed_ + kSettled + (pinged ? SteadyClock::duration{} : SteadyClock::duration{kUnpingedReuse});
      if (parked_at_ == last_typed_) {
        // An app that takes no pings can't tell that it read its keys (a stopped terminal reads
        // them whenever it goes on): the codes keep their meanings until a typing needs them.
        release_connection();
        cv_.wait(lock);
      } else if (SteadyClock::now() >= due) {
        // The app typed into last may still be reading its keys with the codes' meanings: they
        // are put back once it says it read them. One that doesn't answer keeps them as one
        // that takes no pings does. A typing meanwhile needs them as they are now.
        const std::uint64_t typings = typings_;
        const bool read = pinged && (!any_unread_locked() || answered_unlocked(lock));
        if (ending_ || typings_ != typings) continue;
        if (read) {
          restore_locked();
        } else {
          parked_at_ = last_typed_;
        }
        // A key the person held on past a hold is up by now: XTest's copy of its press goes too.
        if (grabbed_.empty()) let_up_stray_keys_locked();
      } else {
        release_connection();
        cv_.wait_until(lock, due);
      }
    }
  }

  std::shared_ptr<OwnKeys> own_;
  bool wayland_ = false;
  std::shared_ptr<TypingGuard> guard_;
  // Two locks, always taken in this order: the typing's (`mu_`: one hold, typing or letting go at
  // a time, the lent codes, the restorer) and the connection's (`xmu_`: every call on `d_` and
  // what the server tells of the hold and the pings). A typing keeps both, and lets the
  // connection go only while it waits (for an app to answer, a terminal's pause, the person's
  // keys to come up): the hook then reads the held keys at once. One connection keeps the
  // keymap's changes, the typed keys and the keys handed on in the order the server gets them.
  std::mutex mu_;
  std::mutex xmu_;
  std::condition_variable cv_;
  Display* d_ = nullptr;
  Window root_ = None;
  int xi_opcode_ = 0;
  Atom protocols_ = None;
  Atom ping_ = None;
  long pings_ = 0;
  long last_pong_ = 0;
  Window focus_seen_ = None;
  std::uint64_t focus_seen_in_ = 0;
  Window typed_into_ = None;
  // The top-level window the keys of the hold were typed for, 0 before the first.
  std::uint64_t typed_for_ = 0;
  Window ping_asked_ = None;
  Window ping_answerer_ = None;
  int per_ = 1;
  LentCodes lent_;
  // The keys that hold Shift and the third level, and the third level's modifier.
  KeyCode shift_code_ = 0;
  KeyCode level3_code_ = 0;
  unsigned level3_mask_ = 0;
  std::vector<int> grabbed_;
  std::vector<KeyStamp> held_;
  // The keys whose presses were handed on since the keyboards were held.
  std::vector<unsigned> handed_on_;
  SteadyTime last_typed_{};
  // The typing after which the codes were left lent, to an app that couldn't say it read them.
  SteadyTime parked_at_{};
  // The calls that hold, type or let go so far: the restorer's ping gives way to them.
  std::uint64_t typings_ = 0;
  // When the hold of the moment ends at the latest.
  SteadyTime hold_until_{};
  bool ending_ = false;
  // The last press or typing stopped at a modifier the person held.
  bool stopped_at_modifier_ = false;
  std::thread restorer_;
};

}  // namespace

std::shared_ptr<expand::Keyboard> make_keyboard(std::shared_ptr<OwnKeys> own, bool wayland,
                                                std::shared_ptr<Focus> focus) {
  auto guard = focus && !wayland ? std::make_shared<TypingGuard>(std::move(focus)) : nullptr;
  auto kb = std::make_shared<XKeyboard>(own, wayland, std::move(guard));
  own->read_held_with([weak = std::weak_ptr<XKeyboard>(kb)] {
    const auto k = weak.lock();
    return k ? k->held_now() : std::nullopt;
  });
  return kb;
}

}  // namespace dustpail::x11
