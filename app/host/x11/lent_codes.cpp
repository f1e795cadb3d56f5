/*
 * Lends a pool of spare key codes to characters, each code offering one slot without Shift and one
 * with it. `round` picks or refills slots and marks them unread, `levels` turns a code's two slots
 * into its keymap row, and `read` makes filled slots replaceable again. `take_back` empties the
 * whole pool.
 */
#include "app/host/x11/lent_codes.h"

#include <algorithm>
#include <tuple>

// Xlib after our headers: its macros (None, Bool, Status) clash with C++ names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace dustpail::x11 {

// Both slots are made together because `at` relies on finding either one. Add a code only once.
void LentCodes::add(Code code) {
  for (const int level : {0, 1}) spares_.push_back(Spare{code, level, NoSymbol, {}, false});
}

bool LentCodes::spare(Code code) const {
  return std::any_of(spares_.begin(), spares_.end(), [&](const Spare& s) { return s.code == code; });
}

// The search result is used unchecked, so `code` must have been added and `level` be 0 or 1.
const LentCodes::Spare& LentCodes::at(Code code, int level) const {
  return *std::find_if(spares_.begin(), spares_.end(),
                       [&](const Spare& s) { return s.code == code && s.level == level; });
}

std::vector<LentCodes::Key> LentCodes::round(const std::vector<Sym>& syms, std::size_t first, std::size_t last,
                                             bool shift_free, Time now, std::vector<Code>& changed) {
  const auto usable = [&](const Spare& s) { return s.level == 0 || shift_free; };
  std::vector<Key> keys;
  std::vector<Spare*> taken;
  for (std::size_t i = first; i < last; ++i) {
    Spare* pick = nullptr;
    for (auto& s : spares_) {
      // A slot that already shows the character serves again even while unread, since its meaning
      // doesn't change: a doubled character gives the same key twice.
      if (s.sym == syms[i] && usable(s)) pick = &s;
    }
    if (pick == nullptr) {
      for (auto& s : spares_) {
        const bool read = s.sym == NoSymbol || !s.unread;
        if (!read || !usable(s) || std::find(taken.begin(), taken.end(), &s) != taken.end()) continue;
        // The other character of the code keeps its meaning; the two go together on one key.
        const Spare& other = at(s.code, 1 - s.level);
        // An empty first slot makes `two_levels_allowed` false, so a second slot is filled only
        // after its first.
        const bool fits = s.level == 0 ? other.sym == NoSymbol || two_levels_allowed(syms[i], other.sym)
                                       : two_levels_allowed(other.sym, syms[i]);
        if (!fits) continue;
        // Unused spares first, the first characters of codes before the second, then the one
        // used longest ago.
        const auto rank = [](const Spare& c) { return std::make_tuple(c.sym != NoSymbol, c.level, c.used); };
        // With two empty codes A and B, three different caseless characters get A, B, then A with
        // Shift.
        if (pick == nullptr || rank(s) < rank(*pick)) pick = &s;
      }
      // The result may be shorter than asked; its size tells how many characters were served.
      if (pick == nullptr) break;
      pick->sym = syms[i];
      if (std::find(changed.begin(), changed.end(), pick->code) == changed.end()) changed.push_back(pick->code);
    }
    pick->used = now;
    pick->unread = true;
    taken.push_back(pick);
    keys.push_back(Key{pick->code, pick->level == 1});
  }
  return keys;
}

std::vector<LentCodes::Sym> LentCodes::levels(Code code, int per) const {
  const Sym first = at(code, 0).sym;
  const Sym second = at(code, 1).sym;
  std::vector<Sym> syms(static_cast<std::size_t>(per), first);
  if (second != NoSymbol) {
    std::fill(syms.begin(), syms.end(), NoSymbol);
    // With six levels and both slots filled, the row is first, second, first, second, then two
    // empty.
    for (int column = 0; column < std::min(per, 4); ++column) {
      syms[static_cast<std::size_t>(column)] = column % 2 == 0 ? first : second;
    }
  }
  return syms;
}

void LentCodes::read() {
  // The characters stay, so they can be typed again without a keymap change.
  for (auto& s : spares_) s.unread = false;
}

bool LentCodes::unread() const {
  return std::any_of(spares_.begin(), spares_.end(), [](const Spare& s) { return s.unread; });
}

bool LentCodes::lent() const {
  return std::any_of(spares_.begin(), spares_.end(), [](const Spare& s) { return s.sym != NoSymbol; });
}

std::vector<LentCodes::Code> LentCodes::showing() const {
  std::vector<Code> codes;
  for (const Spare& s : spares_) {
    if (s.level == 0 && s.sym != NoSymbol) codes.push_back(s.code);
  }
  return codes;
}

std::vector<LentCodes::Code> LentCodes::take_back() {
  std::vector<Code> codes;
  for (const Spare& s : spares_) {
    // Codes are collected before the slots are cleared below, which would hide them.
    if (s.level == 0 && (s.sym != NoSymbol || at(s.code, 1).sym != NoSymbol)) codes.push_back(s.code);
  }
  for (auto& s : spares_) {
    s.sym = NoSymbol;
    s.unread = false;
  }
  return codes;
}

bool LentCodes::two_levels_allowed(Sym first, Sym second) {
  if (first == NoSymbol || second == NoSymbol) return first != NoSymbol;
  KeySym lower = NoSymbol, upper = NoSymbol;
  XConvertCase(first, &lower, &upper);
  const bool first_lower = lower == first && upper != first;
  XConvertCase(second, &lower, &upper);
  const bool second_upper = upper == second && lower != second;
  // 'a' with 'A' is refused, as is a character with itself; 'a' with 'b' and 'A' with 'a' pass.
  return first != second && !(first_lower && second_upper);
}

}  // namespace dustpail::x11
