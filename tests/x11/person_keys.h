// The keys on a person's keyboard, for the tests that type as a person does.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <map>
#include <string_view>

// The key code a person presses for `sym`: one of the keyboard's own keys, as this process first
// read the keymap. Not XKeysymToKeycode's answer of the moment: while DustPail types, it lends a
// character to the keyboard's spare codes (which mean nothing) for a second. The lowest code that
// means `sym` may then be a spare one, which means nothing again before a press sent on it
// reaches the server: the key is lost, or its release goes to another code than its press.
// A person's keys never move. Every connection a test makes reads the keymap when it opens
// (`read_person_keys`), before the program under test types anything.
inline const std::map<KeySym, KeyCode>& read_person_keys(Display* d) {
  static const std::map<KeySym, KeyCode> keys = [d] {
    std::map<KeySym, KeyCode> found;
    int min_code = 0, max_code = 0, per = 0;
    XDisplayKeycodes(d, &min_code, &max_code);
    KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per);
    if (map == nullptr) return found;
    // As XKeysymToKeycode answers on the keyboard's own layout: the first level that has the
    // symbol, and on it the lowest code.
    for (int level = 0; level < per; ++level) {
      for (int code = min_code; code <= max_code; ++code) {
        const KeySym sym = map[(code - min_code) * per + level];
        if (sym != NoSymbol) found.emplace(sym, static_cast<KeyCode>(code));
      }
    }
    XFree(map);
    return found;
  }();
  return keys;
}

inline KeyCode person_key(Display* d, KeySym sym) {
  const auto& keys = read_person_keys(d);
  const auto it = keys.find(sym);
  return it == keys.end() ? KeyCode{0} : it->second;
}

// The id of the server's keyboard device named `name` ("Xvfb keyboard", the one a person types
// on; "Virtual core XTEST keyboard", the one XTest presses on), or -1 when it has none.
inline int keyboard_device(Display* d, std::string_view name) {
  int id = -1, n = 0;
  XIDeviceInfo* info = XIQueryDevice(d, XIAllDevices, &n);
  for (int i = 0; i < n && id < 0; ++i) {
    if (info[i].use == XISlaveKeyboard && name == info[i].name) id = info[i].deviceid;
  }
  if (info != nullptr) XIFreeDeviceInfo(info);
  return id;
}
