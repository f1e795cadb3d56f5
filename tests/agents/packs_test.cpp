// Pack files read with their checks in order, cleaned names, writing, and installs.
#include <gtest/gtest.h>

#include "core/agents/packs.h"
#include "tests/support/support.h"

namespace dustpail {
namespace {

namespace t = dustpail::testing;
using snippets::Kind;
using snippets::Library;
using snippets::Pack;
using snippets::Snippet;

// Checks how pack files are read, cleaned, written and merged into a library. The small builders
// here make pack JSON or snippets, which go through read_pack, write_pack or install, and the
// result is compared with an exact value or error sentence. Strings are pasted into the JSON
// unescaped, so callers must pass text that is already valid inside quotes.
std::string snippet_json(const std::string& trigger, const std::string& text = "Do it.") {
  return R"({"trigger":")" + trigger + R"(","text":")" + text + R"(","kind":"prompt"})";
}

// Triggers run ;s0, ;s1 and so on, so no name repeats and a large count can fail on the count
// alone. A caller passes its own head to change the version while the rest stays valid.
std::string pack_json(std::size_t count, const std::string& head = R"("dustpail_pack":1,"name":"P")") {
  std::string list;
  for (std::size_t i = 0; i < count; ++i) list += (i ? "," : "") + snippet_json(";s" + std::to_string(i));
  return "{" + head + R"(,"snippets":[)" + list + "]}";
}

TEST(ReadPack, ChecksInOrder) {
  std::string exactly_max = pack_json(1);
  // Pads a valid pack with spaces up to the limit. White space after the value still parses, so
  // size is the one thing that differs between this and the string one byte longer.
  exactly_max.resize(snippets::kMaxPackBytes, ' ');
  std::string one_more = exactly_max + " ";

  // Rows that break two rules fix the order of the checks: size comes before parsing, and the
  // version before the snippet count. So 201 snippets under version 2 report the newer version,
  // not the count. The same name behind ; and : counts as used twice.
  const struct {
    const char* what;
    std::string bytes;
    std::string error;  // empty: reads
  } cases[] = {
      {"exactly 1,000,000 bytes", exactly_max, ""},
      {"one byte more", one_more, "That file is too big to be a pack."},
      {"too big beats not JSON", std::string(snippets::kMaxPackBytes + 1, 'x'), "That file is too big to be a pack."},
      {"not JSON", "dustpail", "That isn't a DustPail pack."},
      {"a list", "[]", "That isn't a DustPail pack."},
      {"text after the value", pack_json(1) + " {}", "That isn't a DustPail pack."},
      {"no name", R"({"dustpail_pack":1,"snippets":[]})", "That isn't a DustPail pack."},
      {"no snippets", R"({"dustpail_pack":1,"name":"P"})", "That isn't a DustPail pack."},
      {"no version", R"({"name":"P","snippets":[]})", "That isn't a DustPail pack."},
      {"a wrong type", R"({"dustpail_pack":"1","name":"P","snippets":[]})", "That isn't a DustPail pack."},
      {"a key twice", R"({"dustpail_pack":1,"name":"P","name":"Q","snippets":[]})", "That isn't a DustPail pack."},
      {"a snippet without kind", R"({"dustpail_pack":1,"name":"P","snippets":[{"trigger":";a","text":"x"}]})",
       "That isn't a DustPail pack."},
      {"not UTF-8", "{\"dustpail_pack\":1,\"name\":\"\xff\",\"snippets\":[]}", "That isn't a DustPail pack."},
      {"version 2", pack_json(1, R"("dustpail_pack":2,"name":"P")"), "That pack is from a newer DustPail."},
      {"version 0", pack_json(1, R"("dustpail_pack":0,"name":"P")"), "That pack is from a newer DustPail."},
      {"a newer version beats too many", pack_json(201, R"("dustpail_pack":2,"name":"P")"),
       "That pack is from a newer DustPail."},
      {"200 snippets", pack_json(200), ""},
      {"201 snippets", pack_json(201), "That pack has more than 200 snippets."},
      {"no snippets at all", pack_json(0), ""},
      {"a snippet without text",
       R"({"dustpail_pack":1,"name":"P","snippets":[)" + snippet_json(";a", " ") + "]}", ";a has no text."},
      {"a name twice", R"({"dustpail_pack":1,"name":"P","snippets":[)" + snippet_json(";a") + "," +
                           snippet_json(":a") + "]}",
       ":a is used twice."},
      {"text made empty by invisible characters",
       R"({"dustpail_pack":1,"name":"P","snippets":[)" + snippet_json(";a", "\u200B\uFEFF") + "]}",
       ";a has no text."},
  };
  for (const auto& c : cases) {
    const auto pack = snippets::read_pack(c.bytes);
    EXPECT_EQ(t::error_of(pack), c.error) << c.what;
  }
}

TEST(ReadPack, CleansNamesDescriptionsAndTexts) {
  // Names are trimmed and cut at 40 characters, and one with nothing visible left becomes "Shared
  // pack". An inner tab turns into a question mark, while a direction override is removed without
  // a trace.
  const struct {
    std::string name;
    std::string want;
  } names[] = {
      {"  \t ", "Shared pack"},
      {"\u200B\u2060\uFEFF", "Shared pack"},
      {std::string(50, 'n'), std::string(40, 'n')},
      {"a\tb", "a?b"},
      {"\t Trimmed \u00A0", "Trimmed"},
      {"Dir\u202Eection", "Direction"},
  };
  for (const auto& c : names) {
    // A raw tab isn't allowed inside a JSON string, so these bytes come from the serializer
    // instead of the pasting helpers.
    const std::string bytes = json::compact(json::Json{{"dustpail_pack", 1}, {"name", c.name}, {"snippets", json::Json::array()}});
    const auto pack = snippets::read_pack(bytes);
    ASSERT_TRUE(pack) << pack.error();
    EXPECT_EQ(pack->name, c.want) << c.name;
    EXPECT_EQ(pack->description, "") << "a missing description is empty";
  }

  // The unknown key "extra" must not make the pack unreadable, and the use count of 40 belongs to
  // whoever shared it.
  json::Json file = {
      {"dustpail_pack", 1},
      {"name", "P"},
      {"description", " Two\nlines\u200F " + std::string(300, 'd')},
      {"extra", true},
      {"snippets", json::Json::array({json::Json{{"trigger", ";fam"},
                                                  {"text", "\U0001F468\u200D\U0001F469\u200B!"},
                                                  {"kind", "emoji"},
                                                  {"uses", 40},
                                                  {"group", "G\u2066roup"}}})},
  };
  const auto pack = snippets::read_pack(json::compact(file));
  ASSERT_TRUE(pack) << pack.error();
  // The line feed becomes a question mark and the direction mark vanishes, so " Two?lines " takes
  // 11 characters and 189 of the 300 d's fill the rest.
  EXPECT_EQ(pack->description, " Two?lines " + std::string(189, 'd')) << "not trimmed, cut at 200";
  ASSERT_EQ(pack->snippets.size(), 1u);
  // The group name loses its invisible direction mark as well.
  EXPECT_EQ(pack->snippets[0], (Snippet{";fam", "\U0001F468\u200D\U0001F469!", Kind::Emoji, 0, std::string("Group")}))
      << "the joiner stays, the zero-width space goes, uses are zeroed";
}

TEST(WritePack, RoundTrip) {
  const std::vector<Snippet> chosen = {
      Snippet{";fix", "Fix:\n{clipboard}", Kind::Prompt, 12, std::string("Debug")},
      Snippet{";ship", "\U0001F680", Kind::Emoji, 3, std::nullopt},
  };
  const std::string text = snippets::write_pack("Mine", chosen);
  // Pins the key order, the two-space indent and the lack of a final line feed. A snippet without
  // a group has no group key at all, instead of a null.
  EXPECT_EQ(text,
            "{\n"
            "  \"dustpail_pack\": 1,\n"
            "  \"name\": \"Mine\",\n"
            "  \"description\": \"\",\n"
            "  \"snippets\": [\n"
            "    {\n"
            "      \"trigger\": \";fix\",\n"
            "      \"text\": \"Fix:\\n{clipboard}\",\n"
            "      \"kind\": \"prompt\",\n"
            "      \"uses\": 0,\n"
            "      \"group\": \"Debug\"\n"
            "    },\n"
            "    {\n"
            "      \"trigger\": \";ship\",\n"
            "      \"text\": \"\U0001F680\",\n"
            "      \"kind\": \"emoji\",\n"
            "      \"uses\": 0\n"
            "    }\n"
            "  ]\n"
            "}");
  const auto back = snippets::read_pack(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->name, "Mine");
  EXPECT_EQ(back->description, "");
  auto want = chosen;
  // Use counts aren't shared: 12 and 3 were written as 0, so the expected copy has to be zeroed
  // before comparing.
  for (auto& s : want) s.uses = 0;
  EXPECT_EQ(back->snippets, want);
}

TEST(BuiltinPacks, FourPacksOfGroupedPrompts) {
  const auto packs = snippets::builtin_packs();
  ASSERT_EQ(packs.size(), 4u);
  const char* names[] = {"Debug like a senior", "Ship it", "Security pass", "Frontend polish"};
  const std::size_t sizes[] = {5, 5, 4, 4};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(packs[i].name, names[i]);
    EXPECT_EQ(packs[i].snippets.size(), sizes[i]);
    for (const auto& s : packs[i].snippets) {
      EXPECT_EQ(s.kind, Kind::Prompt);
      EXPECT_EQ(s.uses, 0u);
      // Each prompt's group repeats the pack's name, the same grouping that install gives.
      EXPECT_EQ(s.group, packs[i].name);
    }
  }
  EXPECT_EQ(packs[0].snippets[0].text,
            "Fix this error. Find the root cause first and change as little as possible:\n{clipboard}");
  // The last prompt of the last pack, compared as a whole to pin the field order too.
  EXPECT_EQ(json::compact(snippets::to_json(packs[3]).at("snippets").at(3)),
            R"({"trigger":";copy","text":"Rewrite the text on this screen in plain, short, friendly words.","kind":"prompt","uses":0,"group":"Frontend polish"})");
}

// Nothing checks the trigger here, so a test can build a snippet that install must refuse.
Snippet pack_prompt(std::string trigger) { return Snippet{std::move(trigger), "Do it.", Kind::Prompt, 0, std::nullopt}; }

TEST(Install, MergesByNameAndGroupsUnderThePack) {
  const auto starter = snippets::starter();
  // Pack 1 is "Ship it", whose five prompts include ;ship.
  const auto ship = snippets::install(starter, snippets::builtin_packs()[1]);
  ASSERT_TRUE(ship) << ship.error();
  EXPECT_EQ(ship->skipped, std::vector<std::string>{";ship"}) << "the starter has an emoji under that name";
  EXPECT_EQ(ship->added, (std::vector<std::string>{";env", ";deploy", ";changelog", ";pr"}));
  ASSERT_EQ(ship->library.snippets.size(), 20u);
  EXPECT_EQ(ship->library.snippets[8].kind, Kind::Emoji) << "the library's own snippet stays";
  // New snippets go after the 16 starters, so the four added ones sit at 16 to 19.
  for (std::size_t i = 16; i < 20; ++i) EXPECT_EQ(ship->library.snippets[i].group, "Ship it");

  // Names are compared without their first character: :plan meets the starter's ;plan, and :new
  // meets the ;new added just before it.
  Pack colon{std::string(50, 'p'), "", {pack_prompt(":plan"), pack_prompt(";new"), pack_prompt(":new")}};
  // This group and the use count below must both be replaced on install.
  colon.snippets[1].group = "ignored";
  colon.snippets[1].uses = 9;
  const auto r = snippets::install(starter, colon);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->skipped, (std::vector<std::string>{":plan", ":new"})) << "a later twin in the pack is skipped too";
  EXPECT_EQ(r->added, std::vector<std::string>{";new"});
  // The group is the pack's name cut to 40 of its 50 characters.
  EXPECT_EQ(r->library.snippets.back(), (Snippet{";new", "Do it.", Kind::Prompt, 0, std::string(40, 'p')}));

