// The keyboard hook thread's X11 side.
#include "app/host/x11/x11.h"
#include "core/base/text.h"
// Our headers come before Xlib's, whose macros (None, Bool, Status) clash with C++ names.
#include "app/host/x11/xlib.h"
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

namespace dustpail::x11 {

bool wayland_session(const char* wayland_display, const char* session_type) {
  return (wayland_display != nullptr && *wayland_display != '\0') ||
         (session_type != nullptr && std::string_view(session_type) == "wayland");
}

bool wayland_session() { return wayland_session(std::getenv("WAYLAND_DISPLAY"), std::getenv("XDG_SESSION_TYPE")); }

bool display_trusted(bool wayland) {
  if (wayland) return false;
  Display* d = open_display();
  if (d == nullptr) return false;
  int opcode = 0, event = 0, error = 0;
  bool ok = XQueryExtension(d, "XInputExtension", &opcode, &event, &error) != 0;
  if (ok) {
    int major = 2, minor = 2;
    ok = XIQueryVersion(d, &major, &minor) == Success && major >= 2;
  }
  if (ok) {
    int major = 0, minor = 0;
    ok = XTestQueryExtension(d, &event, &error, &major, &minor) != 0;
  }
  close_display(d);
  return ok;
}

namespace {

expand::Key key_of(KeySym sym) {
  using expand::Key;
  switch (sym) {
    case XK_Return: return Key::return_key;
    case XK_Tab:
    case XK_ISO_Left_Tab: return Key::tab;
    case XK_BackSpace: return Key::backspace;
    case XK_Escape: return Key::escape;
    case XK_KP_Enter: return Key::kp_enter;
    case XK_Home:
    case XK_KP_Home: return Key::home;
    case XK_Prior:
    case XK_KP_Prior: return Key::page_up;
    case XK_Delete:
    case XK_KP_Delete: return Key::forward_delete;
    case XK_End:
    case XK_KP_End: return Key::end;
    case XK_Next:
    case XK_KP_Next: return Key::page_down;
    case XK_Left:
    case XK_KP_Left: return Key::left;
    case XK_Right:
    case XK_KP_Right: return Key::right;
    case XK_Down:
    case XK_KP_Down: return Key::down;
    case XK_Up:
    case XK_KP_Up: return Key::up;
    default: return Key::other;
  }
}

std::uint32_t modifiers_of(unsigned state) {
  std::uint32_t m = 0;
  if ((state & ShiftMask) != 0) m |= expand::mods::shift;
  if ((state & ControlMask) != 0) m |= expand::mods::control;
  if ((state & Mod1Mask) != 0) m |= expand::mods::alt;
  if ((state & Mod4Mask) != 0) m |= expand::mods::super;
  return m;
}

// The keys of the suggestion list, grabbed while it shows.
constexpr std::array<KeySym, 6> kPopupSyms = {XK_Tab, XK_Return, XK_KP_Enter, XK_Up, XK_Down, XK_Escape};

// Whether an event is in the queue: the predicate notes it and leaves the queue as it is.
struct Sought {
  unsigned code = 0;
  Time time = 0;
  bool found = false;
};
Bool note_grabbed_press(Display*, XEvent* ev, XPointer arg) {
  auto* s = reinterpret_cast<Sought*>(arg);
  if (ev->type == KeyPress && ev->xkey.keycode == s->code && ev->xkey.time == s->time) s->found = true;
  return False;
}

// An event as the hook reads it: an XInput2 event's fields copied out of its cookie.
struct HookEvent {
  XEvent x{};
  bool xi = false;  // an XInput2 event: the fields below tell it
  int evtype = 0;
  int device = 0;
  int source = 0;
  unsigned code = 0;
  Time time = 0;
};

class XHook final : public expand::Hook, private expand::LateKeys {
 public:
  XHook(std::shared_ptr<OwnKeys> own, bool wayland, std::shared_ptr<HookState> state)
      : own_(std::move(own)),
        state_(state ? std::move(state) : std::make_shared<HookState>()),
        wayland_(wayland),
        wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~XHook() override {
    if (wake_fd_ >= 0) close(wake_fd_);
  }

