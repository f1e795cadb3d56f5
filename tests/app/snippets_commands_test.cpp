// The snippet, pack and emoji commands through tools/cmdhost, on a real library file in a temp
// home: searching, saving, counting uses, built-in packs, pack files out and in (with the
// scripted file dialogs), and the emoji book in the saved skin tone.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/snippets.h"
#include "core/agents/emoji.h"
#include "core/agents/packs.h"
#include "core/agents/snippets.h"
#include "core/base/settings.h"
#include "tests/app/cmdhost.h"
#include "tests/support/support.h"

// A namespace of its own: unity builds put this file beside the other command tests.
namespace dustpail::app::snippets_commands_test {

namespace fs = std::filesystem;
using dustpail::testing::read_file;
using dustpail::testing::write_file;

// The shared answer for a path turned down for its size or its kind (too big, a folder, a pipe).
// Files that are read and then fail on content get more specific texts.
constexpr const char* kNotAPackText = "That isn't a pack file.";
// Expected for a spent token and also for one that was never handed out, such as "f00d" below.
constexpr const char* kSnippetsUsedText =
    "This preview was already used or replaced. Look at it again before going ahead.";

// The group stays unset, so a group seen later in a test was put there by the command under test.
snippets::Snippet prompt_snippet(std::string trigger, std::string text, std::uint32_t uses = 0) {
  return {.trigger = std::move(trigger), .text = std::move(text), .kind = snippets::Kind::Prompt, .uses = uses};
}
snippets::Snippet emoji_snippet(std::string trigger, std::string text) {
  return {.trigger = std::move(trigger), .text = std::move(text), .kind = snippets::Kind::Emoji};
}

struct SnippetsHome : dustpail::testing::World {
  void library(std::vector<snippets::Snippet> list) {
    // Written straight to disk without going through a command, so it adds nothing to the reload
    // count. A failed assertion here leaves only this method; the test itself carries on.
    ASSERT_TRUE(snippets::save(env(), snippets::Library{1, std::move(list)}));
  }
  fs::path library_file() const { return state() / "snippets.json"; }
};

// Calls as the main window; tests for the picker or the menu bar use host.call directly. It uses
// EXPECT because a fatal gtest assertion can't be used in a function that returns a value.
Json value_of(CmdHost& host, int id, const char* cmd, Json args = Json::object()) {
  const auto got = host.call(request(id, "main", cmd, std::move(args)));
  EXPECT_TRUE(got["ok"].get<bool>()) << cmd << " " << got;
  return got["value"];
}

std::vector<std::string> triggers_of(const Json& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s["trigger"].get<std::string>());
  return out;
}

// Keys come back in the order the object holds them, and the tests compare them with ordered
// lists, so the order of the fields in a reply is checked too.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : object.items()) keys.push_back(k);
  return keys;
}

// The count runs from the start of the host and is never reset here, so tests compare it with a
// running total rather than with the effect of the last call.
int reloads(CmdHost& host) { return host.log()["reloads"].get<int>(); }

// Goes through the application's own pack writer, so import tests start from a file that is valid
// by construction and break only what they mean to break.
std::string pack_text(const std::string& name, const std::vector<snippets::Snippet>& list) {
  return snippets::write_pack(name, list);
}

// ---- Searching, saving, counting ---------------------------------------------------------

