// Card drawings read back as XML: texts, positions, sizes, colours and pictures per kind, and
// what hiding names changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/activity/card.h"
#include "core/activity/card_draw.h"
#include "core/activity/card_svg.h"
#include "core/activity/names.h"
#include "tests/activity/svg_xml.h"

namespace dustpail::card {
namespace {

using testing::all_of;
using testing::Element;
using testing::find;
using testing::parse_svg;

// A document that fails to parse is recorded as a non-fatal failure with its first 400 characters,
// and the caller gets an empty list. The test then runs on, so code that indexes the result has to
// assert on its size first, as the root check does with all[0].
std::vector<Element> parsed(const std::string& svg) {
  auto all = parse_svg(svg);
  EXPECT_TRUE(all) << svg.substr(0, 400);
  return all.value_or(std::vector<Element>{});
}

// One set of data feeds several kinds of card. It holds five stones while the graveyard draws
// four, and seven dead projects, more than either, so the caps and the "+N" remainder both show up
// in the drawings.
CardData sample() {
  CardData d;
  d.hoarder_label = "Packrat";
  d.hoarder_score = 61;
  d.top_cause = "Lost interest";
  d.projects = 20;
  d.dead = 7;
  d.dead_bytes = 3'000'000'000;
  // The values run name, cause, birth year, days lived, bytes, year of death. Each stone brings an
  // edge case: a name and cause too long to fit, markup characters with equal years, no birth year
  // or cause, and a name of exactly eleven characters. The first two tie at 400 days, which the
  // certificate's "Lived longest" row depends on.
  d.stones = {{"alpha-project", "aaaaaa bbbbbb cccccc dddddd eeeeee", 2021, 400, 1'500'000'000, 2023},
              {"b&<x>", "Gone", 2022, 400, 40'000'000, 2022},
              {"middling", "", std::nullopt, 10, 60'000'000, 2024},
              {"eleven-char", "x", 2024, 0, 0, 2024},
              {"fifth", "", std::nullopt, 0, 0, 2024}};
  return d;
}

// The document without the pictures' data, which could hold any short text by chance.
std::string without_pictures(std::string doc) {
  // Erasing stops short of the closing quote, so the attribute stays well formed but empty. After
  // the erase, at points to that quote, and the next search can start one further on without
  // skipping another picture.
  for (std::size_t at = doc.find("data:image/png;base64,"); at != std::string::npos; at = doc.find("data:image/png;base64,", at + 1)) {
    const std::size_t end = doc.find('"', at);
    doc.erase(at, end - at);
  }
  return doc;
}

// Counts the pictures and, on the way, checks that each one is embedded in the document as PNG
// data instead of pointing to an outside file. A bad href is reported with its first 40 characters
// and still counted.
std::size_t count_images(const std::vector<Element>& all) {
  std::size_t n = 0;
  for (const auto* e : all_of(all, "image")) {
    EXPECT_TRUE(e->at("href").starts_with("data:image/png;base64,iVBORw0KGgo")) << e->at("href").substr(0, 40);
    ++n;
  }
  return n;
}

TEST(CardSvg, DocumentIsOneRootOfTheCanvasSize) {
  const auto all = parsed(svg(sample(), Layout::Graveyard, false));
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all[0].name, "svg");
  EXPECT_EQ(all[0].at("width"), "1200");
  EXPECT_EQ(all[0].at("height"), "675");
  EXPECT_EQ(all[0].at("viewBox"), "0 0 1200 675");
  // The comparison is exact, so plain JetBrains Mono may still carry a font-weight, while a face
  // name such as "JetBrains Mono SemiBold" may not.
  for (const auto& e : all) {
    // Face names replaced the family-and-weight pairs everywhere.
    if (e.attrs.contains("font-family") && e.at("font-family") != "JetBrains Mono") {
      EXPECT_FALSE(e.attrs.contains("font-weight")) << e.text;
    }
  }
}

TEST(CardSvg, Graveyard) {
  const auto all = parsed(svg(sample(), Layout::Graveyard, false));
  const auto circles = all_of(all, "circle");
  // This has to be a fatal assertion: the lines below read circles[0] and step to begin() + 46,
  // which would run past the end of a shorter list. Elements come in document order, so drawing
  // another circle earlier shifts what these indexes mean.
  ASSERT_GE(circles.size(), 49u);
  EXPECT_EQ(circles[0]->at("cx"), "277");
  EXPECT_EQ(circles[0]->at("cy"), "35");
  EXPECT_EQ(circles[0]->at("r"), "2.2");
  EXPECT_EQ(std::count_if(circles.begin(), circles.begin() + 46, [](const Element* c) { return c->at("r") == "2.2"; }), 9);
  const Element* head = find(all, "text", "My computer is a graveyard.");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->at("x"), "64");
  EXPECT_EQ(head->at("y"), "176");
  EXPECT_EQ(head->at("font-family"), "Bricolage Grotesque ExtraBold");
  EXPECT_EQ(head->at("font-size"), "62");
  EXPECT_EQ(head->at("fill"), "#F7F6F1");
  EXPECT_TRUE(find(all, "text", "7 dead side projects. 3.0 GB of node_modules nobody will miss."));
  // Four stones; the first one's name is cut to 11 characters and set at 20.
  const Element* name = find(all, "text", "alpha-proje…");
  ASSERT_TRUE(name);
  EXPECT_EQ(name->at("font-size"), "20");
  EXPECT_EQ(name->at("x"), "150");
  EXPECT_EQ(name->at("y"), "402");  // 556 − 252 + 98
  EXPECT_TRUE(find(all, "text", "b&<x>"));                             // escaped, read back as typed
  EXPECT_EQ(find(all, "text", "middling")->at("font-size"), "24");
  // Eleven characters fit without a cut but already take the smaller size 20, while the eight of
  // "middling" keep 24.
  EXPECT_EQ(find(all, "text", "eleven-char")->at("font-size"), "20");
  EXPECT_FALSE(find(all, "text", "fifth"));
  EXPECT_TRUE(find(all, "text", "2021–2023"));
  EXPECT_TRUE(find(all, "text", "2022"));  // born equals died: once
  EXPECT_TRUE(find(all, "text", "aaaaaa bbbbbb"));
  EXPECT_TRUE(find(all, "text", "cccccc dddddd ee…"));
  const Element* freed = find(all, "text", "1.5 GB");
  ASSERT_TRUE(freed);
  // Attributes are compared as text. This y is written with one decimal even when whole, unlike
  // the name's "402", so changing the number form breaks the test although the position is the
  // same.
  EXPECT_EQ(freed->at("y"), "534.0");
  EXPECT_FALSE(find(all, "text", "40 MB"));  // not above 49,999,999 bytes
  // Seven dead less the four stones drawn leaves 3. The count comes from d.dead, not from the list
  // of stones, which would give 5 − 4 = 1.
  const Element* more = find(all, "text", "+3");
  ASSERT_TRUE(more);
  EXPECT_EQ(more->at("x"), "838");
  EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const Element& e) { return e.name == "text" && e.text == "RIP"; }), 4);
  EXPECT_TRUE(find(all, "text", "Hoarder score 61 · Packrat"));
  EXPECT_EQ(find(all, "text", std::string(kSite))->at("text-anchor"), "end");
  EXPECT_EQ(count_images(all), 1u);
  const auto paths = all_of(all, "path");
  ASSERT_GE(paths.size(), 4u);
  // The stone's outline ties the other numbers together: it is 236 − 64 = 172 wide, twice the
  // arc's radius of 86, and its top is at 390 − 86 = 304, which is 556 − 252. The middle, 64 + 86
  // = 150, is the x of the name checked above.
  EXPECT_EQ(paths[3]->at("d"), "M64 556 L64 390.0 A86 86 0 0 1 236.0 390.0 L236.0 556 Z");
}

