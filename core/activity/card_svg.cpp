/*
 * Lays out the cards as SVG text, from project data, an AI week or a weekly summary. Each public
 * drawing function builds a body by appending elements from back to front and passes it through
 * `finish_svg`. Positions are fixed in the 1200 by 675 space, so texts of varying length are cut,
 * set smaller or given a box sized from their character count. Project names and causes go through
 * `escape` after shortening, and with `hide_names` bars take the place of names. `dug_up` picks
 * the wording for both the graveyard and the certificate, so the two agree.
 */
#include "core/activity/card_svg.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "core/activity/card_draw.h"
#include "core/activity/card_numbers.h"
#include "core/activity/names.h"
#include "core/base/plural.h"
#include "core/base/text.h"
#include "core/platform/words.h"

namespace dustpail::card {

namespace {

std::string dead_title(std::uint64_t dead) {
  return dead == 1 ? std::string("1 dead side project") : fmt::format("{} dead side projects", dead);
}

// ---- Graveyard --------------------------------------------------------------------------------

std::string stars() {
  // The sky comes from a small generator with a fixed seed, so the same stars appear on every
  // graveyard card. The multiplication is meant to wrap at 32 bits, which unsigned arithmetic
  // defines.
  std::string out;
  std::uint32_t s = 7;
  auto next = [&s] { s = s * 1103515245u + 12345u; };
  for (int i = 0; i < 46; ++i) {
    next();
    // The shift drops the low bits, which repeat after very few steps in a generator of this kind.
    // The first star lands at x = 277. The heights below run from 20 to 319, above the stones'
    // feet.
    const std::uint32_t cx = (s >> 8) % 1200;
    next();
    const std::uint32_t cy = (s >> 8) % 300 + 20;
    // Reuses the state that gave the height, without another step. Roughly one star in five gets
    // the larger radius.
    const char* r = (s >> 4) % 5 != 0 ? "1.3" : "2.2";
    out += fmt::format(R"~(<circle cx="{}" cy="{}" r="{}" fill="#C9CBE0" opacity="0.55"/>)~", cx, cy, r);
  }
  return out;
}

// Two straight sides joined by a half circle of radius 86, which is half the stone's width of 172.
// With x0 = 64 and top = 304 the sides end at y = 390, the arc runs to x = 236 with its crown at
// 304, and the foot stands at 556.
std::string stone_outline(int x0, int top) {
  return fmt::format("M{} 556 L{} {} A86 86 0 0 1 {} {} L{} 556 Z", x0, x0, one_decimal(top + 86), one_decimal(x0 + 172),
                     one_decimal(top + 86), one_decimal(x0 + 172));
}

// Draws one stone of the row. `i` must be 0 to 3, as it indexes the heights; `graveyard` draws at
// most four. The texts hang from the stone's top, so they move with its height, except the size
// line, which sits at 534 on each stone.
std::string tombstone(const Stone& s, int i, bool was_graveyard, bool hide_names) {
  static constexpr std::array<int, 4> kHeights{252, 234, 244, 228};
  // Columns are 192 apart and stones 172 wide, which leaves gaps of 20. The first stone starts at
  // 64 with its top at 556 - 252 = 304 and its centre at 150.
  const int x0 = 64 + 192 * i;
  const int top = 556 - kHeights[static_cast<std::size_t>(i)];
  const int cx = x0 + 86;
  const std::string outline = stone_outline(x0, top);
  std::string out = fmt::format(R"~(<path d="{0}" transform="translate(6 6)" fill="#0B0C1C"/>)~"
                                R"~(<path d="{0}" fill="#E9E6F4" stroke="#17182C" stroke-width="3"/>)~",
                                outline);
  out += fmt::format(R"~(<text x="{}" y="{}" text-anchor="middle" {} letter-spacing="2" fill="{}">{}</text>)~", cx,
                     one_decimal(top + 58), font(Font::MonoSemi, 17), was_graveyard ? "#15803D" : "#6B6C80",
                     was_graveyard ? "FREED" : "RIP");
  if (hide_names) {
    // The bar gets the full name's length, and `name_bar_width` narrows that to between 4 and 12
    // characters.
    out += name_bar(cx, top + 98, 24, chars(s.name), true);
  } else {
    // Twelve characters at most, and the smaller size from ten on, keep the name within the stone.
    // The count is taken after the cut, so the ellipsis is included.
    const std::string name = cut(s.name, 12);
    out += fmt::format(R"~(<text x="{}" y="{}" text-anchor="middle" {} letter-spacing="-0.5" fill="#17182C">{}</text>)~", cx,
                       top + 98, font(Font::Heavy, chars(name) < 10 ? 24 : 20), escape(name));
  }
  // One year is enough when the birth year is unknown or equals the year of death: 2021 and 2023
  // give "2021–2023", 2021 twice gives "2021".
  const std::string years = s.born && *s.born != s.died ? fmt::format("{}–{}", *s.born, s.died) : std::to_string(s.died);
  out += fmt::format(R"~(<text x="{}" y="{}" text-anchor="middle" {} fill="#6B6C80">{}</text>)~", cx, one_decimal(top + 126),
                     font(Font::Mono, 15), years);
  // `cause_lines` gives two lines at most, on baselines 158 and 177 below the top. On the shortest
  // stone the second lands at 505, clear of the size line at 534.
  const auto lines = cause_lines(s.cause);
  for (std::size_t j = 0; j < lines.size(); ++j) {
    out += fmt::format(R"~(<text x="{}" y="{}" text-anchor="middle" {} fill="#6B6C80">{}</text>)~", cx,
                       one_decimal(top + 158 + 19 * static_cast<int>(j)), font(Font::Semi, 15), escape(lines[j]));
  }
  // The size appears from 50,000,000 bytes on; smaller stones leave the line out.
  if (s.bytes > 49'999'999) {
    out += fmt::format(R"~(<text x="{}" y="534.0" text-anchor="middle" {} fill="#15803D">{}</text>)~", cx,
                       font(Font::MonoSemi, 17), escape(size_text(s.bytes)));
  }
  return out;
}

std::string graveyard(const CardData& d, bool hide_names) {
  // Decides the tense of the headline, the line below it and the footer together, so the texts
  // don't contradict each other.
  const bool w = dug_up(d);
  std::string out = R"~(<rect x="0" y="0" width="1200" height="675" fill="#15162E"/>)~";
  out += stars();
  out += R"~(<circle cx="1090" cy="104" r="44" fill="#FFF4CF"/><circle cx="1072" cy="94" r="7" fill="#F1E3B3"/>)~"
         R"~(<circle cx="1102" cy="120" r="5" fill="#F1E3B3"/>)~";
  out += header_pill(true, "GRAVEYARD");
  out += fmt::format(R"~(<text x="64" y="176" {} letter-spacing="-2.2" fill="#F7F6F1">{}</text>)~", font(Font::Heavy, 62),
                     w ? fmt::format("My {} was a graveyard.", escape(platform::words().machine))
                       : fmt::format("My {} is a graveyard.", escape(platform::words().machine)));
  // The first matching case wins. With 3 dead projects, nothing freed and 400 MB left, the line
  // ends in "Resting peacefully."; with 12 GB left it names the node_modules; once 1 GB has been
  // freed it tells what was dug up so far, however much is left.
  std::string sub;
  if (w) {
    sub = fmt::format("{} of dead side projects and caches, dug up.", size_text(d.freed));
  } else if (d.freed < kGigabyte && d.dead_bytes < kGigabyte) {
    sub = fmt::format("{}. Resting peacefully.", dead_title(d.dead));
  } else if (d.freed < kGigabyte) {
    sub = fmt::format("{}. {} of node_modules nobody will miss.", dead_title(d.dead), size_text(d.dead_bytes));
  } else {
    sub = fmt::format("{}. {} dug up so far.", dead_title(d.dead), size_text(d.freed));
  }
  out += fmt::format(R"~(<text x="64" y="224" {} fill="#C9CBE0">{}</text>)~", font(Font::Semi, 27), escape(sub));
  // The hill is painted before the stones, so their feet at 556 stand in front of it. The second
  // path repeats the upper edge alone, to give it a line without outlining the sides of the card.
  out += R"~(<path d="M0 548 C 240 530, 520 556, 760 540 S 1100 530, 1200 546 L1200 675 L0 675 Z" fill="#1F2140"/>)~"
         R"~(<path d="M0 548 C 240 530, 520 556, 760 540 S 1100 530, 1200 546" fill="none" stroke="#5EDC97" stroke-width="3" opacity="0.7"/>)~";
  const std::size_t drawn = std::min<std::size_t>(d.stones.size(), 4);
  for (std::size_t i = 0; i < drawn; ++i) out += tombstone(d.stones[i], static_cast<int>(i), d.was_graveyard, hide_names);
  // The stones show either past removals or present dead projects, so the total has to come from
  // the same source.
  const std::uint64_t total = d.was_graveyard ? d.history_count : d.dead;
  // Comparing before subtracting keeps the unsigned difference from wrapping. With 9 projects and
  // 4 stones, "+5" stands at x = 838, right after the last stone.
  if (drawn > 0 && total > drawn) {
    out += fmt::format(R"~(<text x="{}" y="508" {} fill="#C9CBE0">+{}</text>)~", drawn * 192 + 70, font(Font::Heavy, 30),
                       total - drawn);
  }
  out += picture("mourner", 850, 232, 340, 340);
  const std::string footer = w && d.history_count != 0
                                 ? fmt::format("{} dug up · freed with DustPail", text::count(d.history_count, "project"))
                                 : fmt::format("Hoarder score {} · {}", d.hoarder_score, d.hoarder_label);
  out += fmt::format(R"~(<text x="64" y="632" {} fill="#5EDC97">{}</text>)~", font(Font::MonoSemi, 21), escape(footer));
  out += fmt::format(R"~(<text x="1136" y="632" text-anchor="end" {} fill="#C9CBE0" opacity="0.7">{}</text>)~",
                     font(Font::Mono, 19), escape(kSite));
  return out;
}

// ---- Death certificate --------------------------------------------------------------------------

std::string certificate(const CardData& d, bool hide_names) {
  // Collects the rows first and draws them afterwards, because several are optional and the line
  // of names below depends on how many there are.
  const bool w = dug_up(d);
  std::string out = R"~(<rect x="0" y="0" width="1200" height="675" fill="#F7F6F1"/>)~"
                    R"~(<rect x="22" y="22" width="1156" height="631" rx="18" fill="none" stroke="#17182C" stroke-width="3"/>)~"
                    R"~(<rect x="34" y="34" width="1132" height="607" rx="12" fill="none" stroke="#17182C" stroke-width="1.2"/>)~";
  out += header_pill(false, "GRAVEYARD");
  out += fmt::format(R"~(<text x="64" y="172" {} letter-spacing="-2" fill="#17182C">Certificate of Death</text>)~",
                     font(Font::Heavy, 56));

  // The label is one of the fixed words below and is written as it is; the value may hold data and
  // is escaped when drawn.
  struct Row {
    std::string label;
    std::string value;
    bool bar = false;  // a hidden name stands before the value
  };
  std::vector<Row> rows;
  std::string deceased;
  if (w) {
    deceased = d.history_count == 1  ? std::string("1 side project, dug up")
               : d.history_count > 1 ? fmt::format("{} side projects, dug up", d.history_count)
                                     : fmt::format("{} side projects", d.dead);
  } else {
    deceased = d.dead == 1 ? std::string("1 side project") : fmt::format("{} side projects", d.dead);
  }
  rows.push_back({"Deceased", deceased});
  // Without a known main cause the row is left out and the following ones move up.
  if (d.top_cause) rows.push_back({"Cause of death", *d.top_cause});
  if (w) {
    // A graveyard that is dug up has nothing left to count. Otherwise the freed amount is
    // mentioned only from 1 GB on, together with what remains, and below that the remaining
    // dependencies stand alone.
    rows.push_back({"Remains", fmt::format("{} freed · none left", size_text(d.freed))});
  } else if (d.freed >= kGigabyte) {
    rows.push_back({"Remains", fmt::format("{} freed · {} to go", size_text(d.freed), size_text(d.dead_bytes))});
  } else {
    rows.push_back({"Remains", fmt::format("{} of dependencies", size_text(d.dead_bytes))});
  }
  // Stays null when there are no stones. With >= the later of two equally old stones wins. The row
  // is skipped when even the longest life is 0 days.
  const Stone* longest = nullptr;
  for (const auto& s : d.stones) {
    if (!longest || s.lifespan_days >= longest->lifespan_days) longest = &s;
  }
  if (longest && longest->lifespan_days > 0) {
    const std::string lived = text::count(static_cast<std::uint64_t>(longest->lifespan_days), "day");
    if (hide_names) {
      // The lifespan stands alone as the value and the flag asks for a bar in front of it, so the
      // name doesn't enter the row at all.
      rows.push_back({"Lived longest", lived, true});
    } else {
      // The name is cut to 18 characters first, so that the lifespan after it survives the cut of
      // the whole value to 34.
      rows.push_back({"Lived longest", fmt::format("{}, {}", cut(longest->name, 18), lived)});
    }
  }
  if (!w) rows.push_back({"Hoarder rating", fmt::format("{} · {}", d.hoarder_score, d.hoarder_label)});

  for (std::size_t j = 0; j < rows.size(); ++j) {
    // Baselines start at 236 and step by 58. At most five rows can be collected, so the last is at
    // 468.
    const int y = 236 + 58 * static_cast<int>(j);
    out += fmt::format(R"~(<text x="64" y="{}" {} fill="#6B6C80">{}</text>)~", y, font(Font::Mono, 16), rows[j].label);
    std::string x = "264";
    if (rows[j].bar) {
      // The bar always stands for 8 characters, whatever the name's length, so it gives nothing
      // away. It is 8 · 27 · 0.58 = 125.28 wide, which puts the value at about 403 after a gap of
      // 14.
      out += name_bar(264, y, 27, 8, false);
      x = shortest(264 + static_cast<float>(name_bar_width(27, 8)) + 14);
    }
    out += fmt::format(R"~(<text x="{}" y="{}" {} fill="#17182C">{}</text>)~", x, y, font(Font::Semi, 27),
                       escape(cut(rows[j].value, 34)));
    out += fmt::format(
        R"~(<line x1="264" y1="{0}" x2="760" y2="{0}" stroke="#17182C" stroke-width="1" stroke-dasharray="2 5" opacity="0.5"/>)~",
        one_decimal(y + 14));
  }
  // Follows the last row: five rows put this line at 542, four at 484.
  const int among_y = 236 + 58 * static_cast<int>(rows.size()) + 16;
  out += fmt::format(R"~(<text x="64" y="{}" {} fill="#6B6C80">Among the dead</text>)~", among_y, font(Font::Mono, 16));
  double x = 264;
  for (std::size_t i = 0; i < d.stones.size() && i < 4; ++i) {
    const std::string name = cut(d.stones[i].name, 14);
    // Estimates the room a name takes at size 19 plus the gap to the next one. The shortened name
    // decides this in both modes, so the positions are the same with names and with bars.
    const double advance = static_cast<double>(chars(name)) * 11.4 + 22;
    // Stops at the first name that would pass 770, where the picture's side begins. With three
    // names of 14 characters, each 181.6 wide, two fit and end at 627.2; the third would reach
    // 808.8. Later, shorter names aren't tried, so the order stays that of the stones.
    if (x + advance > 770) break;
    if (hide_names) {
      out += name_bar(x, among_y, 19, chars(d.stones[i].name), false);
    } else {
      out += fmt::format(R"~(<text x="{}" y="{}" {} fill="#17182C">{}</text>)~", one_decimal(x), among_y,
                         font(Font::MonoSemi, 19), escape(name));
    }
    x += advance;
  }
  out += fmt::format(R"~(<text x="64" y="612" {} fill="#6D28D9" transform="rotate(-4 64 612)">Quill</text>)~",
                     font(Font::Hand, 46));
  out += R"~(<line x1="60" y1="620" x2="300" y2="620" stroke="#17182C" stroke-width="1.5"/>)~";
  out += fmt::format(R"~(<text x="312" y="624" {} fill="#6B6C80">Coroner, DustPail</text>)~", font(Font::Mono, 15));
  // The picture comes before the stamp, because the two overlap and the stamp has to lie on top.
  out += picture("coroner", 800, 190, 380, 380);
  out += fmt::format(
      R"~(<g transform="rotate(-11 920 560)" opacity="0.9">)~"
      R"~(<rect x="808" y="524" width="226" height="70" rx="10" fill="none" stroke="#A11D48" stroke-width="4.5"/>)~"
      R"~(<rect x="816" y="532" width="210" height="54" rx="6" fill="none" stroke="#A11D48" stroke-width="1.5"/>)~"
      R"~(<text x="921" y="571" text-anchor="middle" {} letter-spacing="4" fill="#A11D48">DECEASED</text></g>)~",
      font(Font::MonoSemi, 30));
  out += fmt::format(R"~(<text x="1136" y="624" text-anchor="end" {} fill="#6B6C80">{}</text>)~", font(Font::Mono, 17),
                     escape(kSite));
  return out;
}

// ---- How cooked ---------------------------------------------------------------------------------

std::string upper_ascii(std::string_view s) {
  // Changes only the letters a to z, whatever the locale, and leaves the bytes of multi-byte
  // characters alone, so valid UTF-8 stays valid.
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string cooked_card(const CardData& d) {
  // The level and the percentage come from one call, so the marked pill, the stamp and the figure
  // in the first line belong together.
  const Cooked c = cooked(d);
  std::string out = R"~(<rect x="0" y="0" width="1200" height="675" fill="#F7F6F1"/>)~";
  out += header_pill(false, "HOW COOKED");
  // At 62 the headline with the Mac's name ends short of the judge; a longer name for the
  // machine sets it smaller so that it still does.
  const std::string head = fmt::format("How cooked is my {}?", platform::words().machine);
  constexpr std::size_t kHeadFits = 21;  // characters of "How cooked is my Mac?"
  // The size shrinks in proportion to the length and is floored to a whole number. 21 characters
  // or fewer keep 62; a headline of 26 gets 62 · 21 / 26, which is 50. The minimum with 1 keeps a
  // short name from enlarging it.
  const float head_size = std::floor(62.0f * std::min(1.0f, static_cast<float>(kHeadFits) / static_cast<float>(chars(head))));
  out += fmt::format(R"~(<text x="64" y="176" {} letter-spacing="-2.4" fill="#17182C">{}</text>)~",
                     font(Font::Heavy, head_size), escape(head));
  std::vector<std::string> lines{fmt::format("{} of {} projects dead ({}%)", d.dead, d.projects, c.percent)};
  if (d.dead_bytes >= kGigabyte) lines.push_back(fmt::format("{} nobody will miss", size_text(d.dead_bytes)));
  // No value and zero mean different things here: without a value the card says nothing about
  // keys, while zero is stated as a result.
  if (d.leaks) {
    lines.push_back(*d.leaks == 0   ? std::string("no keys in git history")
                    : *d.leaks == 1 ? std::string("1 project with keys in git")
                                    : fmt::format("{} projects with keys in git", *d.leaks));
  }
  // Up to three lines, at 252, 300 and 348, which stay above the row of pills at 430.
  for (std::size_t j = 0; j < lines.size(); ++j) {
    out += fmt::format(R"~(<text x="64" y="{}" {} fill="#17182C">{}</text>)~", 252 + 48 * j, font(Font::MonoSemi, 27),
                       escape(lines[j]));
  }
  double x = 64;
  for (int level = 0; level < 4; ++level) {
    const std::string_view name = level_name(level);
    // Each pill is sized by its word and the next starts 10 units after it. "Lightly toasted" has
    // 15 characters, so its pill is 186 wide and the second begins at 260.
    const double w = static_cast<double>(chars(name)) * 10.4 + 30;
    const bool on = level == c.level;
    out += fmt::format(R"~(<rect x="{}" y="430" width="{}" height="38" rx="19" fill="{}" stroke="{}" stroke-width="2"/>)~",
                       no_decimals(x), no_decimals(w), on ? "#A11D48" : "none", on ? "#A11D48" : "#6B6C80");
    out += fmt::format(R"~(<text x="{}" y="455" text-anchor="middle" {} fill="{}">{}</text>)~", no_decimals(x + w / 2),
                       font(Font::MonoSemi, 17), on ? "#F7F6F1" : "#6B6C80", escape(lower_ascii(name)));
    x += w + 10;
  }
  const std::string stamp = upper_ascii(level_name(c.level));
  // The frame grows with the word: "CHARCOAL" gives 8 · 38 + 60 = 364, so its centre is at 246.
  // The text is anchored there, and the rotation turns around the same point at half the frame's
  // height, so a stamp of any width tilts in place.
  const double w = static_cast<double>(chars(stamp)) * 38 + 60;
  out += fmt::format(
      R"~(<g transform="rotate(-8 {0} 560)"><rect x="64" y="512" width="{1}" height="96" rx="14" fill="#F7F6F1" stroke="#A11D48" stroke-width="7"/>)~"
      R"~(<text x="{0}" y="580" text-anchor="middle" {2} letter-spacing="2" fill="#A11D48">{3}</text></g>)~",
      no_decimals(64 + w / 2), no_decimals(w), font(Font::Heavy, 62), escape(stamp));
  out += picture("judge", 790, 150, 400, 400);
  out += fmt::format(R"~(<text x="1136" y="632" text-anchor="end" {} fill="#6B6C80">how cooked is yours? {}</text>)~",
                     font(Font::Mono, 17), escape(kSite));
  return out;
}

// ---- AI cards -----------------------------------------------------------------------------------

std::string verdict_line(std::string_view line) {
  // The full stop is added after the cut, so it always ends the line. Only a first letter from a
  // to z is raised: "ships at midnight" becomes "Ships at midnight."
  std::string v = cut(line, 30) + ".";
  if (!v.empty() && v[0] >= 'a' && v[0] <= 'z') v[0] = static_cast<char>(v[0] - 'a' + 'A');
  return v;
}

}  // namespace

// Both conditions count: one remaining dead project, or less than 1 GB freed, keeps the
// present-tense wording.
bool dug_up(const CardData& d) { return d.dead == 0 && d.freed >= kGigabyte; }

Cooked cooked(const CardData& d) {
  // Without projects there is no ratio, so the default result stands in and the division by zero
  // is avoided.
  if (d.projects == 0) return {};
  const double r = static_cast<double>(d.dead) / static_cast<double>(d.projects);
  // Each limit belongs to the upper level: 1 of 4 dead is level 1, 2 of 4 level 2 and 3 of 4 level
  // 3. The unrounded ratio decides, so 249 of 1000 stays at level 0 although it is shown as 25%.
  const int level = r < 0.25 ? 0 : r < 0.5 ? 1 : r < 0.75 ? 2 : 3;
  return {level, rounded(r * 100)};
}

std::string_view level_name(int level) {
  static constexpr std::array<std::string_view, 4> kNames{"Lightly toasted", "Medium", "Well done", "Charcoal"};
  // The clamp keeps the index within the four names for any level passed in.
  return kNames[static_cast<std::size_t>(std::clamp(level, 0, 3))];
}

std::string ratio_text(std::uint32_t agent_minutes, std::uint32_t active_minutes) {
  // At least one active minute is assumed, so the division always works: 90 agent minutes give
  // "1.5" against 60 active ones and "90" against none.
  return trimmed(static_cast<float>(agent_minutes) / static_cast<float>(std::max<std::uint32_t>(active_minutes, 1)));
}

// Fills up to two lines of 17 characters word by word. "abandoned for a newer framework idea"
// gives "abandoned for a" and then "newer framework…", because "idea" no longer fits the second
// line.
std::vector<std::string> cause_lines(std::string_view cause) {
  const std::string valid = valid_text(cause);
  // Starts with one empty line so that there is always a last line to add to. The words are views
  // into `valid`, which therefore has to outlive the loop.
  std::vector<std::string> lines{""};
  for (const auto word : text::split_white_space(valid)) {
    std::string& line = lines.back();
    if (line.empty()) {
      line = word;
    } else if (chars(line) + 1 + chars(word) <= 17) {
      line += ' ';
      line += word;
    } else if (lines.size() == 1) {
      // Adding a line can move the vector's contents and leave `line` dangling, so nothing may use
      // it after this; the next round fetches it again.
      lines.emplace_back(word);
    } else {
      // The overflowing word is joined on before the cut, so the ellipsis shows that something is
      // missing. The remaining words are dropped.
      line = cut(line + " " + std::string(word), 17);
      break;
    }
  }
  std::vector<std::string> out;
  for (const auto& l : lines) {
    // Shortens a single word longer than 17 characters, which the loop stores whole. A blank cause
    // leaves only the empty line, so the result is an empty list.
    if (!l.empty()) out.push_back(cut(l, 17));
  }
  return out;
}

std::string svg(const CardData& d, Layout kind, bool hide_names) {
  switch (kind) {
    case Layout::Certificate: return finish_svg(certificate(d, hide_names));
    case Layout::Cooked: return finish_svg(cooked_card(d));
    // Any other layout draws the graveyard, so a new project layout needs a case of its own here.
    default: return finish_svg(graveyard(d, hide_names));
  }
}

std::string ai_week_svg(const aiweek::AiWeek& w) {
  std::string out = night_base();
  // The unit is set in a smaller tspan right behind the figure, so it follows the figure's real
  // width without a computed position.
  const auto [number, unit] = big_hours(w.active_minutes);
  out += fmt::format(
      R"~(<text x="56" y="322" {} letter-spacing="-11" fill="#FFFFFF">{}<tspan font-size="96" letter-spacing="-3" fill="#B9A3FF" dx="14">{}</tspan></text>)~",
      font(Font::Heavy, 236), escape(number), escape(unit));
  out += fmt::format(R"~(<text x="66" y="384" {} letter-spacing="-1.2" fill="#B9A3FF">with AI this week</text>)~",
                     font(Font::Heavy, 40));
  const std::string v = cut(w.verdict, 22);
  const auto n = static_cast<float>(chars(v));
  // The larger type is for verdicts under 17 characters, so the box stays moderate in width: 16
  // characters at 56 need about 514 units, 17 at 44 about 437, and the longest of 22 about 551.
  const float f = n < 17 ? 56.0f : 44.0f;
  const double sw = static_cast<double>(f) * n * 0.52 + 48;
  // Box height and baseline both follow the type size: 56 gives a height of 90 with the baseline
  // at 467, 44 gives 78 and 457.
  const double sh = f + 34;
  out += fmt::format(
      R"~(<g transform="rotate(-2 64 408)"><rect x="70" y="414" width="{0}" height="{1}" rx="16" fill="#FFFFFF"/>)~"
      R"~(<rect x="64" y="408" width="{0}" height="{1}" rx="16" fill="#5EDC97" stroke="#FFFFFF" stroke-width="3"/>)~"
      R"~(<text x="86" y="{2}" {3} letter-spacing="-1.8" fill="#17182C">{4}</text></g>)~",
      no_decimals(sw), no_decimals(sh), no_decimals(408 + 12 + f * 0.84), font(Font::Heavy, f), escape(v));
  std::vector<std::string> parts;
  // Produces finished markup with the number already escaped. The joined parts must therefore not
  // be escaped again, or the tags would show up as text.
  auto part = [&](std::uint64_t value, std::string_view word) {
    parts.push_back(fmt::format(R"~(<tspan {} fill="#FFFFFF">{}</tspan> {})~", font(Font::MonoSemi, 28),
                                escape(short_number(value)), word));
  };
  if (w.prompts > 0) part(w.prompts, text::agrees(w.prompts, "prompt", "prompts"));
  if (w.sessions > 0) part(w.sessions, text::agrees(w.sessions, "session", "sessions"));
  // The third place goes to tokens from 1,000 on; below that the touched files take it, if there
  // are any. Zero counts are left out, so the row can hold fewer parts.
  if (w.total_tokens > 999) {
    part(w.total_tokens, "tokens");
  } else if (w.files_touched > 0) {
    part(w.files_touched, text::agrees(w.files_touched, "file touched", "files touched"));
  }
  out += fmt::format(R"~(<text x="66" y="545" {} fill="#DCDAF2">{}</text>)~", font(Font::Semi, 24),
                     fmt::join(parts, "  ·  "));
  out += fmt::format(
      R"~(<text x="1140" y="88" text-anchor="end" {} fill="#D8D2FF">{}<tspan x="1140" dy="31">Quill has questions.</tspan></text>)~",
      font(Font::Semi, 24), escape(verdict_line(w.verdict_line)));
  out += picture("judge", 760, 232, 410, 410);
  out += cta("How cooked is your week?");
  return finish_svg(out);
}

std::string ai_clock_svg(const aiweek::AiWeek& w) {
  std::string out = night_base();
  const std::string peak = w.peak_hour ? hour_word(*w.peak_hour) : std::string("–");
  std::optional<unsigned> late;
  // Later hours overwrite earlier ones, so the latest hour from 0 to 4 with a value of at least 10
  // remains. Values of 12 at hour 1 and 25 at hour 3 lead to "Still on at 3 am."
  for (unsigned h = 0; h <= 4 && h < w.hours.size(); ++h) {
    if (w.hours[h] >= 10) late = h;
  }
  std::string sub;
  // Both tests are needed: 30 late minutes spread as 6 in each of five hours reach the total but
  // leave `late` empty. The busiest day is named instead, and without one the second line stays
  // empty.
  if (w.late_night_minutes >= 30 && late) {
    sub = fmt::format("Still on at {}.", hour_word(*late));
  } else if (w.busiest_day) {
    sub = fmt::format("{}: {}.", w.busiest_day->first, aiweek::duration_label(w.busiest_day->second));
  }
  out += fmt::format(
      R"~(<text x="62" y="198" {} letter-spacing="-3.4" fill="#FFFFFF">Peaks at {}.<tspan x="62" dy="78" fill="#FF9FBD">{}</tspan></text>)~",
      font(Font::Heavy, 78), escape(peak), escape(sub));
  // Holds markup, so it goes into the text below unescaped; only the duration inside it is
  // escaped. It either closes the sentence or continues it on a second line.
  std::string tail = ".";
  if (w.late_night_minutes >= 30) {
    tail = fmt::format(R"~(,<tspan x="66" dy="34"><tspan {} fill="#FFFFFF">{}</tspan> of it after midnight.</tspan>)~",
                       face(Font::Heavy), escape(aiweek::duration_label(w.late_night_minutes)));
  }
  // The inner spans use `face` instead of `font`, so they change the weight and inherit the size
  // of the line.
  out += fmt::format(R"~(<text x="66" y="388" {} fill="#DCDAF2"><tspan {} fill="#FFFFFF">{}</tspan> with AI this week{}</text>)~",
                     font(Font::Semi, 26), face(Font::Heavy), escape(aiweek::duration_label(w.active_minutes)), tail);
  out += fmt::format(R"~(<text x="66" y="486" {} fill="#5EDC97">Verdict: {}</text>)~", font(Font::Heavy, 30),
                     escape(cut(w.verdict, 24)));
  // Starting at 1 avoids dividing by zero in a week without any hours.
  std::uint32_t most = 1;
  for (const auto v : w.hours) most = std::max(most, v);
  constexpr float kInner = 118;
  for (std::size_t i = 0; i < w.hours.size() && i < 24; ++i) {
    const auto v = static_cast<float>(w.hours[i]);
    // An hour without use still shows a stub: its outer radius is 0.18 · 132 + 118 = 141.76. The
    // busiest hour reaches 250 and one with half its value 195.88.
    const float r = (v * 0.82f / static_cast<float>(most) + 0.18f) * 132 + kInner;
    const auto hour = static_cast<float>(i);
    // Hour 0 begins at the top, hence the -90 degrees, and angles run clockwise because y grows
    // downwards. Each hour has 15 degrees and loses 1.5 at both ends, which leaves wedges of 12
    // with gaps of 3. The factor turns degrees into radians.
    const float a0 = (15 * hour - 90 + 1.5f) * 0.017453292f;
    const float a1 = (15 * (hour + 1) - 90 - 1.5f) * 0.017453292f;
    auto px = [](float radius, float a) { return one_decimal(860 + radius * std::cos(a)); };
    auto py = [](float radius, float a) { return one_decimal(330 + radius * std::sin(a)); };
    // The peak colour comes first, so a peak between midnight and 5 am is green and not pink. A
    // peak hour with a value of 0 isn't highlighted.
    const char* fill = w.peak_hour && *w.peak_hour == i && w.hours[i] > 0 ? "#5EDC97" : i <= 4 ? "#FF9FBD" : "#B9A3FF";
    // Goes out along one side, clockwise along the outer arc, back in, and anticlockwise along the
    // inner arc, which is why the two sweep flags differ.
    out += fmt::format(
        R"~(<path d="M{} {} L{} {} A{} {} 0 0 1 {} {} L{} {} A{} {} 0 0 0 {} {} Z" fill="{}" stroke="#15162E" stroke-width="2"/>)~",
        px(kInner, a0), py(kInner, a0), px(r, a0), py(r, a0), one_decimal(r), one_decimal(r), px(r, a1), py(r, a1),
        px(kInner, a1), py(kInner, a1), shortest(kInner), shortest(kInner), px(kInner, a0), py(kInner, a0), fill);
  }
  // Its radius of 112 is a little less than the wedges' inner 118, so a thin ring of the
  // background separates them.
  out += R"~(<circle cx="860" cy="330" r="112" fill="#1F2140" stroke="#FFFFFF" stroke-width="3"/>)~";
  out += fmt::format(R"~(<text x="860" y="332" text-anchor="middle" {} letter-spacing="-2" fill="#5EDC97">{}</text>)~",
                     font(Font::Heavy, 60), escape(peak));
  out += fmt::format(R"~(<text x="860" y="364" text-anchor="middle" {} fill="#DCDAF2">peak hour</text>)~", font(Font::Semi, 22));
  const std::string dial = font(Font::Mono, 18);
  out += fmt::format(R"~(<text x="860" y="56" text-anchor="middle" {0} fill="#9D9BC0">midnight</text>)~"
                     R"~(<text x="1140" y="336" text-anchor="middle" {0} fill="#9D9BC0">6 am</text>)~"
                     R"~(<text x="860" y="616" text-anchor="middle" {0} fill="#9D9BC0">noon</text>)~"
                     R"~(<text x="580" y="336" text-anchor="middle" {0} fill="#9D9BC0">6 pm</text>)~",
                     dial);
  out += picture("coffee", 985, 465, 190, 194);
  out += cta("When do you code?");
  return finish_svg(out);
}

std::string ai_ratio_svg(const aiweek::AiWeek& w) {
  const std::uint32_t a = w.active_minutes;
  const std::uint32_t g = w.agent_minutes;
  std::string out = night_base();
  out += fmt::format(R"~(<text x="54" y="300" {} letter-spacing="-10" fill="#5EDC97">{}×</text>)~", font(Font::Heavy, 220),
                     escape(ratio_text(g, a)));
  const auto [number, unit] = big_hours(a);
  const std::string mine = unit == "h" ? number : fmt::format("{} min", number);
  out += fmt::format(
      R"~(<text x="66" y="368" {} letter-spacing="-1.4" fill="#FFFFFF">My agents worked <tspan fill="#B9A3FF">{}</tspan>.<tspan x="66" dy="50">I worked {}.</tspan></text>)~",
      font(Font::Heavy, 44), escape(aiweek::duration_label(g)), escape(mine));
  // The agents' bar is fixed at 440 units and this one is drawn to the same scale: 120 minutes
  // against 480 give 110. It is at least 70 wide so that the duration fits inside, and a zero for
  // the agents counts as 1.
  const float bar = std::max(static_cast<float>(a) * 440 / static_cast<float>(std::max<std::uint32_t>(g, 1)), 70.0f);
  const std::string label = font(Font::Semi, 22);
  const std::string figure = font(Font::MonoSemi, 20);
  out += fmt::format(R"~(<text x="66" y="477" {} fill="#DCDAF2">Me</text>)~", label);
  out += fmt::format(R"~(<rect x="186" y="452" width="{}" height="36" rx="10" fill="#B9A3FF" stroke="#FFFFFF" stroke-width="3"/>)~",
                     no_decimals(bar));
  // The figure ends 12 units inside the bar's right edge, as the agents' figure does at 614.
  out += fmt::format(R"~(<text x="{}" y="477" text-anchor="end" {} fill="#17182C">{}</text>)~", no_decimals(186 + bar - 12),
                     figure, escape(aiweek::duration_label(a)));
  out += fmt::format(R"~(<text x="66" y="527" {} fill="#DCDAF2">My agents</text>)~", label);
  out += R"~(<rect x="186" y="502" width="440" height="36" rx="10" fill="#5EDC97" stroke="#FFFFFF" stroke-width="3"/>)~";
  out += fmt::format(R"~(<text x="614" y="527" text-anchor="end" {} fill="#17182C">{}</text>)~", figure, escape(aiweek::duration_label(g)));
  // The group stays open across the picture so that frame and picture tilt together. It has to be
  // closed before the button is added, or the button would tilt as well.
  out += R"~(<g transform="rotate(2 905 335)"><rect x="680" y="128" width="470" height="366" rx="22" fill="#B9A3FF"/>)~"
         R"~(<rect x="672" y="120" width="470" height="366" rx="22" fill="#FFFFFF" stroke="#FFFFFF" stroke-width="3"/>)~";
  out += picture("foreman", 690, 133, 434, 324);
  out += "</g>";
  out += cta("What's your ratio?");
  return finish_svg(out);
}

std::string ai_card_svg(const aiweek::AiWeek& w, Layout kind) {
  switch (kind) {
    case Layout::AiClock: return ai_clock_svg(w);
    case Layout::AiRatio: return ai_ratio_svg(w);
    // Any layout other than the clock and the ratio gets the week card.
    default: return ai_week_svg(w);
  }
}

// ---- Weekly review ------------------------------------------------------------------------------

std::vector<Line> listed(const std::vector<std::string>& names, std::size_t limit) {
  std::vector<Line> out;
  // When all names fit, no place is spent on a "more" line: three names with a limit of 3 are all
  // listed.
  if (names.size() <= limit) {
    for (const auto& n : names) out.push_back({false, n});
    return out;
  }
  // The last place is kept for the rest, so `limit` must be at least 1. Five names with a limit of
  // 3 give two names and "+3 more". That line is marked as always shown, since it holds no name to
  // hide.
  for (std::size_t i = 0; i + 1 < limit; ++i) out.push_back({false, names[i]});
  out.push_back({true, fmt::format("+{} more", names.size() - limit + 1)});
  return out;
}

std::string week_column(std::string_view colour, std::uint64_t count, std::string_view label_text,
                        const std::vector<Line>& lines, int x, bool hide_names) {
  std::string out = fmt::format(
      R"~(<rect x="{}" y="242" width="268" height="270" rx="18" fill="#17182C"/>)~"
      R"~(<rect x="{}" y="236" width="268" height="270" rx="18" fill="{}" stroke="#17182C" stroke-width="3"/>)~"
      R"~(<text x="{}" y="332" {} letter-spacing="-4" fill="#17182C">{}</text>)~"
      R"~(<text x="{}" y="374" {} letter-spacing="-0.6" fill="#17182C">{}</text>)~",
      x + 6, x, colour, x + 24, font(Font::Heavy, 88), count, x + 26, font(Font::Heavy, 26), escape(label_text));
  // The panel has room for three lines, so callers have to fit their list to that; further lines
  // are dropped without a sign.
  for (std::size_t j = 0; j < lines.size() && j < 3; ++j) {
    const int y = 416 + 28 * static_cast<int>(j);
    // Only names become bars. Totals and "+n more" lines stay readable, because they tell nothing
    // about a single project.
    if (hide_names && !lines[j].always_shown) {
      out += name_bar(x + 26, y, 18, chars(lines[j].text), false);
    } else {
      out += fmt::format(R"~(<text x="{}" y="{}" {} fill="#17182C">{}</text>)~", x + 26, y, font(Font::MonoSemi, 18),
                         escape(cut(lines[j].text, 20)));
    }
  }
  return out;
}

std::string week_svg(const review::Week& w, bool hide_names) {
  std::string out = R"~(<rect x="0" y="0" width="1200" height="675" fill="#F7F6F1"/>)~";
  out += header_pill(false, "WEEKLY REVIEW");
  out += fmt::format(R"~(<text x="64" y="176" {} letter-spacing="-2" fill="#17182C">{}</text>)~", font(Font::Heavy, 50),
                     w.reviewed == 1 ? std::string("I made the call on 1 side project.")
                                     : fmt::format("I made the call on {} side projects.", w.reviewed));
  // One week isn't a streak yet, so the note starts at 2.
  const std::string streak = w.streak >= 2 ? fmt::format(" · {}-week streak", w.streak) : std::string();
  out += fmt::format(R"~(<text x="64" y="214" {} fill="#6B6C80">Week {}{}</text>)~", font(Font::Mono, 18), w.week, streak);
  std::vector<Line> buried;
  // From 1,000,000 freed bytes on, the total takes the first line and leaves two for the names.
  // Four cleaned projects then show the total, one name and "+3 more"; without the total they show
  // two names and "+2 more".
  if (w.freed >= 1'000'000) {
    buried.push_back({true, fmt::format("{} freed", size_text(w.freed))});
    for (auto& l : listed(w.cleaned, 2)) buried.push_back(std::move(l));
  } else {
    buried = listed(w.cleaned, 3);
  }
  // The panels are 268 wide and 292 apart, leaving gaps of 24. The big figures count all projects,
  // also those that the lists below them fold into "more".
  out += week_column("#E2F6EA", w.finish.size(), "finishing", listed(w.finish, 3), 64, hide_names);
  out += week_column("#FDE8EF", w.cleaned.size(), "buried", buried, 356, hide_names);
  // Only a count is given for snoozed projects, so this panel has no lines.
  out += week_column("#FFF4CF", w.snoozed, "snoozed", {}, 648, hide_names);
  out += picture("judge", 910, 250, 280, 280);
  out += fmt::format(R"~(<text x="64" y="620" {} fill="#17182C">Your turn: what's buried on your {}?</text>)~",
                     font(Font::Semi, 22), escape(platform::words().machine));
  out += fmt::format(R"~(<text x="1136" y="620" text-anchor="end" {} fill="#6B6C80">{}</text>)~", font(Font::Mono, 17),
                     escape(kSite));
  return finish_svg(out);
}

}  // namespace dustpail::card