TEST(SnippetsCommands, FindSearchesTheFirst60CharactersAndAnswersAtMost30) {
  SnippetsHome home;
  // The 60th character is "é": a cut by bytes would break it and find nothing.
  const std::string long_word = std::string(59, 'q') + "é";
  // 59 letters plus "é" make 60 characters but 61 bytes, so this snippet can tell a limit in
  // characters from one in bytes.
  std::vector<snippets::Snippet> list{prompt_snippet(";long", "see " + long_word + " here")};
  // The two-digit padding gives ;n00 to ;n39, and with ;long the library holds 41 snippets, more
  // than the 30 an answer may carry.
  for (int i = 0; i < 40; ++i) list.push_back(prompt_snippet(fmt::format(";n{:02}", i), "note number " + std::to_string(i)));
  home.library(list);
  CmdHost host(home);

  struct Case {
    std::string query;
    std::size_t hits;
    std::optional<std::string> first;
  };
  // In the third row the cut leaves 59 times "q" and one "z", while the stored text has "é" at
  // that place, so nothing matches. The empty query matches everything, still stops at 30, and
  // leaves the first hit open.
  const std::vector<Case> cases = {
      {long_word + std::string(140, 'z'), 1, ";long"},  // 200 characters: only the first 60 count
      {long_word, 1, ";long"},
      {std::string(59, 'q') + "zz", 0, std::nullopt},    // differs inside the first 60
      {"note", 30, ";n00"},                               // 40 match; 30 come back
      {"", 30, std::nullopt},
  };
  int id = 1;
  for (const auto& c : cases) {
    const auto found = value_of(host, id++, "snippets_find", {{"query", c.query}});
    EXPECT_EQ(found.size(), c.hits) << c.query;
    // The size check above doesn't end the test, so an empty answer has to be ruled out before its
    // first entry is read.
    if (c.first && !found.empty()) {
      EXPECT_EQ(found[0]["trigger"], *c.first) << c.query;
    }
  }
  // The picker window may search too.
  EXPECT_EQ(host.call(request(id, "picker", "snippets_find", {{"query", "long"}}))["value"].size(), 1u);
  // Searching only reads, so neither window's queries may trigger a reload.
  EXPECT_EQ(reloads(host), 0);
}

TEST(SnippetsCommands, SaveWritesAndReloadsARefusalWritesNothing) {
  SnippetsHome home;
  home.library({prompt_snippet(";scope", "Only what I asked.", 7)});
  const std::string before = read_file(home.library_file());
  CmdHost host(home);

  struct Case {
    const char* what;
    Json library;
    const char* error;
  };
  // The second row shows that ";a" and ":a" count as the same name although the leading sign and
  // the kind differ, and that the message quotes the later one. In the third, spaces and a newline
  // alone count as no text.
  const std::vector<Case> refused = {
      {"capital letters",
       Json{{"version", 1}, {"snippets", {{{"trigger", ";Bad"}, {"text", "x"}, {"kind", "prompt"}}}}},
       "\";Bad\" can't be a shortcut. Start with ; then use lowercase letters, numbers or dashes (up to 24)."},
      {"a name twice",
       Json{{"version", 1},
            {"snippets",
             {{{"trigger", ";a"}, {"text", "x"}, {"kind", "prompt"}}, {{"trigger", ":a"}, {"text", "y"}, {"kind", "emoji"}}}}},
       ":a is used twice."},
      {"blank text",
       Json{{"version", 1}, {"snippets", {{{"trigger", ";blank"}, {"text", "  \n"}, {"kind", "prompt"}}}}},
       ";blank has no text."},
  };
  int id = 1;
  for (const auto& c : refused) {
    // The whole reply is compared, id included, so a refusal may carry no extra fields.
    EXPECT_EQ(host.call(request(id, "main", "snippets_save", {{"library", c.library}})), err(id, c.error)) << c.what;
    ++id;
  }
  // Compares the raw bytes after all the refusals, which would also catch a rewrite that leaves
  // the snippets the same but changes the layout.
  EXPECT_EQ(read_file(home.library_file()), before);
  EXPECT_EQ(reloads(host), 0);

  // A saved library keeps the larger use count of the file and answers what was written.
  const Json edited{{"version", 1},
                    {"snippets",
                     {{{"trigger", ";scope"}, {"text", "Only what I asked for."}, {"kind", "prompt"}, {"uses", 0}},
                      {{"trigger", ";ship"}, {"text", "🚀"}, {"kind", "emoji"}, {"uses", 0}, {"group", "Fun"}}}}};
  const auto saved = value_of(host, id++, "snippets_save", {{"library", edited}});
  // The page sent 0 and the file held 7, so 7 is kept: a page with an old copy can't wipe counts
  // made since it loaded.
  EXPECT_EQ(saved["snippets"][0]["uses"], 7);
  EXPECT_EQ(saved["snippets"][1]["group"], "Fun");
  EXPECT_EQ(value_of(host, id++, "snippets_get"), saved);
  // One reload for the one successful save. The refusals before it and the snippets_get after it
  // add none.
  EXPECT_EQ(reloads(host), 1);
}

