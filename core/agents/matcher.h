// The text logic behind typing snippets anywhere: the matcher that watches typed characters
// and says when a trigger or an emoji name is complete and what replaces it, the suggestion of
// what is being typed, placeholders filled just before typing, and the ranking of snippets.
//
// A Matcher has no lock: its owner serialises calls. It never logs or keeps what was typed
// beyond its bounded buffer, and `push` allocates nothing unless it expands. The free
// functions are pure and safe for concurrent use.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/agents/snippets.h"
#include "core/base/time.h"

namespace dustpail::snippets {

// What a completed trigger or emoji name turns into.
struct Expansion {
  std::string text;     // the snippet's text (placeholders left in) and the terminator, or the emoji
  std::string trigger;  // the stored trigger, or ":name:" for an emoji name
  // Characters to delete before typing, the current one counted as typed already.
  std::uint32_t erase = 0;

  bool operator==(const Expansion&) const = default;
};

enum class SuggestionKind { Snippet, Emoji };

// "snippet", "emoji".
std::string_view to_text(SuggestionKind k);

// The partial trigger or emoji name being typed, for the suggestion popup.
struct Suggestion {
  std::string query;       // what follows the prefix or ":"
  std::uint32_t typed = 0;  // the query's characters plus one
  SuggestionKind kind = SuggestionKind::Snippet;

  bool operator==(const Suggestion&) const = default;
};

class Matcher {
 public:
  static constexpr std::size_t kBufferChars = 32;

  struct Entry {
    std::string typed;    // prefix + name
    std::string text;
    std::string trigger;  // as stored
    bool has_longer = false;  // another entry's typed form is longer and begins with this one
  };

  // A matcher over the library's snippets with a valid trigger. A prefix other than ";", "!",
  // ",", ">", "\" or "~" is taken as ";".
  static Matcher with(const Library& library, char32_t prefix, bool expand_now, bool emoji_colon,
                      std::uint8_t skin_tone);
  // `with` the library, ";", expanding at once, emoji names on, the default skin tone.
  static Matcher create(const Library& library);

  // Feeds one typed character.
  std::optional<Expansion> push(char32_t c);
  // What is being typed now; reads the buffer only.
  std::optional<Suggestion> suggest() const;
  void reset() { length_ = 0; }
  // Forgets the last typed character, as a Backspace does.
  void pop() {
    if (length_ > 0) --length_;
  }

  // The first entry whose typed form ends the buffer right after a boundary (or at its start).
  const Entry* ending(std::span<const char32_t> buffer) const;

  // Whether a trigger may start after this character (none: the start of the buffer).
  static bool boundary(char32_t prefix, std::optional<char32_t> c);

  std::span<const char32_t> buffer() const { return {buffer_.data(), length_}; }
  const std::vector<Entry>& entries() const { return entries_; }
  char32_t prefix() const { return prefix_; }

 private:
  // The typed form's characters inside `typed_`, with its last one, for the scan at each key.
  struct Probe {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    char last = 0;
  };

  void append(char32_t c);
  std::optional<Expansion> expand(const Entry& entry, std::optional<char32_t> terminator);

  std::vector<Entry> entries_;  // longest typed form first, library order among equals
  std::vector<Probe> probes_;   // one per entry
  std::string typed_;           // every typed form back to back
  std::array<char32_t, kBufferChars + 1> buffer_{};
  std::size_t length_ = 0;
  char32_t prefix_ = U';';
  bool expand_now_ = true;
  bool emoji_colon_ = true;
  std::uint8_t skin_tone_ = 0;
};

// The prefix and the name for a valid trigger, else the trigger unchanged.
std::string typed_trigger(std::string_view trigger, char32_t prefix);

// Whether an emoji name may start after this character.
bool emoji_boundary(std::optional<char32_t> c);

struct Filled {
  std::string before;  // typed before the cursor's place
  std::string after;   // typed after it

  bool operator==(const Filled&) const = default;
};

// Replaces "{clipboard}" (the first 2000 characters of the clipboard), "{date}", "{time}" and
// splits at the first "{cursor}".
Filled fill(std::string_view text, std::optional<std::string_view> clipboard, const time::LocalDate& at);

// Whether the text holds "{clipboard}".
bool uses_clipboard(std::string_view text);

// Copies of at most `limit` snippets matching the query, best first.
std::vector<Snippet> find(const Library& library, std::string_view query, std::size_t limit);

}  // namespace dustpail::snippets
