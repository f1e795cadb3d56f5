// Share cards: number forms, text functions, card kinds, history and card data from real
// journals and reports, which AI cards suit a week, and every caption.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/activity/card.h"
#include "core/activity/card_draw.h"
#include "core/activity/card_numbers.h"
#include "core/activity/card_svg.h"
#include "core/activity/card_text.h"
#include "core/activity/names.h"
#include "core/base/util.h"
#include "core/base/state.h"
#include "core/base/time.h"
#include "core/clean/journal.h"
#include "tests/support/support.h"

namespace dustpail::card {
namespace {

using dustpail::testing::World;

// The helpers aren't interchangeable: 2.5 becomes "2" in no_decimals, which rounds ties to even,
// but 3 in rounded, which goes away from zero. Likewise one_decimal keeps a trailing ".0" that
// trimmed drops. Swapping one for another changes the text of the drawings.
TEST(CardNumbers, FormsRoundAsTheCardsNeed) {
  // snprintf rounds the exact binary value, ties to even: 0.25 → 0.2, 0.35 is a bit below.
  EXPECT_EQ(one_decimal(534), "534.0");
  EXPECT_EQ(one_decimal(0.25), "0.2");
  EXPECT_EQ(one_decimal(9.98), "10.0");
  EXPECT_EQ(no_decimals(513.92), "514");
  EXPECT_EQ(no_decimals(2.5), "2");
  EXPECT_EQ(no_decimals(3.5), "4");
  EXPECT_EQ(rounded(2.5), 3);
  EXPECT_EQ(rounded(-2.5), -3);
  EXPECT_EQ(shortest(268.0f), "268");
  EXPECT_EQ(shortest(400.5f), "400.5");
  // 403.28 has no exact binary form. The shortest text that reads back as the same float is wanted
  // here, since printing all its digits would show the error. The certificate with hidden names
  // expects this very x.
  EXPECT_EQ(shortest(403.28f), "403.28");
  EXPECT_EQ(trimmed(2.0), "2");
  EXPECT_EQ(trimmed(2.5), "2.5");
}

TEST(CardText, ShortensAndWordsFigures) {
  struct Cut {
    std::string text;
    std::size_t n;
    std::string want;
  };
  // The limit includes the ellipsis, so 4 keeps three characters, and spaces left at the end go
  // before the ellipsis is added. Characters count, not bytes: "héllo" is five although é takes
  // two. The last literal is split because c is a hex digit and would otherwise be read as part of
  // \xFE.
  for (const auto& c : std::vector<Cut>{{"abcdef", 4, "abc…"},
                                        {"ab  cdef", 4, "ab…"},
                                        {"abcd", 4, "abcd"},
                                        {"héllo wörld", 6, "héllo…"},
                                        {"abc", 0, "…"},
                                        {"ab\xFF\xFE" "cdef", 3, "ab…"}}) {
    EXPECT_EQ(cut(c.text, c.n), c.want) << c.text;
  }
  struct Short {
    std::uint64_t n;
    std::string want;
  };
  // The value is rounded before its form is chosen: 99,960 is 99.96 thousand, which becomes 100.0
  // and loses its ".0", giving "100K". Without that step the text would be "100.0K".
  for (const auto& c : std::vector<Short>{{999, "999"},
                                          {1'000, "1K"},
                                          {12'345, "12.3K"},
                                          {99'960, "100K"},
                                          {150'000, "150K"},
                                          {1'200, "1.2K"},
                                          {2'500'000, "2.5M"},
                                          {1'000'000'000, "1B"},
                                          {18'400'000, "18.4M"}}) {
    EXPECT_EQ(short_number(c.n), c.want) << c.n;
  }
  // Midnight and noon are the exceptions in a twelve-hour clock: 0 must not come out as "0 am",
  // and 12 is a word. From 13 on, 12 is taken off.
  const std::vector<std::pair<unsigned, std::string>> hours{{0, "12 am"}, {11, "11 am"}, {12, "noon"}, {13, "1 pm"}, {23, "11 pm"}};
  for (const auto& [h, want] : hours) EXPECT_EQ(hour_word(h), want);
  struct Big {
    std::uint32_t m;
    std::string number, unit;
  };
  // Minutes change to hours at 60. 599 minutes are 9.98 hours, which one decimal turns into 10.0
  // and so "10". 630 minutes are 10.5 hours, past the point where decimals are dropped, and the
  // half goes up to 11, not to the even 10.
  for (const auto& c : std::vector<Big>{{45, "45", "min"},
                                        {59, "59", "min"},
                                        {60, "1", "h"},
                                        {90, "1.5", "h"},
                                        {120, "2", "h"},
                                        {599, "10", "h"},
                                        {630, "11", "h"},
                                        {720, "12", "h"}}) {
    EXPECT_EQ(big_hours(c.m), std::make_pair(c.number, c.unit)) << c.m;
  }
  EXPECT_EQ(size_text(12'400'000'000), "12 GB");
  // One byte below 10 GB, the text is left to human_bytes. Comparing with its result, not with a
  // fixed string, keeps this test valid if that format changes.
  EXPECT_EQ(size_text(9'999'999'999), util::human_bytes(9'999'999'999));
  EXPECT_EQ(size_text(10'500'000'000), "10 GB");  // 10.5 ties to even
}

TEST(CardText, EscapesDataTexts) {
  EXPECT_EQ(escape(R"(a&b <c> "d" 'e')"), "a&amp;b &lt;c&gt; &quot;d&quot; &apos;e&apos;");
  // Control characters turn into a question mark: the tab, DEL, and U+0085, whose two bytes give a
  // single mark. XML 1.0 forbids most of the low control characters even when escaped, so
  // replacing them is what keeps a document readable.
  EXPECT_EQ(escape("tab\there\x7F" "x\xC2\x85y"), "tab?here?x?y");
  EXPECT_EQ(escape("caf\xC3\xA9"), "café");
  // Stray bytes become U+FFFD before escaping, so the document stays valid UTF-8.
  EXPECT_EQ(escape("ab\xFF" "c"), "ab\xEF\xBF\xBD" "c");
  // Stone names get the same replacement as they are gathered, so the history and the card data
  // already hold the "?" that the tests below look for.
  EXPECT_EQ(stone_name("my\tapp"), "my?app");
}

TEST(CardDraw, WidthsFollowCharacterCounts) {
  // Very short names get the bar of a four-character one: two characters at size 24 give 4 × 24 ×
  // 0.58 = 55.68, which keeps the bar from showing how short the name is. At the other end, 30
  // characters would need 417.6 and stop at 132.
  EXPECT_NEAR(name_bar_width(24, 2), 4 * 24 * 0.58, 1e-9);
  EXPECT_NEAR(name_bar_width(18, 7), 7 * 18 * 0.58, 1e-9);
  EXPECT_NEAR(name_bar_width(24, 30), 132, 1e-9);
  // Six characters at size 24 are 83.52 wide, written as 83.5. The bar is centred on x 100, so it
  // starts at 100 − 41.76 = 58.24, written as 58.2.
  EXPECT_EQ(name_bar(100, 200, 24, 6, true), R"(<rect x="58.2" y="180.8" width="83.5" height="22.8" rx="3" fill="#17182C"/>)");
  const std::string pill = header_pill(false, "HOW COOKED");
  EXPECT_NE(pill.find(R"(width="152")"), std::string::npos) << pill;
  EXPECT_NE(pill.find(R"(x="308" y="81")"), std::string::npos) << pill;
  EXPECT_NE(cta("When do you code?").find(R"(width="450")"), std::string::npos);  // 17 × 13.4 + 222 = 449.8
}

// Each kind has three spellings that must not be mixed up: the JSON name with an underscore, the
// file word with a hyphen, and the label people see. The table follows the order of kLayouts, so
// reordering that list fails here too.
TEST(CardKinds, NamesWordsAndTheUnknownVariant) {
  const std::vector<std::tuple<Layout, std::string, std::string, std::string>> table{
      {Layout::Graveyard, "graveyard", "graveyard", "Graveyard"},
      {Layout::Certificate, "certificate", "certificate", "Death certificate"},
      {Layout::Week, "week", "week", "This week"},
      {Layout::AiWeek, "ai_week", "ai-week", "The verdict"},
      {Layout::Cooked, "cooked", "cooked", "How cooked"},
      {Layout::AiClock, "ai_clock", "ai-clock", "The clock"},
      {Layout::AiRatio, "ai_ratio", "ai-ratio", "The ratio"}};
  ASSERT_EQ(std::size(kLayouts), table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto& [l, json, word, lab] = table[i];
    EXPECT_EQ(kLayouts[i], l);
    EXPECT_EQ(json_name(l), json);
    EXPECT_EQ(file_word(l), word);
    EXPECT_EQ(label(l), lab);
    EXPECT_EQ(layout_from_json(to_json(l)), l);
  }
  // Reading is exact: a capital, the hyphenated file word, an empty text and a stray space are
  // each refused. The error has to name the type and list every accepted value, so that a wrong
  // setting can be put right from the message alone.
  for (const auto* bad : {"Graveyard", "ai-week", "", "grave yard"}) {
    const auto r = layout_from_text(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_NE(r.error().find("Layout"), std::string::npos);
    for (const auto& row : table) EXPECT_NE(r.error().find(std::get<1>(row)), std::string::npos) << r.error();
  }
  // A JSON value that isn't a string has to be refused as well, not converted.
  EXPECT_FALSE(layout_from_json(json::Json(3)));
}

// ---- History and card data ------------------------------------------------------------------

time::Timestamp at(const char* rfc3339) { return *time::parse_rfc3339(rfc3339); }

// The path is built from the project and the name can be set apart from it. A test can therefore
// give a project an odd display name without changing the path that identifies it.
clean::JournalEntry entry(std::string run, const char* ts, std::string_view status, std::string project,
                          std::uint64_t bytes, std::string name = "") {
  clean::JournalEntry e;
  e.run = std::move(run);
  e.ts = at(ts);
  e.status = std::string(status);
  e.item.project_path = "/p/" + project;
  e.item.project_name = name.empty() ? project : name;
  e.item.path = "/p/" + project + "/node_modules";
  e.item.bytes = bytes;
  return e;
}

// The entries are appended in the order given, to the journal file in this world's state folder,
// where history() looks for it. A failed ASSERT here leaves this helper only, not the test that
// called it.
void journal(World& w, const std::vector<clean::JournalEntry>& entries) {
  const auto path = state::file(w.env(), "journal.jsonl");
  ASSERT_TRUE(path);
  for (const auto& e : entries) ASSERT_TRUE(clean::append(*path, e));
}

// One restored entry cancels its whole run. In r2 only gamma was restored, yet beta's 70 bytes
// don't count either, and beta's other entry failed, so it gets no stone at all. What remains is
// 300 + 200 + 500 + 500 = 1,500.
TEST(CardHistory, UndoneRunsGroupingAndYears) {
  World w;
  EXPECT_EQ(history(w.env()), History{});  // no journal at all
  journal(w, {entry("r1", "2024-03-01T10:00:00Z", clean::kDone, "alpha", 300),
              entry("r1", "2024-03-01T10:00:01Z", clean::kFailed, "beta", 999),
              entry("r2", "2024-05-01T10:00:00Z", clean::kDone, "gamma", 5'000),
              entry("r2", "2024-05-01T10:00:01Z", clean::kDone, "beta", 70),
              entry("r2", "2024-05-02T10:00:00Z", clean::kRestored, "gamma", 5'000),
              entry("r3", "2025-01-03T10:00:00Z", clean::kDone, "alpha", 200),
              entry("r3", "2025-01-03T10:00:01Z", clean::kDone, "delta", 500, "del\tta"),
              entry("r3", "2025-01-03T10:00:02Z", clean::kDone, "epsilon", 500)});
  const History h = history(w.env());
  EXPECT_EQ(h.freed, 300u + 200 + 500 + 500);  // r2 was undone
  ASSERT_EQ(h.stones.size(), 3u);
  // alpha: two runs, two years; equal bytes sort by name in byte order.
  EXPECT_EQ(h.stones[0], (Stone{"alpha", "", std::nullopt, 0, 500, 2025}));
  EXPECT_EQ(h.stones[1].name, "del?ta");
  EXPECT_EQ(h.stones[1].died, 2025);
  EXPECT_EQ(h.stones[2].name, "epsilon");
}

// A tombstone is attached only when a cause is given, and the 400 days come from it. A project
// without one is dead all the same but has no cause and no lifespan.
model::Project dead_project(std::string name, std::uint64_t total, std::uint64_t reclaimable,
                            std::optional<std::string> cause = std::nullopt) {
  model::Project p;
  p.name = std::move(name);
  p.path = "/p/" + p.name;
  p.state = model::State::Dead;
  p.total_bytes = total;
  p.reclaimable_bytes = reclaimable;
  p.born_at = at("2020-06-01T00:00:00Z");
  p.last_activity_at = at("2023-02-01T00:00:00Z");
  if (cause) p.tombstone = model::Tombstone{*cause, "", 400};
  return p;
}

TEST(CardData, SevenDeadProjectsCauseTiesAndTotals) {
  model::ScanReport r;
  r.summary.projects = 20;
  r.summary.dead = 7;
  r.summary.hoarder = {61, "Packrat"};
  // The living project is the largest by far, so if it were let in it would be the first stone and
  // raise the total by 9,000.
  model::Project alive = dead_project("alive", 9'000, 9'000);
  alive.state = model::State::Alive;
  r.projects.push_back(alive);
  // The smallest project doesn't make the five stones but still votes on the cause. Its "zeta"
  // brings about the two-all tie with "beta"; counting only the stones would leave beta ahead
  // without a tie.
  r.projects.push_back(dead_project("g", 10, 1, "zeta"));
  r.projects.push_back(dead_project("b", 600, 60, "zeta"));
  r.projects.push_back(dead_project("a", 600, 61, "beta"));
  r.projects.push_back(dead_project("c", 500, 50, "beta"));
  r.projects.push_back(dead_project("d", 400, 40, "once"));
  r.projects.push_back(dead_project("e", 300, 30));
  r.projects.push_back(dead_project("f\tx", 200, 20));
  // History is passed although there are dead projects. Its freed bytes and count are carried
  // over, but its stone must not appear among those of the report.
  History h{{Stone{"old", "", std::nullopt, 0, 5, 2022}}, 1'234};
  const CardData d = data(r, h);
  EXPECT_EQ(d.dead, 7u);
  EXPECT_EQ(d.projects, 20u);
  // The total adds up reclaimable bytes over all seven dead projects, 262 in all, and not just
  // over the five that get stones.
  EXPECT_EQ(d.dead_bytes, 1u + 60 + 61 + 50 + 40 + 30 + 20);
  EXPECT_EQ(d.top_cause, "beta");  // beta and zeta twice each: byte order decides
  ASSERT_EQ(d.stones.size(), 5u);
  EXPECT_EQ(d.stones[0].name, "a");  // equal sizes: name order
  EXPECT_EQ(d.stones[1].name, "b");
  EXPECT_EQ(d.stones[4].name, "e");
  // Stones are ranked by total size but carry the reclaimable bytes: a and b tie at 600, and a
  // shows 61. The years come from the birth and last activity dates, the days from the tombstone.
  EXPECT_EQ(d.stones[0], (Stone{"a", "beta", 2020, 400, 61, 2023}));
  EXPECT_EQ(d.stones[3].cause, "once");
  EXPECT_EQ(d.stones[4].lifespan_days, 0);
  EXPECT_EQ(d.freed, 1'234u);
  EXPECT_EQ(d.history_count, 1u);
  EXPECT_FALSE(d.was_graveyard);
  EXPECT_FALSE(d.leaks);
  EXPECT_EQ(d.hoarder_label, "Packrat");
}

// With nothing dead in the report, the stones come from the history, and was_graveyard is set only
// if that has any. The list stops at five while history_count keeps the full seven, which the card
// needs for its "+N".
TEST(CardData, NoDeadProjectsTakesTheHistory) {
  model::ScanReport r;
  EXPECT_FALSE(data(r, History{}).was_graveyard);
  EXPECT_TRUE(data(r, History{}).stones.empty());
  History h;
  for (int i = 0; i < 7; ++i) h.stones.push_back(Stone{fmt::format("s{}", i), "", std::nullopt, 0, 100u - i, 2024});
  const CardData d = data(r, h);
  EXPECT_TRUE(d.was_graveyard);
  ASSERT_EQ(d.stones.size(), 5u);
  EXPECT_EQ(d.stones[4].name, "s4");
  EXPECT_EQ(d.history_count, 7u);
  EXPECT_FALSE(d.top_cause);
}

// The cases are active, agent and late minutes, set on both sides of each limit. The ratio card
// needs 60 active minutes and 1.5 times as much agent time: 150 to 100 passes, 149 doesn't. From
// twice as much it leads, even over a late night. Otherwise 60 late minutes put the clock first.
TEST(CardLayouts, WhichAiCardsSuitAWeek) {
  struct Case {
    std::uint32_t a, g, l;
    std::vector<Layout> want;
  };
  using enum Layout;
  for (const auto& c : std::vector<Case>{{100, 150, 0, {AiWeek, AiClock, AiRatio}},
                                         {100, 200, 0, {AiRatio, AiWeek, AiClock}},
                                         {100, 200, 90, {AiRatio, AiWeek, AiClock}},
                                         {59, 5'000, 0, {AiWeek, AiClock}},
                                         {100, 149, 0, {AiWeek, AiClock}},
                                         {100, 150, 60, {AiClock, AiWeek, AiRatio}},
                                         {100, 0, 59, {AiWeek, AiClock}},
                                         {100, 0, 60, {AiClock, AiWeek}}}) {
    aiweek::AiWeek w;
    w.active_minutes = c.a;
    w.agent_minutes = c.g;
    w.late_night_minutes = c.l;
    EXPECT_EQ(ai_week_layouts(w), c.want) << c.a << " " << c.g << " " << c.l;
  }
}

// ---- Captions --------------------------------------------------------------------------------

CardData figures(std::uint64_t dead, std::uint64_t freed, std::uint64_t dead_bytes, std::uint64_t projects = 10) {
  CardData d;
  d.dead = dead;
  d.freed = freed;
  d.dead_bytes = dead_bytes;
  d.projects = projects;
  d.hoarder_score = 42;
  d.hoarder_label = "Collector";
  return d;
}

// Sizes below 1 GB are left out of the caption, whether freed or still there. When both are large
// enough, the freed size is the one mentioned. The past tense needs both no dead projects and
// enough freed, as in the last case.
TEST(CardCaptions, CleaningCards) {
  const std::string end = "\n\nWhat's buried on yours? dustpail.app";
  struct Case {
    CardData d;
    std::string want;
  };
  for (const auto& c : std::vector<Case>{
           {figures(1, 0, 500'000'000), "My computer is a graveyard: 1 dead project. Hoarder score 42 (Collector). 🪦" + end},
           {figures(0, 999'999'999, 0), "My computer is a graveyard: 0 dead projects. Hoarder score 42 (Collector). 🪦" + end},
           {figures(3, 12'400'000'000, 2'000'000'000),
            "My computer is a graveyard: 3 dead projects, 12 GB dug up so far. Hoarder score 42 (Collector). 🪦" + end},
           {figures(3, 0, 2'000'000'000),
            "My computer is a graveyard: 3 dead projects, 2.0 GB of node_modules in the ground. Hoarder score 42 (Collector). 🪦" +
                end},
           {figures(0, 1'500'000'000, 0),
            "My computer was a graveyard. Dug up 1.5 GB of dead side projects and caches. 🪦" + end}}) {
    EXPECT_EQ(post_text(c.d), c.want);
  }
  const std::string cooked_end = "\n\nHow cooked is yours? dustpail.app";
  CardData leaky = figures(3, 0, 2'000'000'000, 12);
  // The leak count is set to show that it stays out of the caption, although the cooked card
  // itself prints it.
  leaky.leaks = 4;
  EXPECT_EQ(cooked_text(leaky), "How cooked is my computer? Medium. 3 of 12 projects dead, 2.0 GB nobody will miss. 🔥" + cooked_end);
  EXPECT_EQ(cooked_text(figures(0, 0, 0, 0)), "How cooked is my computer? Lightly toasted. 0 of 0 projects dead. 🔥" + cooked_end);
  // Five dead bytes are too few to mention, so the size part is dropped. Nine of 10, or 90%, gives
  // the top of the scale.
  EXPECT_EQ(cooked_text(figures(9, 0, 5, 10)), "How cooked is my computer? Charcoal. 9 of 10 projects dead. 🔥" + cooked_end);
}

TEST(CardCaptions, WeeklyReview) {
  const std::string end = "\n\nWhat's buried on yours? dustpail.app";
  review::Week w;
  w.reviewed = 2;
  w.cleaned = {"a", "b"};
  EXPECT_EQ(week_text(w), "Weekly review: I made the call on 2 side projects: buried 2. 🪦" + end);
  w.freed = 500'000'000;
  // Half a gigabyte leaves the caption exactly as it was with nothing freed; the 3 GB below adds a
  // sentence.
  EXPECT_EQ(week_text(w), "Weekly review: I made the call on 2 side projects: buried 2. 🪦" + end);
  w.freed = 3'000'000'000;
  w.finish = {"x"};
  w.snoozed = 4;
  w.reviewed = 1;
  EXPECT_EQ(week_text(w),
            "Weekly review: I made the call on 1 side projects: finishing 1, buried 2, snoozed 4. Freed 3.0 GB. 🪦" + end);
  // Parts that count zero are left out, and when none is left the colon before them has to go too.
  EXPECT_EQ(week_text(review::Week{}), "Weekly review: I made the call on 0 side projects. 🪦" + end);
}

// Prompts, sessions and tokens are left unset, so a caption made from this week has no figures but
// the time. Tests add the ones they want to see.
aiweek::AiWeek ai(std::uint32_t active, std::uint32_t agent = 0) {
  aiweek::AiWeek w;
  w.active_minutes = active;
  w.agent_minutes = agent;
  w.verdict = "Vibe coder";
  return w;
}

TEST(CardCaptions, AiCards) {
  aiweek::AiWeek w = ai(45);
  w.prompts = 3;
  w.sessions = 1;
  w.total_tokens = 1'200;
  // The figures follow in a fixed order, each with its own singular, and tokens are shortened:
  // 1,200 becomes "1.2K". The next check leaves them all at zero, and they vanish together with
  // their commas.
  EXPECT_EQ(ai_card_text(w, Layout::AiWeek),
            "My AI week: 45 min with AI this week, 3 prompts, 1 session, 1.2K tokens. Verdict: Vibe coder. 🤖\n\n"
            "How cooked is yours? dustpail.app");
  EXPECT_EQ(ai_week_text(ai(45)), "My AI week: 45 min with AI this week. Verdict: Vibe coder. 🤖\n\nHow cooked is yours? dustpail.app");
  // The ratio is agent time over active time, 250 / 100 = 2.5. Both durations are built with
  // duration_label, so its wording can change without breaking this check.
  EXPECT_EQ(ai_card_text(ai(100, 250), Layout::AiRatio),
            "My agents worked " + aiweek::duration_label(250) + " this week. I worked " + aiweek::duration_label(100) +
                ". That's 2.5× 🤖\n\nWhat's your ratio? dustpail.app");
  aiweek::AiWeek clock = ai(90);
  clock.peak_hour = 14;
  clock.late_night_minutes = 20;
  EXPECT_EQ(ai_card_text(clock, Layout::AiClock),
            "My AI week peaks at 2 pm: " + aiweek::duration_label(90) + " with AI.\n\nWhen do you code? dustpail.app");
  // Thirty late minutes are enough for the part about midnight, while the 20 above were left out.
  clock.late_night_minutes = 30;
  clock.peak_hour.reset();
  EXPECT_EQ(ai_card_text(clock, Layout::AiClock), "My AI week peaks at : " + aiweek::duration_label(90) + " with AI, " +
                                                      aiweek::duration_label(30) +
                                                      " of it after midnight.\n\nWhen do you code? dustpail.app");
}

}  // namespace
}  // namespace dustpail::card