TEST(SnippetsCommands, UsedCountsAKnownTriggerAndWritesNothingForAnUnknownOne) {
  SnippetsHome home;
  home.library({prompt_snippet(";scope", "Only what I asked.", 2), emoji_snippet(";ship", "🚀")});
  const std::string before = read_file(home.library_file());
  CmdHost host(home);

  // An unknown trigger is not an error: the call succeeds and answers with the library as it
  // stands.
  const auto unchanged = value_of(host, 1, "snippets_used", {{"trigger", ";nope"}});
  EXPECT_EQ(unchanged["snippets"][0]["uses"], 2);
  EXPECT_EQ(read_file(home.library_file()), before);

  const auto counted = value_of(host, 2, "snippets_used", {{"trigger", ";scope"}});
  EXPECT_EQ(counted["snippets"][0]["uses"], 3);
  // Read back from disk, so the new count is shown to be stored and not only present in the reply.
  EXPECT_EQ(snippets::load(home.env()).snippets[0].uses, 3u);
  // The menu-bar panel counts uses too; a use is no library change for the matcher.
  EXPECT_EQ(host.call(request(3, "menubar", "snippets_used", {{"trigger", ";ship"}}))["ok"], true);
  EXPECT_EQ(reloads(host), 0);
}

// ---- Built-in packs ----------------------------------------------------------------------

TEST(SnippetsCommands, PackAddTwiceThenByACaseDifferentName) {
  SnippetsHome home;
  home.library({prompt_snippet(";fix", "My own fix.")});
  CmdHost host(home);
  const auto packs = value_of(host, 1, "packs_builtin");
  // Fatal, because everything below relies on there being a first pack.
  ASSERT_EQ(packs.size(), 4u);
  EXPECT_EQ(keys_of(packs[0]), (std::vector<std::string>{"name", "description", "snippets"}));
  const std::string name = packs[0]["name"];
  auto all = triggers_of(packs[0]["snippets"]);

  const auto first = value_of(host, 2, "pack_add", {{"name", name}});
  EXPECT_EQ(keys_of(first), (std::vector<std::string>{"library", "added", "kept"}));
  // The expected additions are the whole pack minus its first trigger. That holds only while
  // ";fix" comes first in the pack, which the next line pins down; a reordered pack needs a
  // different clash here.
  std::vector<std::string> added(all.begin() + 1, all.end());
  ASSERT_EQ(all[0], ";fix");  // the user's own ";fix" stays
  EXPECT_EQ(first["added"], Json(added));
  EXPECT_EQ(first["kept"], Json::array({";fix"}));
  // The user's snippet keeps both its text and its place at the front; pack entries don't replace
  // it.
  EXPECT_EQ(first["library"]["snippets"][0]["text"], "My own fix.");
  EXPECT_EQ(reloads(host), 1);

  const auto second = value_of(host, 3, "pack_add", {{"name", name}});
  EXPECT_EQ(second["added"], Json::array());
  EXPECT_EQ(second["kept"], Json(all));
  EXPECT_EQ(second["library"], first["library"]);
  // A second add changes nothing in the library but still reloads, so the total goes from 1 to 2.
  // Only refused names leave it alone.
  EXPECT_EQ(reloads(host), 2);

  const std::string before = read_file(home.library_file());
  std::string lowered = name;
  // The cast matters because tolower is undefined for negative values, which a plain char can hold
  // for bytes above 127.
  for (auto& ch : lowered) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  // Pack names must match to the letter: neither other capitals nor a trailing space is forgiven.
  // The row ids start at 4, following the three calls above.
  expect_rows(host, {{"main", "pack_add", {{"name", lowered}}, nullptr, "Unknown pack."},
                     {"main", "pack_add", {{"name", name + " "}}, nullptr, "Unknown pack."}},
              4);
  EXPECT_EQ(read_file(home.library_file()), before);
  EXPECT_EQ(reloads(host), 2);
}