// With no dead projects and enough space freed, the card turns to the past tense and takes its
// figures from the history. Six projects dug up and one stone drawn give "+5".
TEST(CardSvg, GraveyardDugUp) {
  CardData d;
  d.freed = 1'500'000'000;
  d.history_count = 6;
  d.was_graveyard = true;
  d.stones = {{"one", "", std::nullopt, 0, 900'000'000, 2025}};
  const auto all = parsed(svg(d, Layout::Graveyard, false));
  EXPECT_TRUE(find(all, "text", "My computer was a graveyard."));
  EXPECT_TRUE(find(all, "text", "1.5 GB of dead side projects and caches, dug up."));
  EXPECT_TRUE(find(all, "text", "6 projects dug up · freed with DustPail"));
  EXPECT_EQ(find(all, "text", "FREED")->at("fill"), "#15803D");
  EXPECT_TRUE(find(all, "text", "+5"));
  // One byte short of 1 GB, the card falls back to the present tense, although was_graveyard is
  // still set and the history still counts six. The flag alone doesn't switch the wording.
  d.freed = 999'999'999;
  const auto calm = parsed(svg(d, Layout::Graveyard, false));
  EXPECT_TRUE(find(calm, "text", "My computer is a graveyard."));
  EXPECT_TRUE(find(calm, "text", "0 dead side projects. Resting peacefully."));
}

