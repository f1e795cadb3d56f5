// Typing through XTest. A character is typed on a spare key code (one the keymap leaves
// empty) remapped to its keysym at every level, so no modifier is needed; the map is put back
// a while after the typing ends, once the apps have read the key.
#include "app/host/x11/x11.h"
// Our headers come before Xlib's, whose macros (None, Bool, Status) clash with C++ names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <thread>
#include <vector>

namespace dustpail::x11 {

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;
// An app reads a changed keymap when it gets to the key, which on a busy machine can be well
// after the key was sent: a code keeps its character this long before it means another one or
// nothing again.
constexpr auto kRestoreAfter = std::chrono::milliseconds(1000);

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

class XKeyboard final : public expand::Keyboard {
 public:
  XKeyboard(std::shared_ptr<OwnKeys> own, bool wayland) : own_(std::move(own)), wayland_(wayland) {}

  ~XKeyboard() override {
    {
      std::lock_guard lock(mu_);
      ending_ = true;
    }
    cv_.notify_all();
    if (restorer_.joinable()) restorer_.join();
    std::lock_guard lock(mu_);
    if (d_ != nullptr) {
      restore_locked();
      XCloseDisplay(d_);
    }
  }

  bool ready() override {
    std::lock_guard lock(mu_);
    return open_locked();
  }

  void press(expand::Key key) override {
    std::lock_guard lock(mu_);
    if (!open_locked()) return;
    const KeyCode code = XKeysymToKeycode(d_, keysym_for(key));
    if (code == 0) return;
    tap_locked(code);
    XFlush(d_);
  }

  void type(std::u16string_view units) override {
    std::lock_guard lock(mu_);
    if (!open_locked() || spare_.empty()) return;
    for (std::size_t i = 0; i < units.size(); ++i) {
      char32_t c = units[i];
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size()) {
        c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
        ++i;
      }
      tap_locked(code_for_locked(keysym_for(c)));
    }
    XSync(d_, False);
    last_typed_ = std::chrono::steady_clock::now();
    cv_.notify_all();
  }

 private:
  bool open_locked() {
    if (d_ != nullptr) return true;
    if (wayland_) return false;
    d_ = XOpenDisplay(nullptr);
    if (d_ == nullptr) return false;
    int event = 0, error = 0, major = 0, minor = 0;
    if (XTestQueryExtension(d_, &event, &error, &major, &minor) == 0) {
      XCloseDisplay(d_);
      d_ = nullptr;
      return false;
    }
    int min_code = 0, max_code = 0;
    XDisplayKeycodes(d_, &min_code, &max_code);
    KeySym* map = XGetKeyboardMapping(d_, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per_);
    for (int code = min_code; map != nullptr && code <= max_code; ++code) {
      bool empty = true;
      for (int l = 0; l < per_; ++l) {
        if (map[(code - min_code) * per_ + l] != NoSymbol) empty = false;
      }
      if (empty) spare_.push_back(Spare{static_cast<KeyCode>(code), NoSymbol, {}});
    }
    if (map != nullptr) XFree(map);
    restorer_ = std::thread([this] { restore_loop(); });
    return true;
  }

  void tap_locked(KeyCode code) {
    own_->pending.fetch_add(1);
    XTestFakeKeyEvent(d_, code, True, CurrentTime);
    XTestFakeKeyEvent(d_, code, False, CurrentTime);
  }

  // A spare code showing `sym`: one that shows it already, else the longest unused one, waiting
  // until its last key is old enough to be read with its old meaning.
  KeyCode code_for_locked(KeySym sym) {
    const auto now = std::chrono::steady_clock::now();
    Spare* oldest = nullptr;
    for (auto& s : spare_) {
      if (s.sym == sym) {
        s.used = now;
        return s.code;
      }
      if (oldest == nullptr || s.used < oldest->used) oldest = &s;
    }
    if (oldest->sym != NoSymbol) {
      XSync(d_, False);
      const auto ready_at = oldest->used + kRestoreAfter;
      if (ready_at > now) std::this_thread::sleep_until(ready_at);
    }
    std::vector<KeySym> syms(static_cast<std::size_t>(per_), sym);
    XChangeKeyboardMapping(d_, oldest->code, per_, syms.data(), 1);
    XSync(d_, False);
    oldest->sym = sym;
    oldest->used = std::chrono::steady_clock::now();
    return oldest->code;
  }

  void restore_locked() {
    std::vector<KeySym> none(static_cast<std::size_t>(per_), NoSymbol);
    bool changed = false;
    for (auto& s : spare_) {
      if (s.sym == NoSymbol) continue;
      XChangeKeyboardMapping(d_, s.code, per_, none.data(), 1);
      s.sym = NoSymbol;
      changed = true;
    }
    if (changed) XSync(d_, False);
  }

  void restore_loop() {
    std::unique_lock lock(mu_);
    while (!ending_) {
      const bool dirty = std::any_of(spare_.begin(), spare_.end(), [](const Spare& s) { return s.sym != NoSymbol; });
      if (!dirty) {
        cv_.wait(lock);
        continue;
      }
      const auto due = last_typed_ + kRestoreAfter;
      if (std::chrono::steady_clock::now() >= due) {
        restore_locked();
      } else {
        cv_.wait_until(lock, due);
      }
    }
  }

  struct Spare {
    KeyCode code;
    KeySym sym;
    SteadyTime used;
  };

  std::shared_ptr<OwnKeys> own_;
  bool wayland_ = false;
  std::mutex mu_;
  std::condition_variable cv_;
  Display* d_ = nullptr;
  int per_ = 1;
  std::vector<Spare> spare_;
  SteadyTime last_typed_{};
  bool ending_ = false;
  std::thread restorer_;
};

}  // namespace

std::shared_ptr<expand::Keyboard> make_keyboard(std::shared_ptr<OwnKeys> own, bool wayland) {
  return std::make_shared<XKeyboard>(std::move(own), wayland);
}

}  // namespace dustpail::x11