// ---- Pack files out ----------------------------------------------------------------------

TEST(SnippetsCommands, PackExportNamesTheFileAndWritesThePack) {
  SnippetsHome home;
  home.library({prompt_snippet(";scope", "Only what I asked.", 9), emoji_snippet(";ship", "🚀"),
                prompt_snippet(";plan", "Plan first.")});
  CmdHost host(home);
  const fs::path out = home.home() / "out";
  fs::create_directories(out);

  struct Case {
    const char* what;
    std::string name;
    std::vector<std::string> triggers;
    std::string proposed;   // the file name the dialog proposes
    std::string pack_name;  // the name inside the written file
    std::vector<std::string> written;
  };
  const std::string sixty(60, 'n');
  // In the first row the triggers are asked for as ;ship, ;scope, ;nope but written as ;scope,
  // ;ship: the library's order wins and the unknown one is dropped. A blank name falls back to "My
  // snippets", and 60 letters are cut to 40 before the suffix is added.
  const std::vector<Case> cases = {
      {"blank name", "   \t", {";ship", ";scope", ";nope"}, "My snippets.dustpail.json", "My snippets", {";scope", ";ship"}},
      {"long name", sixty, {";plan"}, std::string(40, 'n') + ".dustpail.json", std::string(40, 'n'), {";plan"}},
      {"trimmed", "  Team picks  ", {";ship"}, "Team picks.dustpail.json", "Team picks", {";ship"}},
  };
  int id = 1;
  std::size_t asked = 0;
  for (const auto& c : cases) {
    // The ids give 1.json, 2.json and 3.json, which the folder listing further down expects.
    const fs::path file = out / (std::to_string(id) + ".json");
    // The scripted answer has to be queued before the call that opens the dialog. It differs from
    // the proposed name, so the reply proves that the chosen path is used.
    host.dialog(file.string());
    EXPECT_EQ(host.call(request(id, "main", "pack_export", {{"triggers", c.triggers}, {"name", c.name}})),
              ok(id, file.string()))
        << c.what;
    ++id;
    const auto dialogs = host.log()["dialogs"];
    // Raises the running total while checking it; gtest evaluates the argument once. Later steps
    // must keep raising it for each dialog shown, or the check for the refused export fails.
    ASSERT_EQ(dialogs.size(), ++asked);
    EXPECT_EQ(dialogs.back(), (Json{{"kind", "save"},
                                    {"name", c.proposed},
                                    {"filter", {{"name", "DustPail pack"}, {"patterns", {"*.json"}}}}}))
        << c.what;
    auto pack = snippets::read_pack(read_file(file));
    ASSERT_TRUE(pack) << pack.error();
    EXPECT_EQ(pack->name, c.pack_name) << c.what;
    std::vector<std::string> got;
    for (const auto& s : pack->snippets) {
      got.push_back(s.trigger);
      // The library has ;scope at 9 uses, but the pack holds 0: a person's own counts don't travel
      // with a shared file.
      EXPECT_EQ(s.uses, 0u);
    }
    EXPECT_EQ(got, c.written) << c.what;
  }

  // A folder reached through a link is where the person chose to save; a link as the file is
  // refused and left as it was.
  fs::create_symlink(out, home.home() / "to-out");
  host.dialog((home.home() / "to-out" / "linked.json").string());
  EXPECT_EQ(host.call(request(id, "main", "pack_export", {{"triggers", {";ship"}}, {"name", "x"}})),
            ok(id, (home.home() / "to-out" / "linked.json").string()));
  ++id;
  ++asked;
  EXPECT_TRUE(snippets::read_pack(read_file(out / "linked.json")));
  write_file(home.home() / "elsewhere.json", "keep");
  fs::create_symlink(home.home() / "elsewhere.json", out / "link.json");
  host.dialog((out / "link.json").string());
  EXPECT_EQ(host.call(request(id, "main", "pack_export", {{"triggers", {";ship"}}, {"name", "x"}})),
            err(id, "Couldn't save the pack."));
  ++id;
  // The dialog was shown even though the save then failed, so it still counts.
  ++asked;
  EXPECT_EQ(read_file(home.home() / "elsewhere.json"), "keep");

  // Only unknown triggers: refused before any dialog.
  EXPECT_EQ(host.call(request(id, "main", "pack_export", {{"triggers", {";nope"}}, {"name", "x"}})),
            err(id, "Pick at least one snippet."));
  ++id;
  // The total hasn't moved, so the check for known triggers comes before the dialog and nobody is
  // asked for a place to save nothing.
  EXPECT_EQ(host.log()["dialogs"].size(), asked);

  // A cancelled dialog: null, nothing written.
  host.dialog(nullptr);
  EXPECT_EQ(host.call(request(id, "main", "pack_export", {{"triggers", {";ship"}}, {"name", "x"}})), ok(id, nullptr));
  ++id;
  // The full listing also shows that neither the refused nor the cancelled export left a partial
  // or temporary file behind. link.json is the link made above, and linked.json was written
  // through the linked folder.
  EXPECT_EQ(dustpail::testing::names_in(out),
            (std::vector<std::string>{"1.json", "2.json", "3.json", "link.json", "linked.json"}));

  // Places that can't be written: a folder that is gone, a "folder" that is a file.
  write_file(out / "plain", "x");
  struct Refused {
    fs::path place;
    const char* error;
  };
  // A missing parent folder gets a reason in the message; a parent that is a plain file gets only
  // the general text.
  const std::vector<Refused> refused = {
      {out / "gone" / "p.json", "Couldn't save the pack: the file or folder is gone."},
      {out / "plain" / "p.json", "Couldn't save the pack."},
  };
  for (const auto& r : refused) {
    host.dialog(r.place.string());
    EXPECT_EQ(host.call(request(id, "main", "pack_export", {{"triggers", {";ship"}}, {"name", "x"}})), err(id, r.error))
        << r.place;
    ++id;
  }
  EXPECT_EQ(read_file(out / "plain"), "x");
  EXPECT_EQ(reloads(host), 0);
}

