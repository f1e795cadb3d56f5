/*
 * Turns typed characters into snippet and emoji expansions. `with` keeps the snippets with a valid
 * trigger and lays out their typed forms longest first, with a flat copy of the characters for
 * quick scanning. `push` then takes one character at a time into a short sliding buffer, asks
 * `ending` whether a form closes it, and empties it on expansion, while `suggest` reads the same
 * buffer without changing it. `fill` works later on an expansion's text, since `push` leaves
 * placeholders in. `find` stands apart and ranks snippets for a search.
 */
#include "core/agents/matcher.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "core/agents/emoji.h"
#include "core/base/text.h"

namespace dustpail::snippets {
namespace {

constexpr std::u32string_view kPrefixes = U";!,>\\~";
constexpr std::size_t kMaxClipboardChars = 2000;
constexpr std::string_view kCursor = "{cursor}";


bool is_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 9 && c <= 13);
  return text::is_white_space(c);
}

// Printable ASCII that is neither a letter, a digit nor a space.
bool is_ascii_punctuation(char32_t c) {
  return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
}

bool is_name_char(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '_';
}

// "+", "-" and "_" can continue a name and ":" can close an emoji name, so none of them ends a
// trigger; nor does the prefix, which may open the next one.
bool is_terminator(char32_t c, char32_t prefix) {
  if (c == prefix || c == '+' || c == '-' || c == '_' || c == ':') return false;
  return is_space(c) || is_ascii_punctuation(c);
}


}  // namespace

std::string_view to_text(SuggestionKind k) { return k == SuggestionKind::Emoji ? "emoji" : "snippet"; }

Matcher Matcher::with(const Library& library, char32_t prefix, bool expand_now, bool emoji_colon,
                      std::uint8_t skin_tone) {
  Matcher m;
  m.prefix_ = kPrefixes.find(prefix) == std::u32string_view::npos ? U';' : prefix;
  m.expand_now_ = expand_now;
  m.emoji_colon_ = emoji_colon;
  m.skin_tone_ = skin_tone;
  for (const auto& s : library.snippets) {
    if (!command_name(s.trigger)) continue;
    m.entries_.push_back(Entry{typed_trigger(s.trigger, m.prefix_), s.text, s.trigger, false});
  }
  // `ending` returns the first hit, so the longest form wins and, between equal lengths, the
  // earlier snippet of the library.
  std::stable_sort(m.entries_.begin(), m.entries_.end(),
                   [](const Entry& a, const Entry& b) { return a.typed.size() > b.typed.size(); });

  // A typed form has a longer extension exactly when, in sorted order, the first form greater
  // than it begins with it: every such extension sorts right after the form itself.
  std::vector<std::string_view> sorted;
  // The views point into the entries' own strings, so they are taken after the sort, and no entry
  // may move while `sorted` is in use.
  sorted.reserve(m.entries_.size());
  for (const auto& e : m.entries_) sorted.push_back(e.typed);
  std::sort(sorted.begin(), sorted.end());
  for (auto& e : m.entries_) {
    // `upper_bound` also steps over duplicates. With ";fix", ";fix", ";fixall" and ";go", both
    // ";fix" entries land on ";fixall" and get the flag; ";fixall" lands on ";go" and does not.
    const auto next = std::upper_bound(sorted.begin(), sorted.end(), std::string_view(e.typed));
    e.has_longer = next != sorted.end() && next->starts_with(e.typed);
  }

  m.probes_.reserve(m.entries_.size());
  for (const auto& e : m.entries_) {
    // Probe i belongs to entry i, so both vectors must keep one order. Offsets into `typed_`,
    // unlike pointers, stay right when the Matcher is copied or moved.
    m.probes_.push_back(Probe{static_cast<std::uint32_t>(m.typed_.size()), static_cast<std::uint32_t>(e.typed.size()),
                              e.typed.back()});
    m.typed_ += e.typed;
  }
  return m;
}

Matcher Matcher::create(const Library& library) { return with(library, U';', true, true, 0); }

// With the prefix ";", a trigger may follow "(" or a space, but not a letter, another ";" or a
// ":", so "a;fix" stays plain text.
bool Matcher::boundary(char32_t prefix, std::optional<char32_t> c) {
  if (!c) return true;
  if (is_space(*c)) return true;
  return is_ascii_punctuation(*c) && *c != ':' && *c != prefix;
}

