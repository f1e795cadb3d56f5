/*
 * Builds the small SVG pieces and figure texts that the card bodies are put together from. The
 * functions return strings that the caller appends in drawing order, so a piece added later paints
 * over an earlier one. Widths are estimated from character counts times a fixed factor, as no text
 * is measured here. Font attributes come from `face` and `font`, and `finish_svg` rewrites exactly
 * those strings at the end, so a body has to pass through it once it is complete. The encoded
 * pictures are the only state kept between calls.
 */
#include "core/activity/card_draw.h"

#include <glib.h>

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "core/activity/card_assets.h"
#include "core/activity/card_numbers.h"
#include "core/base/text.h"
#include "core/base/util.h"

namespace dustpail::card {

namespace {


}  // namespace

std::string valid_text(std::string_view text) { return text::lossy(text); }

std::size_t chars(std::string_view text) { return text::scalar_count(valid_text(text)); }

std::string cut(std::string_view text, std::size_t n) {
  const std::string valid = valid_text(text);
  if (text::scalar_count(valid) <= n) return valid;
  // Taking n - 1 characters leaves room for the ellipsis, and n = 0 is handled apart because n - 1
  // would wrap around. Trimming can make the result shorter than n: "dead side project" cut to 6
  // takes "dead ", loses the space and gives "dead…".
  std::string out(text::trim_end(n == 0 ? std::string() : text::take_scalars(valid, n - 1)));
  out += "…";
  return out;
}

std::string short_number(std::uint64_t n) {
  if (n < 1'000) return std::to_string(n);
  double v = 0;
  const char* suffix = "";
  if (n < 1'000'000) {
    v = static_cast<double>(n) / 1e3;
    suffix = "K";
  } else if (n > 999'999'999) {
    v = static_cast<double>(n) / 1e9;
    suffix = "B";
  } else {
    v = static_cast<double>(n) / 1e6;
    suffix = "M";
  }
  std::string s;
  // Three whole digits need no decimal: 152,400 gives "152K" while 12,345 gives "12.3K".
  if (v >= 100) {
    s = no_decimals(v);
  } else {
    s = one_decimal(v);
    // With a single decimal digit, ".0" can only stand at the end, so 2,000,000 becomes "2M". It
    // also tidies a value that rounds up, as 99,960 prints as "100.0" and ends as "100K".
    text::replace_all(s, ".0", "");
  }
  return s + suffix;
}

std::string hour_word(unsigned hour) {
  if (hour == 0) return "12 am";
  if (hour == 12) return "noon";
  if (hour < 12) return fmt::format("{} am", hour);
  return fmt::format("{} pm", hour - 12);
}

std::pair<std::string, std::string> big_hours(std::uint32_t minutes) {
  if (minutes < 60) return {std::to_string(minutes), "min"};
  // Below ten hours one decimal is kept, so 90 minutes give "1.5". 599 minutes round up to "10.0",
  // which `trimmed` turns into "10", matching the whole hours used from 600 on.
  if (minutes < 600) return {trimmed(static_cast<float>(minutes) / 60.0f), "h"};
  return {std::to_string(rounded(static_cast<double>(minutes) / 60.0)), "h"};
}

std::string size_text(std::uint64_t bytes) {
  if (bytes < 10'000'000'000ULL) return util::human_bytes(bytes);
  return no_decimals(static_cast<double>(bytes) / 1e9) + " GB";
}

// Works on whole characters of the repaired text, so a multi-byte character is copied intact. Line
// breaks and tabs count as control characters and turn into "?" too. Apply it once, after any
// shortening: a second pass would escape the ampersands of the entities, and a cut afterwards
// could split one.
std::string escape(std::string_view text) {
  const std::string valid = valid_text(text);
  std::string out;
  out.reserve(valid.size());
  std::size_t pos = 0;
  while (pos < valid.size()) {
    const char32_t c = text::next_scalar(valid, pos);
    switch (c) {
      case U'"': out += "&quot;"; break;
      case U'&': out += "&amp;"; break;
      case U'\'': out += "&apos;"; break;
      case U'<': out += "&lt;"; break;
      case U'>': out += "&gt;"; break;
      default:
        if (text::is_control(c)) {
          out += '?';
        } else {
          text::append_utf8(out, c);
        }
    }
  }
  return out;
}

std::string stone_name(std::string_view name) { return util::printable(valid_text(name)); }

// The family and weight pairs, their order and their single space must match the patterns in
// `finish_svg` character for character. A pair that differs stays unmapped and no longer names one
// of the loaded faces.
std::string face(Font f) {
  std::string_view family, weight;
  switch (f) {
    case Font::Heavy: family = "Bricolage Grotesque"; weight = "800"; break;
    case Font::Semi: family = "Bricolage Grotesque"; weight = "600"; break;
    case Font::Mono: family = "JetBrains Mono"; break;
    case Font::MonoSemi: family = "JetBrains Mono"; weight = "600"; break;
    case Font::Hand: family = "Caveat"; weight = "600"; break;
  }
  if (weight.empty()) return fmt::format("font-family=\"{}\"", family);
  return fmt::format("font-family=\"{}\" font-weight=\"{}\"", family, weight);
}

std::string font(Font f, float size) { return fmt::format("{} font-size=\"{}\"", face(f), shortest(size)); }

double name_bar_width(float size, std::size_t name_chars) {
  // Clamping to 4 to 12 characters hides the length of very short and very long names. At size 24,
  // 4 characters give 55.68 units, and 12 would give 167.04 but stop at the cap of 132.
  const double counted = static_cast<double>(std::clamp<std::size_t>(name_chars, 4, 12));
  return std::min(counted * size * 0.58, 132.0);
}

std::string name_bar(double x, double baseline, float size, std::size_t name_chars, bool centred) {
  const double w = name_bar_width(size, name_chars);
  const double left = centred ? x - w / 2 : x;
  // The bar reaches from 0.8 of the font size above the baseline to 0.15 below it, about where the
  // letters would be. For size 24 on baseline 402 that is 382.8 to 405.6.
  return fmt::format("<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" rx=\"3\" fill=\"#17182C\"/>", one_decimal(left),
                     one_decimal(baseline - 0.8 * size), one_decimal(w), one_decimal(0.95 * size));
}

std::string header_pill(bool dark, std::string_view title) {
  // Counts the title before escaping, so an entity takes the room of one character. "GRAVEYARD"
  // has 9, giving 140.4 units and a text centre at 302.2.
  const double w = static_cast<double>(chars(title)) * 11.6 + 36;
  return fmt::format(
      "<text x=\"64\" y=\"84\" {} letter-spacing=\"-1.2\"><tspan fill=\"{}\">Dust</tspan><tspan fill=\"{}\">Pail</tspan></text>"
      "<rect x=\"232\" y=\"56\" width=\"{}\" height=\"38\" rx=\"19\" fill=\"#D8D2FF\" stroke=\"#17182C\" stroke-width=\"2\"/>"
      "<text x=\"{}\" y=\"81\" text-anchor=\"middle\" {} letter-spacing=\"1.4\" fill=\"#17182C\">{}</text>",
      font(Font::Heavy, 34), dark ? "#B9A3FF" : "#6D28D9", dark ? "#5EDC97" : "#15803D", no_decimals(w),
      no_decimals(232 + w / 2), font(Font::MonoSemi, 17), escape(title));
}

std::string night_base() {
  return "<rect x=\"0\" y=\"0\" width=\"1200\" height=\"675\" fill=\"#15162E\"/>" + header_pill(true, "MY AI WEEK");
}

std::string cta(std::string_view text) {
  // The fixed 222 units hold the padding and the site address after the text. A text of 24
  // characters gives 543.6, written as 544, used for both the shadow and the button so that they
  // match.
  const std::string w = no_decimals(static_cast<double>(chars(text)) * 13.4 + 222);
  return fmt::format(
      "<rect x=\"69\" y=\"573\" width=\"{0}\" height=\"58\" rx=\"16\" fill=\"#FFFFFF\"/>"
      "<rect x=\"64\" y=\"568\" width=\"{0}\" height=\"58\" rx=\"16\" fill=\"#B9A3FF\" stroke=\"#FFFFFF\" stroke-width=\"3\"/>"
      "<text x=\"88\" y=\"606\" {1} fill=\"#17182C\">{2}<tspan dx=\"14\" {3}>{4}</tspan></text>",
      w, font(Font::Heavy, 24), escape(text), font(Font::MonoSemi, 22), escape(kSite));
}

namespace {

// The data URI of each compiled-in picture: a constant of the program like the pictures
// themselves, made once on first use and never changed, so it needs no lock.
const std::map<std::string, std::string, std::less<>>& picture_uris() {
  static const auto uris = [] {
    std::map<std::string, std::string, std::less<>> made;
    for (const auto& asset : assets::pictures()) {
      gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(asset.bytes.data()), asset.bytes.size());
      // The text is copied into the map before the GLib buffer is freed below.
      made.emplace(std::string(asset.name), std::string("data:image/png;base64,") + b64);
      g_free(b64);
    }
    return made;
  }();
  return uris;
}

}  // namespace

std::string picture(std::string_view name, int x, int y, int width, int height) {
  const auto& uris = picture_uris();
  const auto it = uris.find(name);
  if (it == uris.end()) return {};
  return fmt::format("<image x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" href=\"{}\"/>", x, y, width, height, it->second);
}

std::string finish_svg(std::string_view body) {
  std::string b(body);
  // A project name can't trigger these replacements, since `escape` has turned its quotes into
  // entities. Regular JetBrains Mono carries no weight and already names its face, so it needs no
  // rule.
  text::replace_all(b, R"(font-family="Bricolage Grotesque" font-weight="800")", R"(font-family="Bricolage Grotesque ExtraBold")");
  text::replace_all(b, R"(font-family="Bricolage Grotesque" font-weight="600")", R"(font-family="Bricolage Grotesque SemiBold")");
  text::replace_all(b, R"(font-family="JetBrains Mono" font-weight="600")", R"(font-family="JetBrains Mono SemiBold")");
  text::replace_all(b, R"(font-family="Caveat" font-weight="600")", R"(font-family="Caveat SemiBold")");
  return R"(<svg xmlns="http://www.w3.org/2000/svg" width="1200" height="675" viewBox="0 0 1200 675">)" + b + "</svg>";
}

}  // namespace dustpail::card