  void wake() override {
    woken_.store(true);
    if (wake_fd_ >= 0) {
      const std::uint64_t one = 1;
      (void)!write(wake_fd_, &one, sizeof one);
    }
  }

  void nudge() override {
    if (wake_fd_ >= 0) {
      const std::uint64_t one = 1;
      (void)!write(wake_fd_, &one, sizeof one);
    }
  }

  void run(expand::HookSession& session) override {
    if (wayland_ || wake_fd_ < 0) return session.failed(std::string(kHookFailed));
    d_ = open_display();
    if (d_ == nullptr) return session.failed(std::string(kHookFailed));
    if (!set_up()) {
      close_display(d_);
      return session.failed(std::string(kHookFailed));
    }
    // Keys typed while no hook listened never came back to be counted.
    own_->clear();
    if (!session.ready()) {
      close_display(d_);
      return;
    }
    loop(session);
    if (grabbed_) ungrab();
    if (xkb_ != nullptr) XkbFreeKeyboard(xkb_, 0, True);
    close_display(d_);
  }

 private:
  bool set_up() {
    int event = 0, error = 0;
    if (XQueryExtension(d_, "XInputExtension", &xi_opcode_, &event, &error) == 0) return false;
    int major = 2, minor = 2;
    if (XIQueryVersion(d_, &major, &minor) != Success) return false;
    int xkb_major = XkbMajorVersion, xkb_minor = XkbMinorVersion, opcode = 0, xkb_error = 0;
    if (XkbQueryExtension(d_, &opcode, &xkb_event_, &xkb_error, &xkb_major, &xkb_minor) == 0) return false;
    XkbSelectEventDetails(d_, XkbUseCoreKbd, XkbStateNotify, XkbAllStateComponentsMask,
                          XkbModifierStateMask | XkbGroupStateMask);
    XkbSelectEvents(d_, XkbUseCoreKbd, XkbMapNotifyMask, XkbMapNotifyMask);
    XkbStateRec st{};
    if (XkbGetState(d_, XkbUseCoreKbd, &st) == Success) {
      mods_ = st.mods;
      group_ = st.group;
    }
    root_ = DefaultRootWindow(d_);
    net_active_ = XInternAtom(d_, "_NET_ACTIVE_WINDOW", False);
    XSelectInput(d_, root_, PropertyChangeMask);
    // The raw events of every device: those of each keyboard come from it even while another
    // client holds it grabbed (the keyboard port does, while it types), and tell which keyboard
    // a key came from. Each comes again from the master device, which is left out.
    std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
    XIEventMask mask{XIAllDevices, static_cast<int>(bits.size()), bits.data()};
    XISetMask(bits.data(), XI_RawKeyPress);
    XISetMask(bits.data(), XI_RawKeyRelease);
    XISetMask(bits.data(), XI_RawButtonPress);
    XISetMask(bits.data(), XI_HierarchyChanged);
    if (XISelectEvents(d_, root_, &mask, 1) != Success) return false;
    list_devices();
    for (const KeySym s : kPopupSyms) {
      if (const KeyCode c = XKeysymToKeycode(d_, s); c != 0) popup_codes_.insert(c);
    }
    return sync_error(d_) == 0;
  }

  void list_devices() {
    xtest_ids_.clear();
    slave_ids_.clear();
    int n = 0;
    XIDeviceInfo* info = XIQueryDevice(d_, XIAllDevices, &n);
    for (int i = 0; i < n; ++i) {
      if (info[i].use != XISlaveKeyboard && info[i].use != XISlavePointer) continue;
      slave_ids_.insert(info[i].deviceid);
      if (xtest_device(info[i].name)) xtest_ids_.insert(info[i].deviceid);
    }
    if (info != nullptr) XIFreeDeviceInfo(info);
  }

  void refresh_keymap() {
    if (xkb_ != nullptr) XkbFreeKeyboard(xkb_, 0, True);
    xkb_ = XkbGetMap(d_, XkbAllClientInfoMask, XkbUseCoreKbd);
    keymap_stale_ = false;
  }