const Matcher::Entry* Matcher::ending(std::span<const char32_t> buffer) const {
  if (buffer.empty()) return nullptr;
  const char32_t last = buffer.back();
  // Typed forms are ASCII: a buffer ending in anything else ends none of them.
  if (last >= 0x80) return nullptr;
  const std::size_t n = buffer.size();
  for (std::size_t i = 0; i < probes_.size(); ++i) {
    const Probe& p = probes_[i];
    if (p.length > n || static_cast<char32_t>(static_cast<unsigned char>(p.last)) != last) continue;
    const char* typed = typed_.data() + p.offset;
    const char32_t* tail = buffer.data() + (n - p.length);
    bool same = true;
    for (std::size_t k = 0; k + 1 < p.length; ++k) {
      if (tail[k] != static_cast<unsigned char>(typed[k])) {
        same = false;
        break;
      }
    }
    if (!same) continue;
    // `tail[-1]` exists only when the buffer is longer than the form; otherwise the form opens the
    // buffer, which counts as a boundary.
    const std::optional<char32_t> before = n > p.length ? std::optional<char32_t>(tail[-1]) : std::nullopt;
    if (boundary(prefix_, before)) return &entries_[i];
  }
  return nullptr;
}

void Matcher::append(char32_t c) {
  if (length_ == buffer_.size()) {
    std::memmove(buffer_.data(), buffer_.data() + 1, (length_ - 1) * sizeof(char32_t));
    --length_;
  }
  buffer_[length_++] = c;
}

// Typed forms are ASCII, so their byte size is also the number of characters to delete. A
// terminator is deleted too and typed again after the text: ";fix" and a space give 4 + 1 = 5.
std::optional<Expansion> Matcher::expand(const Entry& entry, std::optional<char32_t> terminator) {
  length_ = 0;
  Expansion out{entry.text, entry.trigger, static_cast<std::uint32_t>(entry.typed.size())};
  if (terminator) {
    text::append_utf8(out.text, *terminator);
    ++out.erase;
  }
  return out;
}

std::optional<Expansion> Matcher::push(char32_t c) {
  // This precedes the terminator test, so a control character drops a waiting trigger instead of
  // expanding it.
  if (text::is_control(c)) {
    length_ = 0;
    return std::nullopt;
  }

  // A ":" that completes no emoji name falls through and is appended below, where it can open the
  // next one.
  if (c == ':' && emoji_colon_) {
    std::size_t colon = length_;
    while (colon > 0 && buffer_[colon - 1] != ':') --colon;
    // `colon` is one past the earlier ":", or 0 when there is none.
    if (colon > 0 && colon < length_) {
      // The closing ":" is not in the buffer yet. For " :fire" the length is 6 and `colon` is 2,
      // so the name is "fire", the lead is the space at 0, and 4 + 2 characters are erased.
      const std::span<const char32_t> name(buffer_.data() + colon, length_ - colon);
      const std::optional<char32_t> lead = colon >= 2 ? std::optional<char32_t>(buffer_[colon - 2]) : std::nullopt;
      if (std::all_of(name.begin(), name.end(), is_name_char) && emoji_boundary(lead)) {
        std::array<char, kBufferChars + 1> ascii{};
        for (std::size_t i = 0; i < name.size(); ++i) ascii[i] = static_cast<char>(name[i]);
        const std::string_view code(ascii.data(), name.size());
        if (const std::string* found = emoji::exact_lowered(code, skin_tone_)) {
          length_ = 0;
          return Expansion{*found, fmt::format(":{}:", code), static_cast<std::uint32_t>(name.size() + 2)};
        }
      }
    }
  }

  if (is_terminator(c, prefix_)) {
    const Entry* match = ending(buffer());
    // With immediate expansion, a form without a longer one fires on its last character, so here
    // only forms that had to wait count. Given ";fix" and ";fixall", ";fix" expands at the
    // following space and ";fixall" at its final "l".
    if (match && expand_now_ && !match->has_longer) match = nullptr;
    append(c);
    if (match) return expand(*match, c);
  } else {
    append(c);
    if (expand_now_) {
      const Entry* match = ending(buffer());
      if (match && !match->has_longer) return expand(*match, std::nullopt);
    }
  }

  // The spare slot let the newest character be matched beside 32 earlier ones; dropping the oldest
  // frees it for the next call.
  if (length_ > kBufferChars) {
    std::memmove(buffer_.data(), buffer_.data() + 1, kBufferChars * sizeof(char32_t));
    length_ = kBufferChars;
  }
  return std::nullopt;
}