TEST(CardSvg, Certificate) {
  const auto all = parsed(svg(sample(), Layout::Certificate, false));
  EXPECT_TRUE(find(all, "text", "Certificate of Death"));
  // The order matters, since the index gives the row's y: 236, 294, 352, 410, 468. For "Lived
  // longest", alpha-project and b&<x> both have 400 days and the later one in the list is
  // expected, so turning the tie round would change this row.
  const std::vector<std::pair<std::string, std::string>> rows{{"Deceased", "7 side projects"},
                                                              {"Cause of death", "Lost interest"},
                                                              {"Remains", "3.0 GB of dependencies"},
                                                              {"Lived longest", "b&<x>, 400 days"},
                                                              {"Hoarder rating", "61 · Packrat"}};
  for (std::size_t j = 0; j < rows.size(); ++j) {
    const Element* label = find(all, "text", rows[j].first);
    const Element* value = find(all, "text", rows[j].second);
    ASSERT_TRUE(label && value) << rows[j].first;
    EXPECT_EQ(label->at("y"), std::to_string(236 + 58 * j));
    EXPECT_EQ(value->at("x"), "264");
    EXPECT_EQ(value->at("font-family"), "Bricolage Grotesque SemiBold");
  }
  const Element* among = find(all, "text", "Among the dead");
  ASSERT_TRUE(among);
  EXPECT_EQ(among->at("y"), "542");  // 236 + 58 × 5 + 16
  // Names until the next one would pass x 770: alpha-project (13), b&<x> (5), middling (8).
  EXPECT_TRUE(find(all, "text", "alpha-project"));
  EXPECT_EQ(find(all, "text", "b&<x>")->at("x"), "434.2");
  EXPECT_TRUE(find(all, "text", "middling"));
  EXPECT_FALSE(find(all, "text", "eleven-char"));
  EXPECT_EQ(find(all, "text", "Quill")->at("font-family"), "Caveat SemiBold");
  EXPECT_EQ(find(all, "text", "DECEASED")->at("fill"), "#A11D48");
  EXPECT_EQ(count_images(all), 1u);
}

TEST(CardSvg, CertificateDugUpHasNoHoarderRating) {
  // was_graveyard isn't set here, yet the dug-up wording is expected: 1.5 GB freed and no dead
  // projects are enough. The hoarder row has to go as well.
  CardData d;
  d.freed = 1'500'000'000;
  d.history_count = 1;
  const auto all = parsed(svg(d, Layout::Certificate, false));
  EXPECT_TRUE(find(all, "text", "1 side project, dug up"));
  EXPECT_TRUE(find(all, "text", "1.5 GB freed · none left"));
  EXPECT_FALSE(find(all, "text", "Hoarder rating"));
}

