// The emoji table and its lookups: the full listing by category, the popular row, exact
// shortcodes for the text expander, the check before the picker types an emoji, and search.
//
// The table is built once from text generated at build time out of Unicode's emoji data, on
// the first call of any function here; concurrent first callers build it once and all see the
// finished table. Afterwards it is only read, so every function is safe for concurrent use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"

namespace dustpail::emoji {

// One line of the table.
struct Emoji {
  std::string emoji;  // as typed, without a skin-tone modifier
  std::string name;
  std::vector<std::string> shortcodes;
  std::vector<std::string> keywords;
  std::vector<std::string> skins;  // five variants, light to dark, or none
};

struct Hit {
  std::string emoji;  // with the skin tone applied
  std::string label;
  std::string code;
  std::optional<std::string> group;  // the category, in the full listing only

  bool operator==(const Hit&) const = default;
};

// `group` is left out when absent.
json::Json to_json(const Hit& h);
json::Json to_json(const std::vector<Hit>& hits);

// The table's lines in order.
const std::vector<Emoji>& table();

// Skin tone 1 to 5 picks that variant when the line has five; anything else the base emoji.
// The code is the first shortcode, or the name with spaces made underscores.
Hit hit(const Emoji& line, std::uint8_t tone, std::optional<std::string> group = std::nullopt);

// Every line with its category.
std::vector<Hit> all(std::uint8_t tone);

// The popular emoji in their order, in the table's form.
std::vector<Hit> favorites(std::uint8_t tone);

// The emoji whose shortcode is the name (lower-cased), with the tone applied.
std::optional<std::string> exact(std::string_view name, std::uint8_t tone);

// The same for a name that is already lower case; gives the table's own text, no copy.
const std::string* exact_lowered(std::string_view name, std::uint8_t tone);

// True when the text is exactly an emoji of the table or one of its skin variants.
bool is_known(std::string_view text);

// At most `limit` hits for the query, best first.
std::vector<Hit> search(std::string_view query, std::size_t limit, std::uint8_t tone, bool subsequence);

// The table text generated at build time.
std::string_view stored_table();

}  // namespace dustpail::emoji