// Looks back to the nearest ":" or prefix: ";fi" gives the query "fi" with `typed` 3. An emoji
// name needs two characters, so ":f" gives nothing yet.
std::optional<Suggestion> Matcher::suggest() const {
  std::size_t mark = length_;
  while (mark > 0 && buffer_[mark - 1] != ':' && buffer_[mark - 1] != prefix_) --mark;
  if (mark == 0) return std::nullopt;
  const char32_t found = buffer_[mark - 1];
  const std::span<const char32_t> query(buffer_.data() + mark, length_ - mark);
  const std::optional<char32_t> lead = mark >= 2 ? std::optional<char32_t>(buffer_[mark - 2]) : std::nullopt;
  if (query.empty() || !boundary(prefix_, lead) || !std::all_of(query.begin(), query.end(), is_name_char)) {
    return std::nullopt;
  }
  Suggestion s;
  s.query.reserve(query.size());
  for (const char32_t c : query) s.query += static_cast<char>(c);
  s.typed = static_cast<std::uint32_t>(query.size() + 1);
  if (found == prefix_) {
    s.kind = SuggestionKind::Snippet;
    return s;
  }
  if (!emoji_colon_ || query.size() < 2 || !emoji_boundary(lead)) return std::nullopt;
  s.kind = SuggestionKind::Emoji;
  return s;
}

std::string typed_trigger(std::string_view trigger, char32_t prefix) {
  const auto name = command_name(trigger);
  if (!name) return std::string(trigger);
  std::string out;
  text::append_utf8(out, prefix);
  out += *name;
  return out;
}

bool emoji_boundary(std::optional<char32_t> c) { return !c || is_space(*c); }

Filled fill(std::string_view text, std::optional<std::string_view> clipboard, const time::LocalDate& at) {
  std::string clip = text::take_scalars(clipboard.value_or(std::string_view()), kMaxClipboardChars);
  // Removed until none is left, so that no marker forms again where one was taken out.
  while (clip.find(kCursor) != std::string::npos) text::replace_all(clip, kCursor, "");
  std::string s(text);
  text::replace_all(s, "{clipboard}", clip);
  text::replace_all(s, "{date}", fmt::format("{:04}-{:02}-{:02}", at.year, at.month, at.day));
  text::replace_all(s, "{time}", fmt::format("{:02}:{:02}", at.hour, at.minute));
  const std::size_t cursor = s.find(kCursor);
  if (cursor == std::string::npos) return Filled{std::move(s), {}};
  std::string after = s.substr(cursor + kCursor.size());
  text::replace_all(after, kCursor, "");
  s.resize(cursor);
  return Filled{std::move(s), std::move(after)};
}

bool uses_clipboard(std::string_view text) { return text.find("{clipboard}") != std::string_view::npos; }

std::vector<Snippet> find(const Library& library, std::string_view query, std::size_t limit) {
  const std::string q = text::lower(text::trim(query));
  struct Scored {
    const Snippet* snippet;
    std::uint32_t score;
  };
  std::vector<Scored> scored;
  for (const auto& s : library.snippets) {
    std::uint32_t base = 0;
    if (q.empty()) {
      base = 1;
    } else {
      const std::string_view name = std::string_view(s.trigger).substr(
          std::min(s.trigger.find_first_not_of(";:"), s.trigger.size()));
      if (name == q) base = 100;
      else if (name.starts_with(q)) base = 80;
      else if (name.find(q) != std::string_view::npos) base = 50;
      else if (text::lower(s.text).find(q) != std::string::npos) base = 20;
    }
    if (base == 0) continue;
    // Use adds at most 10 points, less than the gap between two ranks, so it only orders snippets
    // within a rank: a name containing the query reaches 60 at 200 uses, still below the 80 of a
    // name starting with it.
    scored.push_back(Scored{&s, base + std::min<std::uint32_t>(s.uses, 200) / 20});
  }
  std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.snippet->trigger < b.snippet->trigger;
  });
  std::vector<Snippet> out;
  for (std::size_t i = 0; i < scored.size() && i < limit; ++i) out.push_back(*scored[i].snippet);
  return out;
}

}  // namespace dustpail::snippets