// ---- Pack files in -----------------------------------------------------------------------

TEST(SnippetsCommands, PackImportRefusesInOrderAndAtOnce) {
  SnippetsHome home;
  home.library({prompt_snippet(";scope", "Only what I asked.")});
  const std::string before = read_file(home.library_file());
  const fs::path in = home.home() / "in";
  const auto good = pack_text("Friends", {prompt_snippet(";a", "A.")});

  // One byte over the limit. The file is all spaces, so the answer must be the one for size and
  // not one about its content.
  write_file(in / "big.json", std::string(snippets::kMaxPackBytes + 1, ' '));
  // Pads a valid pack to exactly the limit. Spaces after a JSON value are allowed, so the file
  // stays readable and only its size is on trial.
  write_file(in / "edge.json", good + std::string(snippets::kMaxPackBytes - good.size(), ' '));
  fs::create_directories(in / "folder.dustpail.json");
  // Opening a pipe for reading normally blocks until someone opens it for writing, so an import
  // that just opened the path would hang the test here.
  ASSERT_EQ(::mkfifo((in / "fifo.json").c_str(), 0644), 0);
  // The same pipe behind a link: a check that looks at the link itself and not at what it leads to
  // would miss it.
  fs::create_symlink(in / "fifo.json", in / "to-fifo.json");
  // The bytes FF and FE never occur in UTF-8, so this file fails as text before it can be judged
  // as JSON.
  write_file(in / "binary.json", std::string("{\"name\":\"\xff\xfe\"}"));
  write_file(in / "other.json", "{\"hello\": 1}");
  write_file(in / "newer.json", "{\"dustpail_pack\": 2, \"name\": \"x\", \"snippets\": []}");
  write_file(in / "bad-trigger.json",
             R"({"dustpail_pack": 1, "name": "x", "snippets": [{"trigger": ";No", "text": "t", "kind": "prompt"}]})");

  struct Case {
    std::string file;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"big.json", kNotAPackText},
      {"folder.dustpail.json", kNotAPackText},
      {"fifo.json", kNotAPackText},  // answered at once: nobody ever writes into it
      {"to-fifo.json", kNotAPackText},
      {"binary.json", "That file isn't text."},
      {"other.json", "That isn't a DustPail pack."},
      {"newer.json", "That pack is from a newer DustPail."},
      {"bad-trigger.json",
       "\";No\" can't be a shortcut. Start with ; then use lowercase letters, numbers or dashes (up to 24)."},
      {"gone.json", "Couldn't read that file: the file or folder is gone."},
  };
  CmdHost host(home);
  int id = 1;
  for (const auto& c : cases) {
    host.dialog((in / c.file).string());
    EXPECT_EQ(host.call(request(id, "main", "pack_import")), err(id, c.error)) << c.file;
    ++id;
  }
  // 1,000,000 bytes is still a pack.
  host.dialog((in / "edge.json").string());
  const auto edge = value_of(host, id++, "pack_import");
  EXPECT_EQ(edge["pack"]["name"], "Friends");

  // A cancelled dialog: null, nothing stored.
  host.dialog(nullptr);
  EXPECT_EQ(host.call(request(id, "main", "pack_import")), ok(id, nullptr));
  ++id;
  const auto dialogs = host.log()["dialogs"];
  // Nine refused files, the one at the limit and the cancelled dialog make 11. Each import asks
  // once, even when the file is then refused.
  ASSERT_EQ(dialogs.size(), cases.size() + 2);
  EXPECT_EQ(dialogs[0],
            (Json{{"kind", "open"}, {"name", ""}, {"filter", {{"name", "DustPail pack"}, {"patterns", {"*.json"}}}}}));
  // This covers the accepted file too: an import alone only previews and leaves the library's
  // bytes as they were.
  EXPECT_EQ(read_file(home.library_file()), before);
  EXPECT_EQ(reloads(host), 0);
}