  KeySym keysym(unsigned code, unsigned state) {
    if (keymap_stale_ || xkb_ == nullptr) refresh_keymap();
    if (xkb_ == nullptr) return NoSymbol;
    unsigned int used = 0;
    KeySym sym = NoSymbol;
    if (!XkbTranslateKeyCode(xkb_, static_cast<KeyCode>(code), state, &used, &sym)) return NoSymbol;
    return sym;
  }

  expand::KeyEvent make_event(unsigned code, unsigned state, bool repeat, expand::Source source) {
    expand::KeyEvent e;
    e.code = code;
    e.repeat = repeat;
    e.source = source;
    // Our own typing passes untouched: no keymap is read for it.
    if (source == expand::Source::own) return e;
    e.modifiers = modifiers_of(state);
    e.key = key_of(keysym(code, XkbBuildCoreState(0, XkbGroupForCoreState(state))));
    const KeySym typed = keysym(code, state);
    const std::uint32_t c = xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(typed));
    if (c >= 0x20 && !text::is_control(c)) text::append_utf8(e.text, c);
    set_target(e);
    return e;
  }

  // The window with the focus and its process, asked of the server at each key (once a window
  // is gone, the server may give its id to another app's window); its top-level window again
  // only when the focus moved to another inner window or another process.
  void set_target(expand::KeyEvent& e) {
    const Window focus = focus_window(d_);
    if (focus == None) return;
    const std::int64_t pid = window_pid(d_, focus);
    if (focus != last_focus_ || pid != last_pid_) {
      last_focus_ = focus;
      last_window_ = top_level(d_, focus);
      last_pid_ = pid;
    }
    e.window = last_window_;
    e.pid = last_pid_;
  }

  bool is_modifier(unsigned code) {
    const KeySym s = keysym(code, 0);
    return IsModifierKey(s) || s == XK_ISO_Level3_Shift || s == XK_Mode_switch || s == XK_ISO_Level5_Shift;
  }

  // Whether this press comes to our grab as a key event of its own. The server sent that event
  // before it answers a request sent now, unless the keyboard was frozen at the press (a client's
  // synchronous grab: a window manager's click-to-focus, or ours of an earlier list key): the
  // raw event comes at once, the key event only once the keyboard thaws. Read from its raw event
  // then, the key would do its work twice: the list would take it, and its late key event would
  // reach the app. So a press our grab holds with the modifiers down now waits for its key event.
  bool came_grabbed(unsigned code, Time time) {
    const auto held_by_us = [&](unsigned mods) {
      return std::find(grabs_.begin(), grabs_.end(), std::pair<KeyCode, unsigned>(static_cast<KeyCode>(code), mods)) !=
             grabs_.end();
    };
    if (held_by_us(mods_ & 0xff)) return true;
    XSync(d_, False);
    for (const HookEvent& ev : ahead_) {
      if (!ev.xi && ev.x.type == KeyPress && ev.x.xkey.keycode == code && ev.x.xkey.time == time) return true;
    }
    Sought sought{code, time, false};
    XEvent ev;
    (void)XCheckIfEvent(d_, &ev, note_grabbed_press, reinterpret_cast<XPointer>(&sought));
    return sought.found;
  }

  // Whether a raw event came from a device itself (each comes once more from its master).
  bool from_device(const HookEvent& raw) const {
    return raw.device == raw.source && slave_ids_.contains(raw.device);
  }