TEST(CardSvg, Cooked) {
  CardData d = sample();
  d.dead = 3;
  d.projects = 12;
  // An unset count and a count of zero mean different things: without a value the card says
  // nothing about keys, while 0 states that there are none. The 1 is there for the singular form.
  // The lines sit 48 apart, at 252, 300 and 348.
  for (const auto& [leaks, line] : std::vector<std::pair<std::optional<std::uint64_t>, std::string>>{
           {std::nullopt, ""}, {0, "no keys in git history"}, {1, "1 project with keys in git"}, {5, "5 projects with keys in git"}}) {
    d.leaks = leaks;
    const auto all = parsed(svg(d, Layout::Cooked, false));
    const Element* first = find(all, "text", "3 of 12 projects dead (25%)");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->at("y"), "252");
    EXPECT_EQ(find(all, "text", "3.0 GB nobody will miss")->at("y"), "300");
    if (leaks) {
      ASSERT_TRUE(find(all, "text", line));
      EXPECT_EQ(find(all, "text", line)->at("y"), "348");
    } else {
      EXPECT_FALSE(find(all, "text", "no keys in git history"));
    }
    // The scale's words are in lower case and the reached one is lit, while the others are grey.
    // The verdict itself is a separate text in capitals, so both forms have to be looked up. Three
    // of 12, or 25%, lands on medium.
    EXPECT_EQ(find(all, "text", "medium")->at("fill"), "#F7F6F1");
    EXPECT_EQ(find(all, "text", "charcoal")->at("fill"), "#6B6C80");
    EXPECT_TRUE(find(all, "text", "MEDIUM"));
    EXPECT_EQ(count_images(all), 1u);
  }
  // With no projects at all, the share has to come out as 0% and the mildest verdict, with no
  // division by zero.
  const auto empty = parsed(svg(CardData{}, Layout::Cooked, false));
  EXPECT_TRUE(find(empty, "text", "0 of 0 projects dead (0%)"));
  EXPECT_TRUE(find(empty, "text", "LIGHTLY TOASTED"));
}

TEST(CardSvg, HiddenNamesBecomeBarsAndNothingElseChanges) {
  CardData d = sample();
  // Both the cut and the full form of the long name are listed, because the graveyard shortens it
  // and the certificate doesn't.
  const std::vector<std::string> names{"alpha-proje…", "alpha-project", "b&<x>", "middling", "eleven-char"};
  for (const auto kind : {Layout::Graveyard, Layout::Certificate}) {
    const std::string shown = svg(d, kind, false);
    const std::string hidden = svg(d, kind, true);
    const auto all = parsed(hidden);
    for (const auto& e : all) {
      for (const auto& n : names) EXPECT_EQ(e.text.find(n), std::string::npos) << n;
    }
    // The loop above reads element texts only. Searching the raw document also catches a name left
    // in an attribute or a comment.
    EXPECT_EQ(without_pictures(hidden).find("alpha"), std::string::npos);
    EXPECT_EQ(without_pictures(hidden).find("middling"), std::string::npos);
    // Labels, years, causes and sizes stay.
    EXPECT_TRUE(find(all, "text", kind == Layout::Graveyard ? "1.5 GB" : "400 days"));
  }
  const auto grave = parsed(svg(d, Layout::Graveyard, true));
  EXPECT_TRUE(find(grave, "text", "2021–2023"));
  EXPECT_TRUE(find(grave, "text", "aaaaaa bbbbbb"));
  const auto bars = all_of(grave, "rect");
  const auto bar = std::find_if(bars.begin(), bars.end(), [](const Element* r) { return r->at("rx") == "3"; });
  ASSERT_NE(bar, bars.end());
  EXPECT_EQ((*bar)->at("width"), "132.0");  // 13 characters at size 24, capped
  EXPECT_EQ((*bar)->at("fill"), "#17182C");
  const auto cert = parsed(svg(d, Layout::Certificate, true));
  // When names are hidden, the row that read "b&<x>, 400 days" from x 264 is split: a bar covers
  // the name and the days become a text of their own, set further right to make room for it.
  EXPECT_EQ(find(cert, "text", "400 days")->at("x"), "403.28");
  // The cooked card shows no names: identical either way.
  EXPECT_EQ(svg(d, Layout::Cooked, true), svg(d, Layout::Cooked, false));
}