TEST(SnippetsCommands, PackImportPreviewThenApplyOnceWithTheLibraryOfThatMoment) {
  SnippetsHome home;
  home.library({prompt_snippet(";scope", "Only what I asked."), emoji_snippet(";ship", "🚀")});
  const fs::path file = home.home() / "friend.dustpail.json";
  // Of the four snippets only ;scope clashes with the library now. ;plan is free at the preview
  // and becomes a clash before the apply.
  write_file(file, pack_text("From Sam", {prompt_snippet(";scope", "Sam's scope."), prompt_snippet(";tidy", "Tidy up."),
                                          prompt_snippet(";plan", "Plan first."), emoji_snippet(";party", "🎉")}));
  CmdHost host(home);

  host.dialog(file.string());
  const auto preview = value_of(host, 1, "pack_import");
  EXPECT_EQ(keys_of(preview), (std::vector<std::string>{"token", "pack", "kept"}));
  EXPECT_EQ(preview["pack"]["name"], "From Sam");
  EXPECT_EQ(preview["kept"], Json::array({";scope"}));
  EXPECT_EQ(snippets::load(home.env()).snippets.size(), 2u);  // nothing installed yet

  // The library changes meanwhile: the apply works on it, not on the preview's.
  {
    // Edits the file behind the host's back, so an apply that worked from a library remembered at
    // preview time would add ;plan a second time or lose the user's own.
    auto lib = snippets::load(home.env());
    lib.snippets.push_back(prompt_snippet(";plan", "My plan."));
    ASSERT_TRUE(snippets::save(home.env(), lib));
  }
  const auto applied = value_of(host, 2, "pack_import_apply", {{"token", preview["token"]}});
  EXPECT_EQ(keys_of(applied), (std::vector<std::string>{"library", "added", "kept"}));
  EXPECT_EQ(applied["added"], Json::array({";tidy", ";party"}));
  // ;plan was not in the preview's kept list but is here, so clashes are worked out again at the
  // apply. Both lists follow the order of the pack.
  EXPECT_EQ(applied["kept"], Json::array({";scope", ";plan"}));
  const auto saved = snippets::load(home.env());
  ASSERT_EQ(saved.snippets.size(), 5u);
  EXPECT_EQ(saved.snippets[0].text, "Only what I asked.");
  // Three snippets were there before and two were added, so index 3 is ;tidy, the first new one.
  // It takes the pack's name as its group.
  EXPECT_EQ(saved.snippets[3].group, std::optional<std::string>("From Sam"));
  EXPECT_EQ(reloads(host), 1);

  // The token is used up.
  EXPECT_EQ(host.call(request(3, "main", "pack_import_apply", {{"token", preview["token"]}})), err(3, kSnippetsUsedText, "used_token"));
  EXPECT_EQ(reloads(host), 1);
}

