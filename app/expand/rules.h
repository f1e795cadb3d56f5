// The expander's pure rules: what is typed for a text, in which pieces, how many caret steps
// it takes, which apps are never watched, and when the clipboard is left unread. Safe for
// concurrent use.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/expand/ports.h"

namespace dustpail::expand {

inline constexpr std::size_t kChunkUnits = 20;
inline constexpr std::size_t kMaxLeftPresses = 4000;
inline constexpr std::size_t kClipboardChars = 2000;
inline constexpr std::size_t kClipboardMaxUnits = 200000;

// The text as UTF-16 units to type: CR LF becomes one space; every other control character,
// U+2028 and U+2029 become a space, so no key ever carries a Return or a Tab.
std::u16string typeable(std::string_view utf8);

// The units in pieces of at most 20, a piece never ending on the first half of a surrogate pair
// unless the text ends there.
std::vector<std::u16string_view> chunks(std::u16string_view units);

// The number of extended grapheme clusters (caret steps) of the text.
std::size_t visible_len(std::u16string_view units);

// Whether an app with this executable is never watched or typed into: a remote-desktop or
// virtual-machine app, or one of the person's skip list. An entry names the app's bundle, its
// executable's file name, or one of the names its window goes by (`window_names`: on X11 its
// WM_CLASS, "XTerm" and "xterm"), in any case.
bool denied_path(std::string_view exe_path, const std::vector<std::string>& skip_apps,
                 const std::vector<std::string>& window_names = {});

// The clipboard's text as the expander may use it: nothing when its owner marked it a
// password manager's, concealed, transient or generated entry, or when it is too long.
std::optional<std::string> read_pasteboard(Pasteboard& pasteboard);
// Whether the types mark the entry as one not to read.
bool concealed(const std::vector<std::string>& types);

}  // namespace dustpail::expand