  // A pack without snippets is no error; it leaves the library as it was.
  const auto empty = snippets::install(starter, Pack{"Empty", "", {}});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->library, starter);
  EXPECT_TRUE(empty->added.empty());
}

TEST(Install, RefusesWholePacks) {
  Library big{3, {}};
  // With 498 snippets, three more would make 501 and are refused whole, while two more reach
  // exactly 500 and fit.
  for (int i = 0; i < 498; ++i) big.snippets.push_back(pack_prompt(";s" + std::to_string(i)));
  const Pack three{"Three", "", {pack_prompt(";x"), pack_prompt(";y"), pack_prompt(";z")}};
  EXPECT_EQ(t::error_of(snippets::install(big, three)), "That's more than 500 snippets.");
  const Pack two{"Two", "", {pack_prompt(";x"), pack_prompt(";y")}};
  const auto fits = snippets::install(big, two);
  ASSERT_TRUE(fits);
  // The library keeps its own version number through a merge.
  EXPECT_EQ(fits->library.version, 3u);

  // The count would fit at 500, so the refusal is due to the second trigger. The valid first one
  // isn't installed either, and the message shows the line feed as a question mark.
  const Pack bad{"Bad", "", {pack_prompt(";fine"), pack_prompt(";No\n")}};
  EXPECT_EQ(t::error_of(snippets::install(big, bad)), "\";No?\" isn't a valid shortcut");
}

}  // namespace
}  // namespace dustpail
