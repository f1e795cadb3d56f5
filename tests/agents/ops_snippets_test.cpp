// The snippet, pack and emoji operations of dpcore end to end, over a temp home.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/dpcore.h"
#include "tests/support/support.h"

namespace dustpail {
namespace {

namespace t = dustpail::testing;
namespace nl = nlohmann;  // dpcore's output; `json` alone is dustpail::json

using t::dpcore;

// Takes the snippet library through dpcore: matching typed text, filling placeholders, counting
// uses, and adding, writing, reading and installing packs, then looks up emoji. The steps of the
// first test build on one library on disk, so its sizes and indexes depend on what ran before.
// Refused calls are expected to exit with 1 and are checked by their message.
TEST(DpcoreSnippets, LibraryMatchFillAndPacks) {
  t::World w;
  EXPECT_EQ(dpcore(w, {"snippets-get"})["snippets"].size(), 16u);

  // Offsets count from 0. With --no-expand-now ;plan waits for the full stop at 7, so 6 characters
  // are erased and the stop is put back, which gives the double stop. The closing colon of :wave:
  // is at 14.
  const auto match = dpcore(w, {"snippets-match", "--no-expand-now", "--tone", "2", "x ;plan. :wave: ;sc"});
  EXPECT_EQ(match, nl::json::parse(R"({"expansions":[
      {"at":7,"text":"Before writing any code, give me a short plan and wait for my OK..","trigger":";plan","erase":6},
      {"at":14,"text":"👋🏼","trigger":":wave:","erase":6}],
      "suggestion":{"query":"sc","typed":3,"kind":"snippet"}})"));
  // Without that flag the match fires on the last letter, at 4, and erases the 5 characters of
  // "!ship". The trigger is still reported with its stored semicolon.
  EXPECT_EQ(dpcore(w, {"snippets-match", "--prefix", "!", "!ship :w"}),
            nl::json::parse(R"({"expansions":[{"at":4,"text":"🚀","trigger":";ship","erase":5}],"suggestion":null})"));
  EXPECT_EQ(dpcore(w, {"snippets-match", "--no-emoji-colon", ":wave:"})["expansions"].size(), 0u);

  // {cursor} prints nothing; it marks where the text splits into before and after.
  EXPECT_EQ(dpcore(w, {"snippets-fill", "--clipboard", "pasted", "--at", "2026-05-02T09:05", "{date} {time} {clipboard}{cursor}!"}),
            nl::json::parse(R"({"before":"2026-05-02 09:05 pasted","after":"!"})"));
  std::string err;
  // The shape is right but month 13 doesn't exist.
  dpcore(w, {"snippets-fill", "--at", "2026-13-02T09:05", "x"}, 1, &err);
  EXPECT_EQ(err, "Give the time as YYYY-MM-DDTHH:MM.\n");

  const auto used = dpcore(w, {"snippets-used", ";plan"});
  EXPECT_EQ(used["snippets"][1]["uses"], 1);
  EXPECT_EQ(dpcore(w, {"snippets-find", "pla", "1"}).size(), 1u);
  EXPECT_EQ(dpcore(w, {"snippets-find", "pla"})[0]["trigger"], ";plan");

  dpcore(w, {"snippets-save", R"({"version":1,"snippets":[{"trigger":";a","text":" ","kind":"prompt"}]})"}, 1, &err);
  EXPECT_EQ(err, ";a has no text.\n");

  dpcore(w, {"pack-add", "Nope"}, 1, &err);
  EXPECT_EQ(err, "Unknown pack.\n");
  const auto added = dpcore(w, {"pack-add", "Ship it"});
  EXPECT_EQ(added["added"], nl::json::parse(R"([";env",";deploy",";changelog",";pr"])"));
  EXPECT_EQ(added["kept"], nl::json::parse(R"([";ship"])"));
  // The 16 starters plus 4 added; ;ship was already there. The refused save above replaced
  // nothing.
  EXPECT_EQ(added["library"]["snippets"].size(), 20u);
  EXPECT_EQ(dpcore(w, {"pack-builtin"}).size(), 4u);

  // Written, read back and installed into a fresh library.
  const auto written = t::run_command({DUSTPAIL_DPCORE, "pack-write", "Mine", ";pr", ";ship", ";none"}, std::nullopt, w.child_env());
  ASSERT_EQ(written.exit_code, 0) << written.err;
  t::write_file(w.home() / "mine.json", written.out);
  const auto read = dpcore(w, {"pack-read", (w.home() / "mine.json").string()});
  EXPECT_EQ(read["name"], "Mine");
  // The unknown ;none was left out when the pack was written.
  EXPECT_EQ(read["snippets"].size(), 2u);
  // Without the saved library the starter set is back, so the pack's snippet lands at index 16.
  ASSERT_TRUE(std::filesystem::remove(w.state() / "snippets.json"));
  t::write_file(w.home() / "mine.json",
                R"({"dustpail_pack":1,"name":"Mine","snippets":[{"trigger":";pr","text":"PR","kind":"prompt"}]})");
  const auto installed = dpcore(w, {"pack-install", (w.home() / "mine.json").string()});
  EXPECT_EQ(installed["added"], nl::json::parse(R"([";pr"])"));
  EXPECT_EQ(installed["library"]["snippets"][16]["group"], "Mine");
  t::write_file(w.home() / "big.json", std::string(1'000'001, ' '));
  dpcore(w, {"pack-read", (w.home() / "big.json").string()}, 1, &err);
  EXPECT_EQ(err, "That file is too big to be a pack.\n");
}

TEST(DpcoreEmoji, SearchAllExactKnown) {
  t::World w;
  const auto hits = dpcore(w, {"emoji-search", "--tone", "3", "wave", "2"});
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0], nl::json::parse(R"({"emoji":"👋🏽","label":"waving hand","code":"wave"})"));
  // The letters t, h, m, b need only appear in that order.
  EXPECT_EQ(dpcore(w, {"emoji-search", "--subsequence", "thmb"})[0]["label"], "thumbs up");
  EXPECT_LE(dpcore(w, {"emoji-search", "a"}).size(), 24u);
  const auto book = dpcore(w, {"emoji-all", "--tone", "1"});
  EXPECT_EQ(book["popular"].size(), 46u);
  EXPECT_EQ(book["popular"][0]["emoji"], "👍🏻");
  EXPECT_FALSE(book["popular"][0].contains("group"));
  EXPECT_EQ(book["all"].size(), 1906u);
  EXPECT_EQ(book["all"][1905]["group"], "Flags");
  EXPECT_EQ(dpcore(w, {"emoji-exact", "WAVE"}), "👋");
  EXPECT_EQ(dpcore(w, {"emoji-exact", "thumbs_up"}), nullptr);
  // This string carries a variation selector after the thumb; the next one is the bare character
  // and isn't known.
  EXPECT_EQ(dpcore(w, {"emoji-known", "👍️"}), true);
  EXPECT_EQ(dpcore(w, {"emoji-known", "👍"}), false);
  std::string err;
  // One past the largest tone accepted.
  dpcore(w, {"emoji-all", "--tone", "256"}, 1, &err);
  EXPECT_EQ(err, "The skin tone is a number from 0 to 255.\n");
}

}  // namespace
}  // namespace dustpail