TEST(CardSvg, StrayBytesInANameKeepTheDocumentReadable) {
  CardData d = sample();
  // 0xFF and 0xC0 can't occur anywhere in valid UTF-8, and the label ends in the first two bytes
  // of a three-byte character. An XML reader must refuse either one, so both have to be replaced
  // before they reach the document.
  d.stones[0].name = "bad\xFF\xC0name";
  d.hoarder_label = "x\xE2\x82";
  for (const auto kind : {Layout::Graveyard, Layout::Certificate, Layout::Cooked}) {
    EXPECT_TRUE(parse_svg(svg(d, kind, false))) << json_name(kind);
  }
}

// The defaults sit on limits the cards test for: the verdict is 16 characters, the longest
// expected at the large size, and 999 tokens are one too few to be mentioned. The verdict line
// starts in lower case so that its capital can be checked.
aiweek::AiWeek week_of(std::uint32_t active, std::uint32_t agent = 0) {
  aiweek::AiWeek w;
  w.active_minutes = active;
  w.agent_minutes = agent;
  w.verdict = "Sixteen chars ok";
  w.verdict_line = "late nights and long prompts";
  w.prompts = 12;
  w.sessions = 3;
  w.total_tokens = 999;
  return w;
}

TEST(CardSvg, Verdict) {
  const auto all = parsed(ai_week_svg(week_of(90)));
  // An element's text includes that of its nested tspans, joined without a space. The number and
  // its unit are therefore found together as "1.5h", and "h" can also be found alone. The same
  // joining explains "prompts.Quill" further down.
  const Element* big = find(all, "text", "1.5h");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->at("font-size"), "236");
  EXPECT_EQ(find(all, "tspan", "h")->at("fill"), "#B9A3FF");
  EXPECT_TRUE(find(parsed(ai_week_svg(week_of(45))), "text", "45min"));
  EXPECT_TRUE(find(parsed(ai_week_svg(week_of(720))), "text", "12h"));
  const Element* sticker = find(all, "text", "Sixteen chars ok");
  ASSERT_TRUE(sticker);
  EXPECT_EQ(sticker->at("font-size"), "56");
  const auto rects = all_of(all, "rect");
  EXPECT_TRUE(std::any_of(rects.begin(), rects.end(), [](const Element* r) { return r->at("width") == "514" && r->at("fill") == "#5EDC97"; }));
  aiweek::AiWeek longer = week_of(90);
  longer.verdict = "Seventeen chars!!";
  // One character over the limit, 17 instead of 16, takes the size from 56 down to 44.
  EXPECT_EQ(find(parsed(ai_week_svg(longer)), "text", "Seventeen chars!!")->at("font-size"), "44");
  // Tokens at 999 don't count; files touched stand in only when there are any.
  const Element* figures = find(all, "text", "12 prompts  ·  3 sessions");
  ASSERT_TRUE(figures);
  // One of each is one.
  aiweek::AiWeek ones = week_of(90);
  ones.prompts = 1;
  ones.sessions = 1;
  ones.total_tokens = 0;
  ones.files_touched = 1;
  EXPECT_TRUE(find(parsed(ai_week_svg(ones)), "text", "1 prompt  ·  1 session  ·  1 file touched"));
  EXPECT_TRUE(find(all, "text", "Late nights and long prompts.Quill has questions."));
  aiweek::AiWeek foreign = week_of(90);
  // The first letter is raised to a capital only when it is plain ASCII. A letter of several bytes
  // stays as it is, since changing its first byte alone would break the character.
  foreign.verdict_line = "élan";
  EXPECT_TRUE(find(parsed(ai_week_svg(foreign)), "text", "élan.Quill has questions."));
  EXPECT_TRUE(find(all, "text", "How cooked is your week?dustpail.app"));
  EXPECT_EQ(count_images(all), 1u);
}

