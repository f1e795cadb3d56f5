// The person's keyboards held while the keyboard types (keyboard.cpp tells why and how): the
// grab, the keys it takes, and handing them on through XTest once the keyboards are let go.
//
// The hold has an X connection and a lock of its own, apart from the typing's: the hook's thread
// reads the keys held (`held_now`) while a typing waits on a slow app, and must never wait on
// that typing. Its lock is held across no sleep and no wait for an app: only across requests the
// server answers at once (a wait for the person's keys to come up lets it go between looks).
//
// One typing at a time starts, ends and hands on the hold: the keyboard calls these under its own
// lock. Requests on the two connections reach the server in the order they are sent only when
// the first connection was synced before the second sends; the keyboard syncs its own before it
// asks the hold to hand keys on, and the hold syncs its own before it returns from a hand-on.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app/host/x11/x11.h"
// Our headers come before Xlib's, whose macros (None, Bool, Status) clash with C++ names.
#include "app/host/x11/xlib.h"

namespace dustpail::x11 {

using SteadyClock = std::chrono::steady_clock;
using SteadyTime = SteadyClock::time_point;

// The keys down on a keyboard, a bit a key code (as XQueryKeymap answers).
using KeyBits = std::array<unsigned char, 32>;
inline bool key_in(const KeyBits& bits, unsigned code) { return (bits[code / 8] & (1u << (code % 8))) != 0; }
inline void set_key(KeyBits& bits, unsigned code, bool down) {
  const auto bit = static_cast<unsigned char>(1u << (code % 8));
  bits[code / 8] = static_cast<unsigned char>(down ? bits[code / 8] | bit : bits[code / 8] & ~bit);
}

// Whether a keysym is a modifier's, the third and fifth levels' and the group switch among them.
bool is_modifier_sym(KeySym s);

class KeyboardHold {
 public:
  explicit KeyboardHold(std::shared_ptr<OwnKeys> own) : own_(std::move(own)) {}
  ~KeyboardHold();
  KeyboardHold(const KeyboardHold&) = delete;
  KeyboardHold& operator=(const KeyboardHold&) = delete;

  // Opens the hold's connection: false when there is no display, or it lacks XTest or XInput2.
  bool open();

  // Whether the person's keyboards are held, and until when at the latest. Changed only by the
  // typing that holds them, which may read them without the hold's lock.
  bool holding() const { return holding_.load(); }
  SteadyTime until() const { return until_.load(); }
  // The top-level window the typing of the hold types into now.
  void typing_for(std::uint64_t window) { typed_for_.store(window); }

  // Holds every keyboard of the person's that no other client holds, until `until` at the
  // latest; the keys held and slipped of an earlier hold are forgotten.
  void grab(SteadyTime until);
  // The keys the hold took until the server answers now; nothing while it holds no keyboard, or
  // once it hands them on.
  std::optional<std::vector<KeyStamp>> held_now();
  // Waits until the keys the person pressed while held are up again, until `until` at most.
  void wait_keys_up(SteadyTime until);
  // Hands on the keys that slipped past the hold and were erased, then those held, in order,
  // while the keyboards are still held; keys still down are waited for until `keys_up_until`.
  void hand_on(SteadyTime keys_up_until);
  // Hands on the keys that slipped past a hold that has ended, into the window they were erased
  // from only. Once it returns, the server has taken them.
  void hand_on_slipped_after();
  // Gives the person's keyboards back, and takes what they sent until then. Once it returns, the
  // server has let them go.
  void release();
  // After `release`: hands on what came between the last read and the letting go, then lets up
  // the keys left down that no keyboard of the person's holds. Once it returns, the server has
  // taken all of it.
  void finish();
  // Lets up the keys left down that no keyboard holds, once no keyboard is held.
  void let_up_stray_keys();

 private:
  std::optional<std::vector<KeyStamp>> held_now_locked();
  void drain_locked();
  std::vector<unsigned> keys_down_locked();
  void wait_keys_up_locked(std::unique_lock<std::mutex>& lock, SteadyTime until);
  void hand_on_slipped_locked();
  void hand_on_held_locked();
  void let_up_stray_keys_locked();
  KeyBits keys_down_on_locked(bool xtest);
  KeyBits xtest_keys_locked() { return keys_down_on_locked(true); }
  void add_keys_down_locked(int id, KeyBits& bits);
  void press_through_xtest_locked(KeyBits& xtest, unsigned code, bool press);
  void tap_locked(unsigned code, expand::Source kind);

  std::shared_ptr<OwnKeys> own_;
  std::mutex mu_;
  Display* d_ = nullptr;
  Window root_ = None;
  int xi_opcode_ = 0;
  std::atomic<bool> holding_{false};
  std::atomic<SteadyTime> until_{};
  // The top-level window the keys of the hold were typed for, 0 before the first.
  std::atomic<std::uint64_t> typed_for_{0};
  // The keyboards held, and the keys they sent since.
  std::vector<int> grabbed_;
  std::vector<KeyStamp> held_;
  // The keys whose presses were handed on since the keyboards were held.
  std::vector<unsigned> handed_on_;
  // The keys held are being handed on: the hold is as good as ended for whoever reads them.
  bool handing_on_ = false;
};

}  // namespace dustpail::x11