  void on_raw(expand::HookSession& session, const HookEvent& raw) {
    if (!from_device(raw)) return;
    if (raw.evtype == XI_RawButtonPress) {
      expand::KeyEvent e;
      e.kind = expand::KeyEvent::Kind::button;
      session.on_key(e);
      session.finish_key(*this);
      return;
    }
    const unsigned code = raw.code;
    const bool press = raw.evtype == XI_RawKeyPress;
    const bool xtest = xtest_ids_.contains(raw.source);
    // A key held back while we typed, or erased after it slipped past the hold, reaches the apps
    // later, through XTest: it is looked at then.
    if (!xtest && own_->was_held(KeyStamp{raw.source, code, press, raw.time})) return;
    if (!press) {
      down_.erase(code);
      grab_down_.erase(code);
      return;
    }
    state_->raw_presses.fetch_add(1);
    const bool repeat = down_.contains(code);
    down_.insert(code);
    const expand::Source source = xtest ? own_->next_posted() : expand::Source::hardware;
    if (is_modifier(code)) return;  // a flag change, not a key
    // A list key under our grab comes again as a key event of its own; one that another client
    // holds with these modifiers doesn't, and is read here.
    if (grabbed_ && popup_codes_.contains(code) && came_grabbed(code, raw.time)) {
      grabbed_source_ = source;
      return;
    }
    const unsigned state = XkbBuildCoreState(mods_, group_);
    // Only listening: the key reaches the app whatever the verdict.
    session.on_key(make_event(code, state, repeat, source));
    session.finish_key(*this);
    if (source == expand::Source::hardware) state_->keys.fetch_add(1);
  }

  void on_grabbed(expand::HookSession& session, const XKeyEvent& k) {
    // Another key pressed while an accepted list key is still held: its raw event was looked
    // at already.
    if (!popup_codes_.contains(k.keycode)) {
      XAllowEvents(d_, AsyncKeyboard, k.time);
      return;
    }
    const bool repeat = grab_down_.contains(k.keycode);
    grab_down_.insert(k.keycode);
    const expand::Source source = std::exchange(grabbed_source_, expand::Source::hardware);
    const auto verdict = session.on_key(make_event(k.keycode, k.state, repeat, source));
    if (verdict == expand::Verdict::drop) {
      // The key is swallowed. Its press started a grab of the whole keyboard that would last
      // until its release and take every key typed for it: the keyboard goes back to the app
      // before anything is typed.
      XAllowEvents(d_, AsyncKeyboard, k.time);
      XUngrabKeyboard(d_, CurrentTime);
    } else {
      XAllowEvents(d_, ReplayKeyboard, k.time);
    }
    XSync(d_, False);
    session.finish_key(*this);
    if (source == expand::Source::hardware) state_->keys.fetch_add(1);
  }

  // The modifier sets a list key is taken with: none, Shift, Caps Lock and Num Lock and their
  // mixes. Other modifiers make a chord, which goes to the app (and closes the list).
  std::vector<unsigned> list_modifier_sets() {
    unsigned num_lock = 0;
    if (XModifierKeymap* map = XGetModifierMapping(d_)) {
      const KeyCode code = XKeysymToKeycode(d_, XK_Num_Lock);
      for (int m = 0; code != 0 && m < 8; ++m) {
        for (int k = 0; k < map->max_keypermod; ++k) {
          if (map->modifiermap[m * map->max_keypermod + k] == code) num_lock = 1u << m;
        }
      }
      XFreeModifiermap(map);
    }
    std::vector<unsigned> sets;
    const unsigned parts = ShiftMask | LockMask | num_lock;
    // Every subset of `parts`.
    for (unsigned s = parts;; s = (s - 1) & parts) {
      sets.push_back(s);
      if (s == 0) break;
    }
    return sets;
  }

  // Each key with each modifier set on its own: the server refuses a grab that another client
  // (a window manager's Alt+Tab) holds, and only that one. The refused ones are read from their
  // raw events.
  void grab() {
    int refused = 0;
    (void)sync_error(d_);
    for (const unsigned mods : list_modifier_sets()) {
      for (const KeyCode c : popup_codes_) {
        XGrabKey(d_, c, mods, root_, False, GrabModeAsync, GrabModeSync);
        if (sync_error(d_) == 0) {
          grabs_.emplace_back(c, mods);
        } else {
          ++refused;
        }
      }
    }
    grabbed_ = true;
    state_->refused.store(refused);
    state_->list_keys.store(refused == 0);
  }
  void ungrab() {
    for (const auto& [code, mods] : grabs_) XUngrabKey(d_, code, mods, root_);
    grabs_.clear();
    grabbed_ = false;
    (void)sync_error(d_);
    state_->list_keys.store(false);
  }

