/*
 * Answers emoji lookups from one in-memory table that is parsed and indexed on first use. `build`
 * turns the stored text into lines and prepares categories, lower-case names, words, codes and a
 * sorted shortcode index, tied together by line number. The listing, the popular row, the exact
 * lookup and the search read that shared result and pass the chosen line through `toned` for the
 * skin tone. Some indexes are views into the table's own strings, so the lines must not change
 * once they are indexed.
 */
#include "core/agents/emoji.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/base/text.h"

namespace dustpail::emoji {
namespace {

// A category runs from the line whose name equals `name` exactly up to the next marker's line. If
// a name is not in the table, its lines stay in the category before.
struct Marker {
  std::string_view name;
  std::string_view category;
};

// The first line of each category, walking the table in order.
constexpr std::array<Marker, 9> kMarkers = {{
    {"grinning face", "Smileys"},
    {"waving hand", "People"},
    {"monkey face", "Animals"},
    {"grapes", "Food"},
    {"globe showing Europe-Africa", "Travel"},
    {"jack-o-lantern", "Activities"},
    {"glasses", "Objects"},
    {"ATM sign", "Symbols"},
    {"chequered flag", "Flags"},
}};

// Shown first on the emoji page, in this order.
constexpr std::array<std::string_view, 46> kPopular = {
    "\U0001F44D", "\U0001F525", "\U0001F680", "\u2705",     "\u2764\uFE0F", "\U0001F602", "\U0001F64F",
    "\U0001F389", "\U0001F440", "\U0001F480", "\U0001F62D", "\U0001F914",   "\U0001F605", "\U0001F64C",
    "\U0001F4AF", "\u2728",     "\U0001F60E", "\U0001F972", "\U0001F62C",   "\U0001F92F", "\U0001F41B",
    "\u26A1",     "\U0001F9E0", "\U0001FAA6", "\u2615",     "\U0001F4B8",   "\U0001F91D", "\U0001F44B",
    "\U0001F60D", "\U0001F979", "\U0001F60A", "\U0001F643", "\U0001F624",   "\U0001FAE1", "\U0001F44F",
    "\U0001F4AA", "\U0001F937", "\U0001F926", "\u274C",     "\u26A0\uFE0F", "\U0001F4E6", "\U0001F527",
    "\U0001F6E0\uFE0F", "\U0001F9EA", "\U0001F4C8", "\U0001F408",
};

// Popular emoji and table lines are compared without this selector, so a heart written with it
// still matches one written without.
constexpr std::string_view kVariationSelector = "\uFE0F";

// Enough to lift a popular line past the next kind of match in places: a contained shortcode goes
// from 30 to 42, above a keyword prefix at 40. A shortcode prefix reaches 92 and still stays below
// an exact name at 95.
constexpr int kPopularBonus = 12;
// Shorter keys would be found in order inside far too many shortcodes.
constexpr std::size_t kMinSubsequenceBytes = 3;

std::string_view without_trailing_vs(std::string_view s) {
  while (s.ends_with(kVariationSelector)) s.remove_suffix(kVariationSelector.size());
  return s;
}

// Empty pieces are dropped: ",a,,b" gives "a" and "b", and an empty field gives an empty list.
std::vector<std::string> split_list(std::string_view field) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= field.size()) {
    const std::size_t comma = std::min(field.find(',', start), field.size());
    if (comma > start) out.emplace_back(field.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

// The words are views into `name`, whose text must outlive them and stay in place. "t-rex: big"
// gives "t", "rex" and "big".
std::vector<std::string_view> split_words(std::string_view name) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of(" -:", start);
    if (end == std::string_view::npos) end = name.size();
    if (end > start) out.push_back(name.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string underscored(std::string_view s) {
  std::string out(s);
  std::replace(out.begin(), out.end(), ' ', '_');
  return out;
}

// The code a line shows: its first shortcode, or its name with spaces made underscores.
std::string default_code(const Emoji& e) { return e.shortcodes.empty() ? underscored(e.name) : e.shortcodes.front(); }

// The characters of `key` in order (not necessarily together) inside `s`.
bool is_subsequence(std::string_view key, std::string_view s) {
  // Taking the earliest match for each character is enough. For "tup" in "thumbs_up", `at` moves
  // on at the "t", the first "u" and the final "p", ending at 3.
  std::size_t at = 0;
  for (const char c : s) {
    if (at < key.size() && key[at] == c) ++at;
  }
  return at == key.size();
}

// The parsed table with what the lookups need prepared once.
struct Book {
  std::vector<Emoji> lines;
  std::vector<std::string_view> categories;  // per line
  std::vector<std::string> lowered_names;    // per line
  std::vector<std::vector<std::string_view>> words;  // per line, of the lowered name
  std::vector<std::string> codes;            // per line: the code `hit` shows
  std::vector<bool> popular;                 // per line
  std::vector<std::size_t> favorites;        // line of each popular emoji, in popular order
  std::vector<std::pair<std::string_view, std::size_t>> by_code;  // (shortcode, line), sorted
};

// Fields are separated by tabs: emoji, name, then shortcodes, keywords and skins as comma lists.
// Missing lists stay empty, text after a fifth field is ignored, and a line without a tab is
// skipped.
std::vector<Emoji> parse(std::string_view stored) {
  std::vector<Emoji> lines;
  std::size_t start = 0;
  while (start < stored.size()) {
    std::size_t end = stored.find('\n', start);
    if (end == std::string_view::npos) end = stored.size();
    const std::string_view line = stored.substr(start, end - start);
    start = end + 1;
    std::array<std::string_view, 5> fields{};
    std::size_t count = 0;
    std::size_t from = 0;
    while (count < fields.size()) {
      const std::size_t tab = line.find('\t', from);
      fields[count++] = line.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from);
      if (tab == std::string_view::npos) break;
      from = tab + 1;
    }
    if (count < 2) continue;
    lines.push_back(Emoji{std::string(fields[0]), std::string(fields[1]), split_list(fields[2]),
                          split_list(fields[3]), split_list(fields[4])});
  }
  return lines;
}

Book build() {
  Book b;
  b.lines = parse(stored_table());
  const std::size_t n = b.lines.size();
  b.categories.reserve(n);
  b.lowered_names.reserve(n);
  b.codes.reserve(n);
  b.popular.assign(n, false);
  // Carried from line to line until a marker changes it; lines before the first marker get the
  // first category.
  std::string_view category = kMarkers.front().category;
  for (std::size_t i = 0; i < n; ++i) {
    const Emoji& e = b.lines[i];
    for (const auto& m : kMarkers) {
      if (e.name == m.name) category = m.category;
    }
    b.categories.push_back(category);
    b.lowered_names.push_back(text::lower(e.name));
    b.codes.push_back(default_code(e));
    // One shortcode may belong to several lines; sorting the pairs puts the lowest line first,
    // which is the one `exact_lowered` finds.
    for (const auto& code : e.shortcodes) b.by_code.emplace_back(code, i);
  }
  // Words point into the lowered names, which no longer move.
  b.words.reserve(n);
  for (const auto& name : b.lowered_names) b.words.push_back(split_words(name));
  std::sort(b.by_code.begin(), b.by_code.end());
  for (const auto popular : kPopular) {
    const std::string_view want = without_trailing_vs(popular);
    bool listed = false;
    for (std::size_t i = 0; i < n; ++i) {
      if (without_trailing_vs(b.lines[i].emoji) != want) continue;
      b.popular[i] = true;
      // Each line that matches is marked popular for the search bonus, but only the first enters
      // the popular row, so no emoji shows there twice because of repeated lines.
      if (!listed) b.favorites.push_back(i);
      listed = true;
    }
  }
  // Moving the vectors out keeps their elements where they are, so the views in `words` and
  // `by_code` stay valid. A copy of a Book would hold views into the original's strings.
  return b;
}

const Book& book() {
  static const Book b = build();
  return b;
}

// Tone 1 is `skins[0]` and tone 5 is `skins[4]`. The result refers into `e` and lives only as long
// as it does.
const std::string& toned(const Emoji& e, std::uint8_t tone) {
  if (tone >= 1 && tone <= 5 && e.skins.size() == 5) return e.skins[tone - 1];
  return e.emoji;
}

}  // namespace

json::Json to_json(const Hit& h) {
  json::Json j = json::Json::object();
  j["emoji"] = h.emoji;
  j["label"] = h.label;
  j["code"] = h.code;
  json::put_if(j, "group", h.group);
  return j;
}

json::Json to_json(const std::vector<Hit>& hits) {
  json::Json list = json::Json::array();
  for (const auto& h : hits) list.push_back(to_json(h));
  return list;
}

const std::vector<Emoji>& table() { return book().lines; }

Hit hit(const Emoji& line, std::uint8_t tone, std::optional<std::string> group) {
  return Hit{toned(line, tone), line.name, default_code(line), std::move(group)};
}

std::vector<Hit> all(std::uint8_t tone) {
  const Book& b = book();
  std::vector<Hit> out;
  out.reserve(b.lines.size());
  for (std::size_t i = 0; i < b.lines.size(); ++i) {
    out.push_back(Hit{toned(b.lines[i], tone), b.lines[i].name, b.codes[i], std::string(b.categories[i])});
  }
  return out;
}

std::vector<Hit> favorites(std::uint8_t tone) {
  const Book& b = book();
  std::vector<Hit> out;
  out.reserve(b.favorites.size());
  for (const std::size_t i : b.favorites) out.push_back(Hit{toned(b.lines[i], tone), b.lines[i].name, b.codes[i], {}});
  return out;
}

// Binary search over `by_code`, which must stay sorted by shortcode. The pointer leads into the
// static book, so callers need not free or copy it; null means no such shortcode.
const std::string* exact_lowered(std::string_view name, std::uint8_t tone) {
  const Book& b = book();
  const auto it = std::lower_bound(b.by_code.begin(), b.by_code.end(), name,
                                   [](const auto& entry, std::string_view key) { return entry.first < key; });
  if (it == b.by_code.end() || it->first != name) return nullptr;
  return &toned(b.lines[it->second], tone);
}

std::optional<std::string> exact(std::string_view name, std::uint8_t tone) {
  const std::string* found = exact_lowered(text::lower(name), tone);
  if (!found) return std::nullopt;
  return *found;
}

bool is_known(std::string_view text) {
  // `parse` accepts a line with an empty emoji field, which an empty text would otherwise match.
  if (text.empty()) return false;
  for (const auto& e : table()) {
    if (e.emoji == text) return true;
    if (std::find(e.skins.begin(), e.skins.end(), text) != e.skins.end()) return true;
  }
  return false;
}

std::vector<Hit> search(std::string_view query, std::size_t limit, std::uint8_t tone, bool subsequence) {
  const std::string lowered = text::lower(text::trim(query));
  if (lowered.empty() || limit == 0) return {};
  const std::string key = underscored(lowered);
  // "thumbs up" and "thumbs_up" both give the key "thumbs_up" for shortcodes and the form "thumbs
  // up" for names.
  std::string name_form = key;
  std::replace(name_form.begin(), name_form.end(), '_', ' ');

  const Book& b = book();
  struct Scored {
    std::size_t line;
    int score;
    std::string_view code;
  };
  std::vector<Scored> scored;
  for (std::size_t i = 0; i < b.lines.size(); ++i) {
    const Emoji& e = b.lines[i];
    int score = 0;
    std::string_view code = b.codes[i];
    // Keeps the best score and reports only a strict rise, so of two shortcodes that score the
    // same the earlier one is shown.
    const auto raise = [&score](int to) {
      if (to <= score) return false;
      score = to;
      return true;
    };
    for (const auto& sc : e.shortcodes) {
      // For the key "fire", "fire" scores 100, "fire_engine" 80 and "campfire" 30. The best match
      // replaces the default code, so the user sees the shortcode they were typing.
      const int value = sc == key ? 100 : sc.starts_with(key) ? 80 : sc.find(key) != std::string::npos ? 30 : 0;
      if (value > 0 && raise(value)) code = sc;
    }
    if (b.lowered_names[i] == name_form) {
      raise(95);
    } else if (std::any_of(b.words[i].begin(), b.words[i].end(),
                           [&](std::string_view w) { return w.starts_with(key); })) {
      raise(60);
    }
    for (const auto& kw : e.keywords) {
      if (kw == key) raise(55);
      else if (kw.starts_with(key)) raise(40);
    }
    // A last resort for lines that matched nothing else; at 10, or 22 when popular, they rank
    // below the weakest direct match at 30.
    if (subsequence && score == 0 && key.size() >= kMinSubsequenceBytes && !e.shortcodes.empty() &&
        std::any_of(e.shortcodes.begin(), e.shortcodes.end(),
                    [&](const std::string& sc) { return is_subsequence(key, sc); })) {
      score = 10;
    }
    if (score == 0) continue;
    // Added only after the zero check, so being popular never brings in a line that does not
    // match.
    if (b.popular[i]) score += kPopularBonus;
    scored.push_back(Scored{i, score, code});
  }
  // Stable, so equal scores keep table order. The cut to `limit` must follow the sort, or better
  // matches further down the table would be lost.
  std::stable_sort(scored.begin(), scored.end(), [](const Scored& x, const Scored& y) { return x.score > y.score; });
  if (scored.size() > limit) scored.resize(limit);
  std::vector<Hit> out;
  out.reserve(scored.size());
  for (const auto& s : scored) {
    out.push_back(Hit{toned(b.lines[s.line], tone), b.lines[s.line].name, std::string(s.code), {}});
  }
  return out;
}

}  // namespace dustpail::emoji
