// What every share card drawing shares: the texts that shorten and word figures, the escaping
// of data texts, the bar that stands for a hidden project name, the header with the wordmark
// and title pill, the dark base of the AI cards, the call-to-action button, the embedded
// pictures and the finished document.
//
// A card body is SVG elements appended to one text in drawing order, in a space 1200 units
// wide and 675 high. Texts name a family and, except for the regular face, a weight;
// `finish_svg` maps those pairs to the five faces the renderer holds.
//
// Pure functions; safe for concurrent use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace dustpail::card {

// The maker's site address, on every card and caption.
inline constexpr std::string_view kSite = "dustpail.app";

// ---- Text functions -------------------------------------------------------------------------

// Data text as valid UTF-8: invalid bytes replaced by U+FFFD.
std::string valid_text(std::string_view text);

// The text shortened to `n` characters (Unicode scalar values): the first n − 1 with trailing
// white space dropped, then "…"; unchanged when it is not longer than n.
std::string cut(std::string_view text, std::size_t n);

// Characters (Unicode scalar values) of a text, invalid bytes counting as replaced.
std::size_t chars(std::string_view text);

// A count made short: 999, 12.3K, 100K, 2.5M, 1B.
std::string short_number(std::uint64_t n);

// "12 am", "11 am", "noon", "1 pm", … for the hours 0 to 23.
std::string hour_word(unsigned hour);

// Minutes as a big figure and its unit: (45, "min"), (1.5, "h"), (12, "h").
std::pair<std::string, std::string> big_hours(std::uint32_t minutes);

// Sizes from here on count as gigabytes on the cards.
inline constexpr std::uint64_t kGigabyte = 1'000'000'000;

// Bytes as the cards write them: the shared human-readable size below 10 GB, whole
// gigabytes from there on ("12 GB").
std::string size_text(std::uint64_t bytes);

// A data text ready for the document: valid UTF-8, the five XML specials as entities, control
// characters (U+0000–U+001F, U+007F–U+009F) as "?".
std::string escape(std::string_view text);

// A project name as a tombstone shows it: control characters as "?" (and valid UTF-8).
std::string stone_name(std::string_view name);

// ---- Drawing pieces -------------------------------------------------------------------------

// The fonts texts are written in.
enum class Font {
  Heavy,     // Bricolage Grotesque 800
  Semi,      // Bricolage Grotesque 600
  Mono,      // JetBrains Mono regular
  MonoSemi,  // JetBrains Mono 600
  Hand,      // Caveat 600
};

// `font-family="…" [font-weight="…"]`.
std::string face(Font f);
// The same with ` font-size="…"`, the size in shortest form.
std::string font(Font f, float size);

// The rectangle that stands for a hidden name of `name_chars` characters in a text of font
// size `size` with its baseline at `baseline`; `centred` centres it on x, else x is its left
// edge.
std::string name_bar(double x, double baseline, float size, std::size_t name_chars, bool centred);

// The width of a name bar.
double name_bar_width(float size, std::size_t name_chars);

// The wordmark and the title pill; `dark` for the dark cards' colours.
std::string header_pill(bool dark, std::string_view title);

// The dark base every AI card starts with.
std::string night_base();

// The call-to-action button at the foot of the AI cards.
std::string cta(std::string_view text);

// The image element of one of the five pictures ("judge", "mourner", "coroner", "coffee",
// "foreman") as a data URI; nothing for another name.
std::string picture(std::string_view name, int x, int y, int width, int height);

// The document around a card body: face names for the family-and-weight pairs, one svg root
// of 1200 by 675 units.
std::string finish_svg(std::string_view body);

}  // namespace dustpail::card
