// The key codes the keymap leaves empty, lent to characters the layout lacks: two characters a
// code, the second typed with Shift. A code lent to a character keeps it while an app may still
// read a key sent on it; the keyboard says when the app has read them all (`read`), and puts the
// keymap back when the codes are taken back. No lock of its own: the keyboard's typing owns it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace dustpail::x11 {

class LentCodes {
 public:
  using Code = std::uint8_t;
  // An X keysym; 0 is none.
  using Sym = unsigned long;
  using Time = std::chrono::steady_clock::time_point;

  // A key to send for a character: its code, and whether Shift goes with it.
  struct Key {
    Code code;
    bool shifted;
    bool operator==(const Key&) const = default;
  };

  // A code the keymap leaves empty on every level.
  void add(Code code);
  // Whether there is any code to lend.
  bool any() const { return !spares_.empty(); }
  // Whether `code` is one of them.
  bool spare(Code code) const;

  // The keys for `syms[first, last)` that can be sent now, in order: a code that shows the
  // character already, else one whose keys have all been read and that no key before it in this
  // round needs. Stops at the first character no code is left for. The codes lent anew are added
  // to `changed` (once each), to be written to the keymap before the keys go. A second character
  // of a code is lent only while `shift_free` (Shift isn't held for the core keyboard).
  std::vector<Key> round(const std::vector<Sym>& syms, std::size_t first, std::size_t last, bool shift_free,
                         Time now, std::vector<Code>& changed);

  // What `code` shows on each of a keymap's `per` levels: its first character on all of them
  // while the second is unused (no modifier the person holds changes it), else the first without
  // Shift and the second with it, in both groups.
  std::vector<Sym> levels(Code code, int per) const;

  // The app has read every key sent so far.
  void read();
  // Whether a key sent on a lent code may not have been read yet.
  bool unread() const;
  // Whether any code shows a character.
  bool lent() const;
  // The codes that show a character.
  std::vector<Code> showing() const;
  // Takes every code back; those that showed a character, to be emptied in the keymap.
  std::vector<Code> take_back();

  // Whether a code may show `first` without Shift and `second` with it: the server gives such a
  // key two levels that Shift alone chooses between, unless the first is a lowercase letter and
  // the second an uppercase one (a key that Caps Lock works on too).
  static bool two_levels_allowed(Sym first, Sym second);

 private:
  struct Spare {
    Code code;
    int level;
    Sym sym;
    Time used;
    bool unread;  // sent since the app last confirmed it read its keys
  };
  const Spare& at(Code code, int level) const;

  std::vector<Spare> spares_;
};

}  // namespace dustpail::x11
