// The generated emoji table at its telling rows, categories, the popular row, search, exact
// shortcodes, the known-emoji check and skin tones.
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "core/agents/emoji.h"

namespace dustpail {
namespace {

using emoji::Hit;

// Pins the emoji data and its lookups to literal values: row positions, totals, search results,
// shortcodes and toned variants. Most expected rows are numbered from 1, so row n sits at index n
// - 1 in both emoji::table() and the result of emoji::all(). The table tests read the stored
// entries, while the others check the Hit values and texts that the lookups build from them.
// joined and tones flatten lists into comma-separated text so that one literal can stand for a
// whole list.
const std::string kWave = "\U0001F44B";
// The trailing U+FE0F belongs to the untoned form only. Toned variants put the modifier straight
// after U+1F44D, so tones() gets the bare character rather than this constant.
const std::string kThumbs = "\U0001F44D\uFE0F";

// The separator is added only once out holds something, so an empty list gives "". That is how
// rows without shortcodes or variants are written below.
std::string joined(const std::vector<std::string>& list) {
  std::string out;
  for (const auto& s : list) out += (out.empty() ? "" : ",") + s;
  return out;
}

// Appends the modifiers U+1F3FB to U+1F3FF in tone order 1 to 5. The expected skins depend on this
// order, because a tone number picks its variant by position.
std::string tones(const std::string& base) {
  std::string out;
  for (const char* tone : {"\U0001F3FB", "\U0001F3FC", "\U0001F3FD", "\U0001F3FE", "\U0001F3FF"}) {
    out += (out.empty() ? "" : ",") + base + tone;
  }
  return out;
}

TEST(EmojiTable, TellingRowsAtTheirLines) {
  const auto& table = emoji::table();
  // This must be fatal: the loop below indexes up to 1905, which would run past the end of a
  // shorter table.
  ASSERT_EQ(table.size(), 1906u);
  const struct {
    std::size_t line;
    std::string emoji, name, codes, keywords, skins;
  } rows[] = {
      {1, "\U0001F600", "grinning face", "grinning", "cheerful,cheery,face,grin,grinning,happy,laugh,nice,smile,smiling,teeth", ""},
      {51, "\U0001F642\u200D\u2194\uFE0F", "head shaking horizontally", "", "head,horizontally,no,shake,shaking", ""},
      {144, "\u2764\uFE0F", "red heart", "heart", "emotion,heart,love,red", ""},
      {170, kWave, "waving hand", "wave",
       "bye,cya,g2g,greetings,gtg,hand,hello,hey,hi,later,outtie,ttfn,ttyl,wave,yo,you", tones(kWave)},
      {197, kThumbs, "thumbs up", "+1,thumbsup", "+1,good,hand,like,thumb,up,yes", tones("\U0001F44D")},
      {552, "\U0001F9D1\u200D\U0001F9D2", "family: adult, child", "", "adult,child,family", ""},
      {556, "\U0001F435", "monkey face", "monkey_face", "animal,banana,face,monkey", ""},
      {715, "\U0001F347", "grapes", "grapes", "dionysus,fruit,grape", ""},
      {846, "\U0001F30D\uFE0F", "globe showing Europe-Africa", "earth_africa",
       "africa,earth,europe,europe-africa,globe,showing,world", ""},
      {1064, "\U0001F383", "jack-o-lantern", "jack_o_lantern", "celebration,halloween,jack,lantern,pumpkin", ""},
      {1149, "\U0001F453\uFE0F", "glasses", "eyeglasses", "clothing,eye,eyeglasses,eyewear", ""},
      {1413, "\U0001F3E7", "ATM sign", "atm", "atm,automated,bank,cash,money,sign,teller", ""},
      {1637, "\U0001F3C1", "chequered flag", "checkered_flag",
       "checkered,chequered,finish,flag,flags,game,race,racing,sport,win", ""},
      {1886, "\U0001F1FA\U0001F1F8", "flag: United States", "us", "US,flag", ""},
      {1906, "\U0001F3F4\U000E0067\U000E0062\U000E0077\U000E006C\U000E0073\U000E007F", "flag: Wales", "wales",
       "flag,gbwls", ""},
  };
  // The rows include the first and last line and cases with no shortcode, several shortcodes, and
  // no variants.
  for (const auto& r : rows) {
    // Rows count from 1, so the waving hand at row 170 is read from index 169.
    const auto& e = table[r.line - 1];
    EXPECT_EQ(e.emoji, r.emoji) << r.line;
    EXPECT_EQ(e.name, r.name) << r.line;
    EXPECT_EQ(joined(e.shortcodes), r.codes) << r.line;
    EXPECT_EQ(joined(e.keywords), r.keywords) << r.line;
    EXPECT_EQ(joined(e.skins), r.skins) << r.line;
  }
}

// Rules that hold for the whole table, so a regenerated table is checked beyond the sample rows
// above.
TEST(EmojiTable, TextRules) {
  std::set<std::string> codes;
  std::size_t with_skins = 0;
  for (const auto& e : emoji::table()) {
    // A tone from 1 to 5 needs its own variant, so a partial list would leave some tones without
    // one.
    EXPECT_TRUE(e.skins.empty() || e.skins.size() == 5) << e.name;
    with_skins += e.skins.empty() ? 0 : 1;
    // Toned forms belong in skins, not in rows of their own. The first and last modifiers are the
    // two looked for here and on the next check.
    EXPECT_EQ(e.emoji.find("\U0001F3FB"), std::string::npos) << e.name;
    EXPECT_EQ(e.emoji.find("\U0001F3FF"), std::string::npos) << e.name;
    EXPECT_GE(e.keywords.size(), 1u) << e.name;
    EXPECT_LE(e.keywords.size(), 16u) << e.name;
    for (const auto& c : e.shortcodes) {
      // insert reports false for a code that is already in the set. The set spans all rows, so a
      // code shared by two emoji fails too, and an exact lookup has one possible answer.
      EXPECT_TRUE(codes.insert(c).second) << "shortcode used twice: " << c;
      // npos means no character fell outside the list. Capitals are excluded, which fits exact()
      // lower-casing what it is given.
      EXPECT_EQ(c.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_+-"), std::string::npos) << c;
    }
  }
  // There are more codes than rows although some rows have none, because others carry several, as
  // thumbs up does with +1 and thumbsup.
  EXPECT_EQ(codes.size(), 1913u);
  EXPECT_GT(with_skins, 131u) << "every line with five single-tone variants carries them";
  EXPECT_TRUE(emoji::stored_table().ends_with("\n"));
}

TEST(EmojiAll, CategoriesFromTheMarkers) {
  const auto hits = emoji::all(0);
  ASSERT_EQ(hits.size(), 1906u);
  const struct {
    std::size_t first, last;
    const char* group;
  } ranges[] = {{1, 169, "Smileys"},     {170, 555, "People"},    {556, 714, "Animals"},
                {715, 845, "Food"},      {846, 1063, "Travel"},   {1064, 1148, "Activities"},
                {1149, 1412, "Objects"}, {1413, 1636, "Symbols"}, {1637, 1906, "Flags"}};
  // Each range begins right after the previous one ends, so checking both ends of each catches a
  // category marker that moved by even one row.
  for (const auto& r : ranges) {
    EXPECT_EQ(hits[r.first - 1].group, r.group);
    EXPECT_EQ(hits[r.last - 1].group, r.group);
  }
  // Row 552 has no shortcode, so its code is made from the name: spaces become underscores while
  // the colon and comma stay.
  EXPECT_EQ(hits[551], (Hit{"\U0001F9D1\u200D\U0001F9D2", "family: adult, child", "family:_adult,_child", "People"}));
  EXPECT_EQ(json::compact(emoji::to_json(hits[0])),
            R"({"emoji":"😀","label":"grinning face","code":"grinning","group":"Smileys"})");
}

// Favorites carry no group, and their emoji are spelled as in the table, with U+FE0F where the row
// has it.
TEST(EmojiFavorites, PopularRowInTheTablesForm) {
  const auto hits = emoji::favorites(0);
  ASSERT_EQ(hits.size(), 46u) << "every popular emoji has a line";
  EXPECT_EQ(hits[0], (Hit{kThumbs, "thumbs up", "+1", std::nullopt}));
  EXPECT_EQ(hits[3].emoji, "\u2705\uFE0F");
  EXPECT_EQ(hits[4].label, "red heart");
  EXPECT_EQ(hits[45].emoji, "\U0001F408\uFE0F");
  EXPECT_EQ(hits[42].label, "hammer and wrench");
  // An unset group leaves its key out of the JSON altogether, unlike the hit from all() above.
  EXPECT_EQ(json::compact(emoji::to_json(hits[1])), R"({"emoji":"🔥","label":"fire","code":"fire"})");
  // Tone 2 selects the second modifier, U+1F3FC.
  EXPECT_EQ(emoji::favorites(2)[27].emoji, "\U0001F44B\U0001F3FC");
}

std::vector<std::string> labels(const std::vector<Hit>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h.label);
  return out;
}

// The arguments are the query, the result limit, the tone and whether scattered letters may match.
// Blank queries and a limit of 0 give an empty list.
TEST(EmojiSearch, Examples) {
  EXPECT_TRUE(emoji::search("", 24, 0, true).empty());
  // U+00A0 is trimmed like an ordinary space, so this query counts as blank.
  EXPECT_TRUE(emoji::search(" \u00A0 ", 24, 0, true).empty());
  EXPECT_TRUE(emoji::search("fire", 0, 0, false).empty());

  const auto fire = emoji::search("fire", 24, 0, false);
  ASSERT_FALSE(fire.empty());
  EXPECT_EQ(fire[0], (Hit{"\U0001F525", "fire", "fire", std::nullopt}));
  EXPECT_EQ(emoji::search("FIRE", 24, 0, false), fire);
  EXPECT_EQ(emoji::search("  fire\t", 24, 0, false), fire);
  EXPECT_LE(fire.size(), 24u);

  const auto thumbs = emoji::search("thumbs up", 24, 0, false);
  ASSERT_FALSE(thumbs.empty());
  EXPECT_EQ(thumbs[0], (Hit{kThumbs, "thumbs up", "+1", std::nullopt})) << "the name rule keeps the first code";

  const auto us = emoji::search("us", 24, 0, false);
  ASSERT_FALSE(us.empty());
  EXPECT_EQ(us[0].label, "flag: United States");

  const auto afr = labels(emoji::search("afr", 24, 0, false));
  // Only presence is checked, since the position among the other matches is not part of the rule.
  EXPECT_NE(std::find(afr.begin(), afr.end(), "globe showing Europe-Africa"), afr.end());

  // The letters t, h, m, b occur in order in "thumbs up" but not side by side. The hit therefore
  // needs the last argument to be true, and the plain search below must miss it.
  const auto sub = emoji::search("thmb", 24, 0, true);
  ASSERT_FALSE(sub.empty());
  EXPECT_EQ(sub[0].label, "thumbs up") << "10 + 12 beats the other subsequence hits";
  const auto plain = labels(emoji::search("thmb", 24, 0, false));
  EXPECT_EQ(std::find(plain.begin(), plain.end(), "thumbs up"), plain.end());

  // The shortcode that raised the score becomes the code, not the line's first one.
  const auto thumbsu = emoji::search("thumbsu", 3, 0, false);
  ASSERT_FALSE(thumbsu.empty());
  // The name has a space after "thumbs", so "thumbsu" fits only the start of the shortcode
  // thumbsup.
  EXPECT_EQ(thumbsu[0], (Hit{kThumbs, "thumbs up", "thumbsup", std::nullopt}));
  EXPECT_EQ(emoji::search("wave", 1, 4, false)[0].emoji, "\U0001F44B\U0001F3FE");
  EXPECT_EQ(emoji::search("fire", 5, 0, false).size(), 5u);
}

TEST(EmojiExact, ShortcodesLowerCasedWithTones) {
  EXPECT_EQ(emoji::exact("WAVE", 0), kWave);
  EXPECT_EQ(emoji::exact("wave", 3), "\U0001F44B\U0001F3FD");
  EXPECT_EQ(emoji::exact("thumbsup", 5), "\U0001F44D\U0001F3FF");
  EXPECT_EQ(emoji::exact("+1", 0), kThumbs);
  EXPECT_EQ(emoji::exact("heart", 3), "\u2764\uFE0F") << "no variants: the tone changes nothing";
  EXPECT_EQ(emoji::exact("wave", 6), kWave) << "tones above 5 give the base emoji";
  // The name with an underscore is not a shortcode here, because this row has codes of its own.
  EXPECT_EQ(emoji::exact("thumbs_up", 0), std::nullopt);
  EXPECT_EQ(emoji::exact("", 0), std::nullopt);
}

TEST(EmojiKnown, ExactTextsAndVariantsOnly) {
  EXPECT_TRUE(emoji::is_known(kThumbs));
  EXPECT_TRUE(emoji::is_known("\U0001F44D\U0001F3FD"));
  // The comparison is exact: without U+FE0F the text is neither the row's emoji nor one of its
  // variants.
  EXPECT_FALSE(emoji::is_known("\U0001F44D"));
  EXPECT_FALSE(emoji::is_known(""));
  EXPECT_FALSE(emoji::is_known("wave"));
  EXPECT_TRUE(emoji::is_known("\U0001F1FA\U0001F1F8"));
}

// Indexes 169, 143, 50 and 0 are the waving hand, the red heart, the shaking head and the grinning
// face. A tone with no matching variant falls back to the base emoji.
TEST(EmojiHit, TonesAndCodes) {
  const auto& table = emoji::table();
  EXPECT_EQ(emoji::hit(table[169], 3).emoji, "\U0001F44B\U0001F3FD");
  EXPECT_EQ(emoji::hit(table[143], 3).emoji, "\u2764\uFE0F");
  EXPECT_EQ(emoji::hit(table[169], 6).emoji, kWave);
  EXPECT_EQ(emoji::hit(table[50], 0).code, "head_shaking_horizontally");
  EXPECT_EQ(emoji::hit(table[0], 0, "Smileys").group, "Smileys");
}

TEST(EmojiTable, ConcurrentFirstUseSeesOneTable) {
  std::vector<std::thread> threads;
  // Sized before any thread starts, so each thread writes its own slot and the vector never
  // reallocates under them. Only addresses are kept, because the test is about identity rather
  // than content.
  std::vector<const void*> seen(4);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = &emoji::table(); });
  }
  // All threads must finish before seen is read.
  for (auto& th : threads) th.join();
  for (const auto* p : seen) EXPECT_EQ(p, seen[0]);
}

}  // namespace
}  // namespace dustpail