TEST(CardSvg, Clock) {
  aiweek::AiWeek w = week_of(300);
  w.late_night_minutes = 45;
  w.hours[2] = 12;
  w.hours[4] = 5;
  w.hours[15] = 40;
  w.peak_hour = 15;
  w.busiest_day = aiweek::Tally{"Tue", 95};
  auto all = parsed(ai_clock_svg(w));
  EXPECT_TRUE(find(all, "text", "Peaks at 3 pm.Still on at 2 am."));
  EXPECT_NE(find(all, "text", "3 pm"), nullptr);
  const std::string late = aiweek::duration_label(45) + " of it after midnight.";
  EXPECT_TRUE(find(all, "tspan", late));
  const auto paths = all_of(all, "path");
  // There is one path per hour in hour order, so the index below is the hour. The peak at 15 has
  // its own colour, and so has 2 am with its 12 minutes. Hour 5 has no minutes but still gets a
  // short bar, so the ring has no holes.
  ASSERT_EQ(paths.size(), 24u);
  EXPECT_EQ(paths[15]->at("fill"), "#5EDC97");
  EXPECT_EQ(paths[2]->at("fill"), "#FF9FBD");
  EXPECT_EQ(paths[5]->at("fill"), "#B9A3FF");
  EXPECT_NE(paths[5]->at("d").find("A141.8 141.8"), std::string::npos) << paths[5]->at("d");  // a stub
  EXPECT_NE(paths[15]->at("d").find("A250.0 250.0"), std::string::npos) << paths[15]->at("d");
  EXPECT_TRUE(paths[0]->at("d").starts_with("M863.1 212.0 "));
  EXPECT_EQ(count_images(all), 1u);

  w.hours[2] = 9;  // no late hour reaches 10 minutes
  all = parsed(ai_clock_svg(w));
  // The second headline falls back to the busiest day, while the line about time after midnight
  // stays: that one goes by late_night_minutes, still 45, and not by the single hours.
  EXPECT_TRUE(find(all, "text", "Peaks at 3 pm.Tue: " + aiweek::duration_label(95) + "."));
  EXPECT_TRUE(find(all, "tspan", late));

  // Hour 2 is back above ten minutes, but with 29 late minutes and no peak hour the headline still
  // names the busiest day, and the after-midnight line is gone. The caption tests show that line
  // at 30 minutes.
  w.late_night_minutes = 29;
  w.hours[2] = 20;
  w.peak_hour.reset();
  all = parsed(ai_clock_svg(w));
  EXPECT_TRUE(find(all, "text", "Peaks at –.Tue: " + aiweek::duration_label(95) + "."));
  EXPECT_FALSE(find(all, "tspan", aiweek::duration_label(29) + " of it after midnight."));
  EXPECT_EQ(find(all, "text", "–")->at("x"), "860");
}