TEST(SnippetsCommands, PackImportApplyRefusesATokenOfAnotherKind) {
  SnippetsHome home;
  const auto web = home.home() / "code" / "web";
  // Gives the scan a project to find, which rules_preview is then asked about by its path.
  write_file(web / "package.json", "{\"name\":\"web\"}\n");
  home.library({prompt_snippet(";scope", "Only what I asked.")});
  CmdHost host(home);
  host.events.clear();
  ASSERT_EQ(host.call(request(1, "main", "scan_start")), ok(1));
  // scan_start answers before the scan is over, so the preview has to wait for this event.
  ASSERT_TRUE(host.wait_event("scan://done"));
  const auto rules = value_of(host, 2, "rules_preview",
                              {{"project", web.string()}, {"target", "claude"}, {"triggers", {";scope"}}});
  ASSERT_TRUE(rules["token"].is_string()) << rules;
  // The order of the rows matters. The first offers a rules token to the pack command, and even
  // that refusal spends it, so the second finds it used up at the command it was made for. The
  // third shows that an invented token gets the same answer as a spent one.
  expect_rows(host,
              {{"main", "pack_import_apply", {{"token", rules["token"]}}, nullptr, "That token isn't for a pack."},
               // The other preview went with it.
               {"main", "rules_write", {{"token", rules["token"]}}, nullptr, kSnippetsUsedText, "used_token"},
               {"main", "pack_import_apply", {{"token", "f00d"}}, nullptr, kSnippetsUsedText, "used_token"}},
              3);
  EXPECT_EQ(reloads(host), 0);
}

// ---- Emoji -------------------------------------------------------------------------------