  // The next event from the server, its XInput2 fields copied out.
  HookEvent read_event() {
    HookEvent out;
    XNextEvent(d_, &out.x);
    XGenericEventCookie& cookie = out.x.xcookie;
    if (out.x.type != GenericEvent || cookie.extension != xi_opcode_ || !XGetEventData(d_, &cookie)) return out;
    out.xi = true;
    out.evtype = cookie.evtype;
    if (cookie.evtype != XI_HierarchyChanged) {
      const auto* raw = static_cast<const XIRawEvent*>(cookie.data);
      out.device = raw->deviceid;
      out.source = raw->sourceid;
      out.code = static_cast<unsigned>(raw->detail);
      out.time = raw->time;
    }
    XFreeEventData(d_, &cookie);
    return out;
  }

  // The events read ahead first, then the server's.
  HookEvent next_event() {
    if (ahead_.empty()) return read_event();
    HookEvent out = ahead_.front();
    ahead_.pop_front();
    return out;
  }

  // The person's presses still to be looked at that came before the keyboard was held: every
  // key event the server has sent us by now came after the key being finished, and the hold
  // took those that came after it (asked of the keyboard once ours are all in). Nothing when a
  // modifier or a click came before one of them; none when no keyboard is held.
  std::optional<std::vector<expand::KeyEvent>> slipped() override {
    slips_.clear();
    read_ahead();
    // No keyboard held: the keys typed meanwhile can't be handed on later.
    const auto held = own_->held_so_far();
    if (!held) return std::vector<expand::KeyEvent>{};
    const std::vector<HookEvent> before_hold = unheld_person_events(*held);
    if (!slips_readable(before_hold)) return std::nullopt;
    return slipped_presses(before_hold);
  }

  // Reads every event the server has sent by now into the queue ahead of the loop.
  void read_ahead() {
    XSync(d_, False);
    while (XPending(d_) > 0) ahead_.push_back(read_event());
  }

  // Whether an event read ahead is a click (any pointer's, XTest's too), or a raw key event of
  // `evtype` from a keyboard of the person's.
  bool click(const HookEvent& ev) const { return ev.xi && ev.evtype == XI_RawButtonPress && from_device(ev); }
  bool persons_key(const HookEvent& ev, int evtype) const {
    return ev.xi && ev.evtype == evtype && from_device(ev) && !xtest_ids_.contains(ev.source);
  }
  static KeyStamp stamp_of(const HookEvent& ev) {
    return KeyStamp{ev.source, ev.code, ev.evtype == XI_RawKeyPress, ev.time};
  }

  // The person's clicks and key events read ahead that the keyboard's hold didn't take: those
  // that reached the app.
  std::vector<HookEvent> unheld_person_events(const std::vector<KeyStamp>& held) const {
    std::vector<HookEvent> out;
    for (const HookEvent& ev : ahead_) {
      if (click(ev)) {
        out.push_back(ev);
      } else if (persons_key(ev, XI_RawKeyPress) || persons_key(ev, XI_RawKeyRelease)) {
        if (std::find(held.begin(), held.end(), stamp_of(ev)) == held.end()) out.push_back(ev);
      }
    }
    return out;
  }

  // Whether what those keys typed is known: no click came among them (it may have moved the
  // caret away from the trigger), and no modifier went down or up before one of their presses.
  bool slips_readable(const std::vector<HookEvent>& events) {
    bool modifier_moved = false;
    for (const HookEvent& ev : events) {
      if (ev.evtype == XI_RawButtonPress) return false;
      if (is_modifier(ev.code)) {
        modifier_moved = true;
      } else if (ev.evtype == XI_RawKeyPress && modifier_moved) {
        return false;
      }
    }
    return true;
  }