TEST(CardSvg, Ratio) {
  auto all = parsed(ai_ratio_svg(week_of(100, 250)));
  EXPECT_TRUE(find(all, "text", "2.5×"));
  const auto rects = all_of(all, "rect");
  // The rectangle is searched for by its y and width, so its place among the other rectangles can
  // change freely.
  EXPECT_TRUE(std::any_of(rects.begin(), rects.end(), [](const Element* r) { return r->at("y") == "452" && r->at("width") == "176"; }));
  EXPECT_TRUE(find(all, "tspan", "I worked 1.7."));
  // At 50 to 1 a bar in proportion would nearly vanish: going by the 176 for 2.5 to 1, it would be
  // 176 × 2.5 / 50 = 8.8 wide. It is held at 70 instead.
  all = parsed(ai_ratio_svg(week_of(60, 3'000)));
  const auto held = all_of(all, "rect");
  EXPECT_TRUE(std::any_of(held.begin(), held.end(), [](const Element* r) { return r->at("y") == "452" && r->at("width") == "70"; }));
  EXPECT_TRUE(find(all, "text", "50×"));
  // Below an hour the worked time is given in minutes with the unit. From there on it is a bare
  // number of hours: 100 minutes give 1.7 and 150 give 2.5.
  EXPECT_TRUE(find(parsed(ai_ratio_svg(week_of(45, 100))), "tspan", "I worked 45 min."));
  EXPECT_TRUE(find(parsed(ai_ratio_svg(week_of(150, 400))), "tspan", "I worked 2.5."));
  EXPECT_EQ(count_images(all), 1u);
}

TEST(CardSvg, WeeklyReview) {
  review::Week w;
  w.week = 24;
  w.reviewed = 1;
  w.streak = 1;
  w.finish = {"one", "two", "three", "four", "five"};
  w.cleaned = {"a-very-long-project-name-25", "b", "c", "d"};
  w.freed = 2'500'000;
  w.snoozed = 2;
  auto all = parsed(week_svg(w, false));
  EXPECT_TRUE(find(all, "text", "I made the call on 1 side project."));
  EXPECT_TRUE(find(all, "text", "Week 24"));
  EXPECT_TRUE(find(all, "text", "one"));
  EXPECT_TRUE(find(all, "text", "two"));
  EXPECT_FALSE(find(all, "text", "three"));
  EXPECT_EQ(find(all, "text", "+3 more")->at("x"), "90");
  // The freed line takes the first row of its column, at 416, and the names start 28 below.
  // 2,500,000 bytes is a tie at 2.5 MB, which rounds to the even 2. It leaves room for one name
  // and "+3 more".
  EXPECT_EQ(find(all, "text", "2 MB freed")->at("y"), "416");
  EXPECT_EQ(find(all, "text", "a-very-long-project…")->at("y"), "444");
  EXPECT_EQ(find(all, "text", "+3 more")->at("font-family"), "JetBrains Mono SemiBold");
  EXPECT_EQ(count_images(all), 1u);
  const auto hidden_doc = week_svg(w, true);
  const auto hidden = parsed(hidden_doc);
  // The angle brackets make the search match a whole text, because short words such as "one" or
  // "b" could turn up inside other words or attributes.
  for (const auto* n : {">one<", ">two<", "a-very", ">b<"}) EXPECT_EQ(without_pictures(hidden_doc).find(n), std::string::npos) << n;
  EXPECT_TRUE(find(hidden, "text", "2 MB freed"));
  EXPECT_EQ(std::count_if(hidden.begin(), hidden.end(), [](const Element& e) { return e.name == "text" && e.text == "+3 more"; }), 2);
  // One byte under 1 MB, the freed line is dropped, which gives its row back: all three cleaned
  // names fit, so "c" appears and no "more" row is needed. A streak of 3 is shown, while the
  // streak of 1 above was not.
  w.freed = 999'999;
  w.cleaned = {"a", "b", "c"};
  w.reviewed = 0;
  w.streak = 3;
  all = parsed(week_svg(w, false));
  EXPECT_TRUE(find(all, "text", "I made the call on 0 side projects."));
  EXPECT_TRUE(find(all, "text", "Week 24 · 3-week streak"));
  EXPECT_TRUE(find(all, "text", "c"));
  EXPECT_FALSE(find(all, "text", "999 KB freed"));
}

TEST(CardSvg, ListingAndCausePacking) {
  EXPECT_EQ(listed({"a", "b", "c"}, 3), (std::vector<Line>{{false, "a"}, {false, "b"}, {false, "c"}}));
  // The "more" row uses up one of the allowed rows, so four names with a limit of 3 show two and
  // count the other two. The flag marks that row as not being a name, which matters when names are
  // hidden.
  EXPECT_EQ(listed({"a", "b", "c", "d"}, 3), (std::vector<Line>{{false, "a"}, {false, "b"}, {true, "+2 more"}}));
  EXPECT_EQ(cause_lines(""), std::vector<std::string>{});
  EXPECT_EQ(cause_lines("Supercalifragilisticexpialidocious"), std::vector<std::string>{"Supercalifragili…"});
  // A line holds 17 characters. "aaaaaa bbbbbb" is 13 and a third word would make 20, so it wraps.
  // The second line takes all that remains, again 20 characters, and is cut to 16 and an ellipsis.
  EXPECT_EQ(cause_lines("aaaaaa bbbbbb cccccc dddddd eeeeee"), (std::vector<std::string>{"aaaaaa bbbbbb", "cccccc dddddd ee…"}));
  EXPECT_EQ(cause_lines("Lost interest after the demo"), (std::vector<std::string>{"Lost interest", "after the demo"}));
}

}  // namespace
}  // namespace dustpail::card