TEST(SnippetsCommands, EmojiAllFollowsTheSavedSkinTone) {
  SnippetsHome home;
  CmdHost host(home);
  const auto plain = value_of(host, 1, "emoji_all");
  EXPECT_EQ(keys_of(plain), (std::vector<std::string>{"popular", "all"}));
  // No settings were saved yet, so the reply has to equal the lists for tone 0.
  EXPECT_EQ(plain, to_json(EmojiBook{emoji::favorites(0), emoji::all(0)}));

  // The tone is changed on disk while the host runs, so the next call must pick it up without a
  // restart.
  auto s = state::load_settings(home.env());
  s.skin_tone = 4;
  ASSERT_TRUE(state::save_settings(home.env(), s));
  const auto toned = value_of(host, 2, "emoji_all");
  EXPECT_EQ(toned, to_json(EmojiBook{emoji::favorites(4), emoji::all(4)}));
  // Guards against a tone that is ignored everywhere, in which case the comparison with the toned
  // lists could still pass.
  EXPECT_NE(toned["all"], plain["all"]);
  // Every line keeps its group in the full listing; the popular row has none.
  EXPECT_TRUE(toned["all"][0].contains("group"));
  EXPECT_FALSE(toned["popular"][0].contains("group"));
  // The thumbs-up sign takes the tone in both lists.
  const auto thumbs = emoji::exact("+1", 4);
  ASSERT_TRUE(thumbs);
  bool in_all = false;
  for (const auto& h : toned["all"]) in_all = in_all || h["emoji"] == *thumbs;
  EXPECT_TRUE(in_all);
}

TEST(SnippetsCommands, EmojiSearchCutsTheQueryLimitsHitsAndMatchesSubsequences) {
  SnippetsHome home;
  CmdHost host(home);
  struct Case {
    std::string query;
    std::string searched;  // what the search itself is given
  };
  // The cut is at 40 characters: "fire" keeps 36 of its 200 spaces and loses "zzz", and 39 times
  // "x" keeps just the "f" of "fire". Trailing spaces left by the cut are not trimmed.
  const std::vector<Case> cases = {
      {"a", "a"},
      {"fire" + std::string(200, ' ') + "zzz", "fire" + std::string(36, ' ')},
      {"thmbs", "thmbs"},  // letters in order, not together
      {std::string(39, 'x') + "fire", std::string(39, 'x') + "f"},
  };
  int id = 1;
  for (const auto& c : cases) {
    const auto got = value_of(host, id, "emoji_search", {{"query", c.query}});
    // Compares with a direct search given the already cut query, at most 24 hits, tone 0 and loose
    // matching switched on.
    EXPECT_EQ(got, emoji::to_json(emoji::search(c.searched, 24, 0, true))) << c.query;
    EXPECT_LE(got.size(), 24u);
    ++id;
  }
  // The loop only sets an upper bound; a query this broad has to fill all 24 places, so the limit
  // is really reached.
  EXPECT_EQ(value_of(host, id++, "emoji_search", {{"query", "a"}}).size(), 24u);
  const auto loose = value_of(host, id++, "emoji_search", {{"query", "thmbs"}});
  EXPECT_FALSE(loose.empty());
  // With loose matching off the same letters find nothing, so the hits above can only come from
  // matching letters in order with gaps.
  EXPECT_TRUE(emoji::search("thmbs", 24, 0, false).empty());
  // The picker window searches emoji too.
  EXPECT_EQ(host.call(request(id, "picker", "emoji_search", {{"query", "thmbs"}}))["value"], loose);
}

// ---- Export of prompts as agent commands -------------------------------------------------

TEST(SnippetsCommands, ExportWritesThePromptsAsCommands) {
  SnippetsHome home;
  home.library({prompt_snippet(";scope", "Only what I asked."), emoji_snippet(";ship", "🚀")});
  CmdHost host(home);
  const auto got = value_of(host, 1, "snippets_export");
  // Only the prompt is exported, with its leading ; turned into /. The emoji snippet is left out
  // without an error.
  EXPECT_EQ(got["written"], Json::array({"/scope"}));
  EXPECT_TRUE(fs::exists(home.home() / ".claude/commands/dustpail"));
  // Exporting leaves the library as it is, so there is nothing to reload.
  EXPECT_EQ(reloads(host), 0);
}

}  // namespace dustpail::app::snippets_commands_test