  // The presses among them, as the keys they typed, noted for `hand_on`.
  std::vector<expand::KeyEvent> slipped_presses(const std::vector<HookEvent>& events) {
    const unsigned state = XkbBuildCoreState(mods_, group_);
    std::vector<expand::KeyEvent> keys;
    for (const HookEvent& ev : events) {
      if (ev.evtype != XI_RawKeyPress || is_modifier(ev.code)) continue;
      keys.push_back(make_event(ev.code, state, down_.contains(ev.code), expand::Source::hardware));
      slips_.push_back(stamp_of(ev));
    }
    return keys;
  }

  void hand_on() override {
    for (const KeyStamp& k : slips_) {
      own_->held(k);
      own_->slipped(k);
    }
    slips_.clear();
  }

  void loop(expand::HookSession& session) {
    const int xfd = ConnectionNumber(d_);
    while (!woken_.load()) {
      // The list keys are grabbed while the list shows, and while a key it swallowed is held,
      // so that its repeats are swallowed too.
      const bool want = session.popup_visible() || !grab_down_.empty();
      if (want != grabbed_) want ? grab() : ungrab();
      while (!ahead_.empty() || XPending(d_) > 0) {
        HookEvent next = next_event();
        XEvent& ev = next.x;
        if (next.xi) {
          if (next.evtype == XI_HierarchyChanged) {
            list_devices();
          } else {
            on_raw(session, next);
          }
        } else if (ev.type == xkb_event_) {
          const auto* xe = reinterpret_cast<const XkbEvent*>(&ev);
          if (xe->any.xkb_type == XkbStateNotify) {
            mods_ = xe->state.mods;
            group_ = xe->state.group;
          } else if (xe->any.xkb_type == XkbMapNotify) {
            keymap_stale_ = true;
          }
        } else if (ev.type == KeyPress) {
          on_grabbed(session, ev.xkey);
        } else if (ev.type == PropertyNotify && ev.xproperty.atom == net_active_) {
          session.focus_moved();
        } else if (ev.type == MappingNotify) {
          XRefreshKeyboardMapping(&ev.xmapping);
          keymap_stale_ = true;
        }
        if (woken_.load()) return;
      }
      // Asleep until the server sends an event, or the hook is woken or nudged (the list showed
      // or hid): nothing else changes what the loop does.
      std::array<pollfd, 2> fds{pollfd{xfd, POLLIN, 0}, pollfd{wake_fd_, POLLIN, 0}};
      if (poll(fds.data(), fds.size(), -1) > 0 && (fds[1].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        (void)!read(wake_fd_, &count, sizeof count);
      }
      state_->wakes.fetch_add(1);
    }
  }

  std::shared_ptr<OwnKeys> own_;
  std::shared_ptr<HookState> state_;
  bool wayland_ = false;
  int wake_fd_ = -1;
  std::atomic<bool> woken_{false};
  Display* d_ = nullptr;
  Window root_ = None;
  int xi_opcode_ = 0;
  int xkb_event_ = 0;
  XkbDescPtr xkb_ = nullptr;
  bool keymap_stale_ = true;
  unsigned mods_ = 0;
  int group_ = 0;
  std::set<int> xtest_ids_;
  std::set<int> slave_ids_;
  std::set<unsigned> down_;
  std::set<unsigned> grab_down_;
  std::set<unsigned> popup_codes_;
  bool grabbed_ = false;
  std::vector<std::pair<KeyCode, unsigned>> grabs_;
  // Where the list key that comes next under the grab was typed (its raw event told).
  expand::Source grabbed_source_ = expand::Source::hardware;
  // Events read ahead of the loop (while a key's typing asked which keys slipped past the hold).
  std::deque<HookEvent> ahead_;
  // The presses `slipped` told of last.
  std::vector<KeyStamp> slips_;
  Atom net_active_ = None;
  Window last_focus_ = None;
  Window last_window_ = None;
  std::int64_t last_pid_ = 0;
};

}  // namespace

std::unique_ptr<expand::Hook> make_hook(std::shared_ptr<OwnKeys> own, bool wayland, std::shared_ptr<HookState> state) {
  return std::make_unique<XHook>(std::move(own), wayland, std::move(state));
}

}  // namespace dustpail::x11
