// The agents room's commands through tools/cmdhost: the agents' report with its kept
// measurement, moving old agent data to the Trash, house rules and a first CLAUDE.md, on real
// project folders, a real scan and an agents' home.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/rules.h"
#include "core/agents/rules.h"
#include "core/agents/snippets.h"
#include "tests/app/cmdhost.h"
#include "tests/clean/fixture.h"
#include "tests/support/support.h"

namespace dustpail::app {
namespace {

namespace fs = std::filesystem;
using dustpail::testing::mode_of;
using dustpail::testing::read_file;
using dustpail::testing::set_mtime;
using dustpail::testing::write_file;

// Each sentence is compared as the whole answer, so a change of wording in the app has to be
// repeated here.
constexpr const char* kScanFirstText = "Scan your projects first, then try again.";
// Also the answer to a token that was never issued: the rows that send "abc" expect this sentence
// too.
constexpr const char* kUsedText = "This preview was already used or replaced. Look at it again before going ahead.";
constexpr const char* kBusyText = "DustPail is already working on something. Wait for it to finish.";

// Seconds on the real clock, used for file times. It doesn't follow `advance`, which moves only
// the host's clock.
std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A home with node projects and an agents' home: Claude Code chat logs (one old, one new),
// an MCP server configuration, and prompt snippets.
struct AgentsHome : dustpail::testing::World {
  // Makes a small node project and returns its absolute path, which the tests send back to the
  // host as the project's identity. There is no CLAUDE.md or AGENTS.md in it, so it counts as
  // lacking instructions until a test adds one.
  fs::path project(const std::string& rel) {
    const auto root = home() / rel;
    write_file(root / "package.json", "{\"name\":\"" + root.filename().string() + "\"}\n");
    write_file(root / "node_modules" / "left-pad" / "index.js", std::string(4096, 'x'));
    return root;
  }
  // A log last touched 200 days ago, which makes it unused and open to be moved. The time is set
  // after the write, because writing would bring it back to now.
  fs::path old_log(const std::string& name, std::size_t bytes) {
    const auto file = home() / ".claude/projects/-code-web" / name;
    write_file(file, std::string(bytes, 'l'));
    set_mtime(file, unix_now() - 200 * 86400);
    return file;
  }
  // Same folder as `old_log`, but the file keeps its fresh time. `agents_get` counts its bytes,
  // while `agents_trash_preview` leaves it out.
  fs::path new_log(const std::string& name, std::size_t bytes) {
    const auto file = home() / ".claude/projects/-code-web" / name;
    write_file(file, std::string(bytes, 'n'));
    return file;
  }
  // Saves n text prompts, `;rule0` with "Rule number 0." and so on, and then one emoji that can't
  // serve as a rule. With n = 2 the library holds three snippets. A failed ASSERT here leaves only
  // this helper, not the test that called it.
  void prompts(std::size_t n) {
    snippets::Library lib;
    for (std::size_t i = 0; i < n; ++i) {
      lib.snippets.push_back({.trigger = ";rule" + std::to_string(i), .text = "Rule number " + std::to_string(i) + "."});
    }
    lib.snippets.push_back({.trigger = ";party", .text = "🎉", .kind = snippets::Kind::Emoji});
    ASSERT_TRUE(snippets::save(env(), lib));
  }
};

void scan(CmdHost& host, int id) {
  host.events.clear();
  ASSERT_EQ(host.call(request(id, "main", "scan_start")), ok(id));
  ASSERT_TRUE(host.wait_event("scan://done"));
}

// Sends a command that should succeed and hands back its value. It uses EXPECT because gtest's
// ASSERT macros work only in functions that return void.
Json value_of(CmdHost& host, int id, const char* cmd, Json args = Json::object()) {
  const auto got = host.call(request(id, "main", cmd, std::move(args)));
  EXPECT_TRUE(got["ok"].get<bool>()) << got;
  return got["value"];
}

// Size of the `claude-logs` entry in an `agents_get` report. A report without that entry gives 0,
// the same as an empty one.
std::uint64_t logs_bytes(const Json& report) {
  for (const auto& item : report["data"]) {
    if (item["id"] == "claude-logs") return item["bytes"].get<std::uint64_t>();
  }
  return 0;
}

// Keys in the order the object holds them. The tests compare the whole list, so a renamed, added
// or reordered key makes them fail.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : object.items()) keys.push_back(k);
  return keys;
}

// Moves the host's clock forward so that ages of measurements and previews can be tested without
// waiting. File times stay as they are.
Json advance(CmdHost& host, int seconds) {
  return host.call(CmdHost::control("a", "advance", {{"seconds", seconds}}));
}

// ---- agents_get ---------------------------------------------------------------------------

TEST(AgentsCommands, ReportKeysAndNoScanCache) {
  AgentsHome home;
  home.old_log("a.jsonl", 3000);
  // One server under `mcpServers`; its key, "files", is the name the report must show.
  write_file(home.home() / ".claude.json", R"({"mcpServers": {"files": {"command": "npx", "args": ["files-mcp"]}}})");
  CmdHost host(home);
  const auto report = value_of(host, 1, "agents_get");
  EXPECT_EQ(keys_of(report), (std::vector<std::string>{"servers", "data", "no_instructions", "active_projects"}));
  // Nothing was scanned, so both project fields are empty, while servers and logs are still read
  // from the home folder.
  EXPECT_EQ(report["no_instructions"], Json::array());
  EXPECT_EQ(report["active_projects"], 0);
  ASSERT_EQ(report["servers"].size(), 1u);
  EXPECT_EQ(report["servers"][0]["name"], "files");
  EXPECT_EQ(logs_bytes(report), 3000u);
}

// Walks one host through a row of calls that build on each other: log bytes grow on disk, and the
// report shows the growth only when it measures again.
TEST(AgentsCommands, TheMeasurementIsKept600SecondsUnlessFreshAndAfterARun) {
  AgentsHome home;
  const auto web = home.project("code/web");
  home.old_log("a.jsonl", 1000);
  CmdHost host(home);
  scan(host, 1);
  // The scanned project counts as active and lacks instructions.
  auto first = value_of(host, 2, "agents_get", {{"fresh", false}});
  EXPECT_EQ(first["active_projects"], 1);
  EXPECT_EQ(first["no_instructions"], Json::array({Json::array({"web", web.string()})}));

  struct Step {
    const char* what;
    std::size_t add;  // bytes of a new log written before the call
    int advance;      // seconds the test clock moves before the call
    // No value leaves the key out of the request, while `Json(nullptr)` sends an explicit null.
    // Both must act like false.
    std::optional<Json> fresh;
    std::uint64_t bytes;
  };
  // The order matters, as each row starts from the disk and clock the last one left. The 10 bytes
  // added in the first row stay unseen at 599 s and show up as 1010 with `fresh`. That call
  // restarts the 600 s, so the 20 bytes added next are hidden for another 599 s, and one second
  // later the sum is 1000 + 10 + 20 = 1030.
  const Step steps[] = {
      {"kept, fresh absent", 10, 0, std::nullopt, 1000},
      {"kept, fresh null", 0, 0, Json(nullptr), 1000},
      {"kept, fresh false, 599 s on", 0, 599, false, 1000},
      {"fresh measures again", 0, 0, true, 1010},
      {"kept after the fresh measurement", 20, 599, false, 1010},
      {"600 s on: measured again", 0, 1, false, 1030},
  };
  // The id also names the new log files, so each row that adds bytes writes a file of its own.
  int id = 10;
  for (const auto& s : steps) {
    if (s.add) home.new_log("n" + std::to_string(id) + ".jsonl", s.add);
    if (s.advance) {
      ASSERT_TRUE(advance(host, s.advance)["ok"].get<bool>());
    }
    Json args = Json::object();
    if (s.fresh) args["fresh"] = *s.fresh;
    EXPECT_EQ(logs_bytes(value_of(host, id++, "agents_get", args)), s.bytes) << s.what;
  }

  // A run empties the kept measurement: the next plain call measures again.
  home.new_log("late.jsonl", 5);
  // Only the 1000-byte old log is unused; the new ones stay behind.
  const auto preview = value_of(host, 30, "agents_trash_preview", {{"ids", {"claude-logs"}}});
  ASSERT_TRUE(preview["token"].is_string()) << preview;
  host.confirm("yes");
  EXPECT_EQ(host.call(request(31, "main", "agents_trash_run", {{"token", preview["token"]}})),
            ok(31, "Moved 1 KB to the Trash."));
  // What remains is 10 + 20 + 5 = 35 bytes. The clock hasn't moved since the last measurement, so
  // a kept one would still say 1030.
  EXPECT_EQ(logs_bytes(value_of(host, 32, "agents_get")), 35u);
}

// ---- Moving agent data to the Trash --------------------------------------------------------

TEST(AgentsCommands, TrashPreviewsCancelBusyAndRun) {
  AgentsHome home;
  home.project("code/web");
  // A project with an aged node_modules, so that `clean_preview` further down has something to
  // offer and gives out a token.
  dustpail::testing::node_project(home.home() / "code/deadapp", 200);
  dustpail::testing::age_tree(home.home() / "code/deadapp/node_modules", unix_now() - 200 * 86400);
  const auto old = home.old_log("old.jsonl", 2048);
  // In use, so it must not be in the preview: the count below is 1 and the size 2048, not 2148.
  home.new_log("new.jsonl", 100);
  CmdHost host(home);
  scan(host, 1);
  // Choosing nothing, or ids that lead to nothing, is no error: the call succeeds with a null
  // token, so there is nothing to run.
  const Json nothing{{"token", nullptr}, {"count", 0}, {"bytes", 0}};
  // `expect_rows` sends the rows in turn, numbering requests from the last argument, and returns
  // the id to go on with.
  int id = expect_rows(host, {
                                 {"main", "agents_trash_preview", {{"ids", Json::array()}}, nothing},
                                 {"main", "agents_trash_preview", {{"ids", {"nope", "cursor"}}}, nothing},
                                 {"main", "agents_trash_run", {{"token", "abc"}}, nullptr, kUsedText, "used_token"},
                             },
                       2);

  // Cancelled: nothing moves and the token is spent.
  auto preview = value_of(host, id++, "agents_trash_preview", {{"ids", {"claude-logs"}}});
  ASSERT_TRUE(preview["token"].is_string());
  EXPECT_EQ(keys_of(preview), (std::vector<std::string>{"token", "count", "bytes"}));
  EXPECT_EQ(preview["count"], 1);
  EXPECT_EQ(preview["bytes"], 2048);
  // The answer is set before the run, because the run asks its question while the call is in
  // progress.
  host.confirm("no");
  EXPECT_EQ(host.call(request(id, "main", "agents_trash_run", {{"token", preview["token"]}})),
            err(id, "Cancelled. Nothing was moved.", "cancelled"));
  ++id;
  // The same token again: asking the question has used it up, even though the answer was no.
  EXPECT_EQ(host.call(request(id, "main", "agents_trash_run", {{"token", preview["token"]}})), err(id, kUsedText, "used_token"));
  ++id;
  // A preview older than ten minutes: refused as stale, nothing asked.
  preview = value_of(host, id++, "agents_trash_preview", {{"ids", {"claude-logs"}}});
  // 600 seconds on, the preview is already too old.
  ASSERT_TRUE(advance(host, 600)["ok"].get<bool>());
  EXPECT_EQ(host.call(request(id, "main", "agents_trash_run", {{"token", preview["token"]}})),
            err(id, "This preview is more than 10 minutes old. Look at it again before going ahead.", "stale_token"));
  ++id;
  EXPECT_TRUE(fs::exists(old));
  // One question in all, from the cancelled run. The unknown, spent and stale tokens were turned
  // down before any dialog came up.
  EXPECT_EQ(host.log()["confirms"],
            Json::array({{{"title", "Move 2 KB to the Trash?"},
                          {"message", "1 unused items from your AI agents' folders. They stay in the Trash until you "
                                      "empty it."},
                          {"button", "Move to Trash"}}}));

  // Busy: a clean waits on its question; the refusal leaves the token usable.
  preview = value_of(host, id++, "agents_trash_preview", {{"ids", {"claude-logs"}}});
  // A second preview of another kind is taken while the first is still open; the agents' token
  // must outlive it.
  const auto clean = value_of(host, id++, "clean_preview", {{"names", {"deadapp"}}, {"worktrees", false}});
  ASSERT_TRUE(clean["token"].is_string()) << clean;
  // With "hold" the question stays open: `clean_run` has already answered ok, but its work is
  // waiting, which keeps the host busy.
  host.confirm("hold");
  ASSERT_EQ(host.call(request(id, "main", "clean_run", {{"token", clean["token"]}})), ok(id));
  ++id;
  // Being busy is checked before the token is taken. Otherwise the run at the end of this test
  // would get the used-token sentence.
  EXPECT_EQ(host.call(request(id, "main", "agents_trash_run", {{"token", preview["token"]}})), err(id, kBusyText, "busy"));
  ++id;
  EXPECT_EQ(host.release("no")["value"], true);
  // The refused clean ends with an error event. Waiting for it makes sure the host is idle again
  // before the next run.
  ASSERT_TRUE(host.wait_event("clean://error"));
  host.confirm("yes");
  EXPECT_EQ(host.call(request(id, "main", "agents_trash_run", {{"token", preview["token"]}})),
            ok(id, "Moved 2 KB to the Trash."));
  ++id;
  EXPECT_FALSE(fs::exists(old));
  // The move goes to the desktop's Trash folder under the home, with the file name kept.
  EXPECT_TRUE(fs::exists(home.home() / ".local/share/Trash/files/old.jsonl"));
}

// Items are looked at again when the run starts, since the user may go on working between the
// preview and the answer.
TEST(AgentsCommands, TrashItemsThatChangedAreLeftAndOtherKindsAreUsedUp) {
  AgentsHome home;
  home.project("code/web");
  const auto a = home.old_log("a.jsonl", 100);
  const auto b = home.old_log("b.jsonl", 200);
  CmdHost host(home);
  scan(host, 1);
  auto preview = value_of(host, 2, "agents_trash_preview", {{"ids", {"claude-logs"}}});
  EXPECT_EQ(preview["count"], 2);
  // Both were written to again after the preview.
  set_mtime(a, unix_now());
  set_mtime(b, unix_now());
  host.confirm("yes");
  // Leaving every item behind still counts as success. The sentence then tells both the moved and
  // the left counts, here 0 and 2.
  EXPECT_EQ(host.call(request(3, "main", "agents_trash_run", {{"token", preview["token"]}})),
            ok(3, "Moved 0 KB (0 items) to the Trash. 2 were left: in use again, or changed."));
  EXPECT_TRUE(fs::exists(a));
  EXPECT_TRUE(fs::exists(b));

  // A token of another kind: refused with this run's sentence, and used up.
  const auto draft = value_of(host, 4, "instructions_preview", {{"path", (home.home() / "code/web").string()}});
  ASSERT_TRUE(draft["token"].is_string());
  // The second row uses the draft with its own command and finds it spent, so a mix-up costs the
  // user a new preview.
  expect_rows(host,
              {
                  {"main", "agents_trash_run", {{"token", draft["token"]}}, nullptr,
                   "That preview isn't for moving agent data. Open it again."},
                  {"main", "instructions_write", {{"token", draft["token"]}}, nullptr, kUsedText, "used_token"},
              },
              5);
}

// ---- House rules ---------------------------------------------------------------------------

TEST(AgentsCommands, RulesRefusalsInOrder) {
  // Each refused project has a single obstacle of its own, so the sentence that comes back shows
  // which check stopped it.
  AgentsHome home;
  const auto web = home.project("code/web");
  const auto linked = home.project("code/linked");
  const auto big = home.project("code/big");
  const auto binary = home.project("code/binary");
  // The link points at a path that doesn't exist. It must be refused all the same, so the link
  // itself has to be looked at, not what it leads to.
  fs::create_symlink(home.home() / "elsewhere", linked / "CLAUDE.md");
  write_file(big / "AGENTS.md", std::string(1'000'001, 'x'));
  // The bytes 0xff and 0xfe don't occur in UTF-8, so this file can't be read as text.
  write_file(binary / "AGENTS.md", std::string("\xff\xfe text"));
  home.prompts(2);
  CmdHost host(home);
  // Builds the arguments of `rules_preview`; with no triggers given it picks `;rule0`, which is a
  // valid choice.
  auto args = [](const fs::path& p, const char* target, Json triggers = {";rule0"}) {
    return Json{{"project", p.string()}, {"target", target}, {"triggers", std::move(triggers)}};
  };
  // The arguments are fine, yet without a scan there are no known projects to write into.
  int id = expect_rows(host, {{"main", "rules_preview", args(web, "claude"), nullptr, kScanFirstText}});
  scan(host, id++);
  // Kept in a named string because the row below holds only a pointer to its characters.
  const std::string link_text = (linked / "CLAUDE.md").string() + " is a link, so DustPail won't write through it.";
  // The parent folder `code` isn't a project itself, and the target must match in case, so
  // "CLAUDE" is unknown. The linked project is sent with no triggers and still gets the link
  // sentence, so the link is checked before the choice of prompts. `;party` is an emoji and
  // `;nope` doesn't exist, which leaves no rule to write.
  expect_rows(
      host,
      {
          {"main", "rules_preview", args(home.home() / "code", "claude"), nullptr,
           "DustPail only writes into projects it found."},
          {"main", "rules_preview", args(web, "CLAUDE"), nullptr, "Unknown file."},
          {"main", "rules_preview", args(linked, "claude", Json::array()), nullptr,
           link_text.c_str()},
          {"main", "rules_preview", args(web, "claude", {";party", ";nope"}), nullptr, "Pick at least one prompt."},
          {"main", "rules_preview", args(big, "agents"), nullptr, "That file is too big or not a regular file."},
          {"main", "rules_preview", args(binary, "agents"), nullptr, "That file isn't text."},
          {"main", "rules_write", {{"token", "abc"}}, nullptr, kUsedText, "used_token"},
      },
      id);
}

// The file belongs to the user, and only the block between the two markers is DustPail's. The
// steps are a cancelled write, a first block added at the end, and then that block replaced in the
// middle of the file.
TEST(AgentsCommands, RulesRewriteKeepsTheRestAndTheMode) {
  AgentsHome home;
  const auto web = home.project("code/web");
  // Windows and Unix line ends are mixed on purpose: a rewrite that evened them out would change
  // the user's bytes.
  const std::string before = "# Web\r\n\r\nKeep this line.\n";
  write_file(web / "CLAUDE.md", before, 0600);
  home.prompts(2);
  CmdHost host(home);
  scan(host, 1);
  // The triggers are sent in reverse, but the block lists rule 0 first: the order comes from the
  // library, not from the request.
  const Json args{{"project", web.string()}, {"target", "claude"}, {"triggers", {";rule1", ";rule0"}}};
  auto preview = value_of(host, 2, "rules_preview", args);
  EXPECT_EQ(keys_of(preview), (std::vector<std::string>{"token", "file", "exists", "block"}));
  EXPECT_EQ(preview["file"], "CLAUDE.md");
  EXPECT_EQ(preview["exists"], true);
  const std::string block = preview["block"];
  EXPECT_EQ(block,
            "<!-- dustpail:rules:start -->\n## House rules\n\n- Rule number 0.\n- Rule number 1.\n\n"
            "<!-- dustpail:rules:end -->\n");

  host.confirm("no");
  EXPECT_EQ(host.call(request(3, "main", "rules_write", {{"token", preview["token"]}})),
            err(3, "Cancelled. Nothing was written.", "cancelled"));
  EXPECT_EQ(read_file(web / "CLAUDE.md"), before);

  // The cancelled run spent the first token, so a new preview is needed.
  preview = value_of(host, 4, "rules_preview", args);
  host.confirm("yes");
  EXPECT_EQ(host.call(request(5, "main", "rules_write", {{"token", preview["token"]}})), ok(5, "CLAUDE.md"));
  const std::string after = read_file(web / "CLAUDE.md");
  EXPECT_TRUE(after.starts_with(before)) << after;
  EXPECT_TRUE(after.ends_with(block)) << after;
  // The write renames a temporary file over this one, so the old mode has to be carried over or a
  // private file could become readable to others.
  EXPECT_EQ(mode_of(web / "CLAUDE.md"), 0600u);

  // Written again with one rule: only the block changes, the text around it stays byte for byte.
  write_file(web / "CLAUDE.md", after + "Tail.\n", 0600);
  preview = value_of(host, 6, "rules_preview",
                     Json{{"project", web.string()}, {"target", "claude"}, {"triggers", {";rule1"}}});
  host.confirm("yes");
  EXPECT_EQ(host.call(request(7, "main", "rules_write", {{"token", preview["token"]}})), ok(7, "CLAUDE.md"));
  // The "\n" is the blank line put in front of the block by the first write. It isn't doubled by
  // the second, and the tail follows the end marker directly.
  EXPECT_EQ(read_file(web / "CLAUDE.md"), before + "\n" + std::string(preview["block"]) + "Tail.\n");
  EXPECT_EQ(mode_of(web / "CLAUDE.md"), 0600u);
  // The full listing also shows that no temporary file stayed in the project.
  EXPECT_EQ(dustpail::testing::names_in(web),
            (std::vector<std::string>{"CLAUDE.md", "node_modules", "package.json"}));
}

// Cursor's file opens with a head in front of the rules. It is added both when the file is missing
// and when it holds nothing but white space.
TEST(AgentsCommands, CursorRulesGetTheirHeadWhenNewOrBlank) {
  AgentsHome home;
  const auto fresh = home.project("code/fresh");
  const auto blank = home.project("code/blank");
  write_file(blank / ".cursor/rules/dustpail.mdc", " \n\t\n");
  home.prompts(1);
  CmdHost host(home);
  scan(host, 1);
  const std::string head(snippets::kCursorFrontmatter);
  int id = 2;
  for (const auto& project : {fresh, blank}) {
    const auto preview =
        value_of(host, id++, "rules_preview", {{"project", project.string()}, {"target", "cursor"}, {"triggers", {";rule0"}}});
    EXPECT_EQ(preview["file"], ".cursor/rules/dustpail.mdc");
    const std::string shown = preview["block"];
    EXPECT_TRUE(shown.starts_with(head)) << project;
    host.confirm("yes");
    EXPECT_EQ(host.call(request(id, "main", "rules_write", {{"token", preview["token"]}})),
              ok(id, ".cursor/rules/dustpail.mdc"));
    ++id;
    // The file is exactly the preview, so in the blank project the old spaces and line breaks are
    // gone rather than kept in front of the head.
    EXPECT_EQ(read_file(project / ".cursor/rules/dustpail.mdc"), shown) << project;
  }
}

// With twelve rules the dialog has to be shortened, although the block itself holds them all.
TEST(AgentsCommands, RulesDialogShowsEightRulesAndTheMoreMark) {
  AgentsHome home;
  const auto web = home.project("code/web");
  home.prompts(12);
  CmdHost host(home);
  scan(host, 1);
  Json triggers = Json::array();
  for (int i = 0; i < 12; ++i) triggers.push_back(";rule" + std::to_string(i));
  const auto preview =
      value_of(host, 2, "rules_preview", {{"project", web.string()}, {"target", "agents"}, {"triggers", triggers}});
  host.confirm("no");
  host.call(request(3, "main", "rules_write", {{"token", preview["token"]}}));
  // Eight lines are shown and the heading is one of them, so rules 0 to 6 fit and the "…" stands
  // for the other five.
  std::string lines = "## House rules";
  for (int i = 0; i < 7; ++i) lines += "\n- Rule number " + std::to_string(i) + ".";
  EXPECT_EQ(host.log()["confirms"],
            Json::array({{{"title", "Add house rules to AGENTS.md?"},
                          {"message", "In web. Agents will read:\n\n" + lines +
                                          "\n…\n\nOnly the house rules block DustPail wrote is replaced; everything "
                                          "else in the file stays exactly as it is."},
                          {"button", "Add them"}}}));
}

// Calls `rules_confirmation` directly, without a host, so that the project name and the block can
// hold characters that are awkward to get through real files.
TEST(AgentsCommands, RulesDialogLinesArePrintableAndCut) {
  RulesAction action{"/p/CLAUDE.md",
                     std::string(snippets::kRulesStart) + "\n## House rules\n\n-  bell\a here \n- " +
                         std::string(200, 'y') + "\n\n" + std::string(snippets::kRulesEnd) + "\n",
                     "we\nb", "CLAUDE.md", false};
  const auto c = rules_confirmation(action);
  EXPECT_EQ(c.title, "Add house rules to CLAUDE.md?");
  // Control characters turn into "?", both in the project name and in the rule, and the space at
  // the end of a line is dropped. The markers and blank lines are left out. The long rule is cut
  // to 110 characters, "- " plus 108 of the 200 y's.
  EXPECT_EQ(c.message, "In we?b. Agents will read:\n\n## House rules\n-  bell? here\n- " + std::string(108, 'y') +
                           "\n\nOnly the house rules block DustPail wrote is replaced; everything else in the file "
                           "stays exactly as it is.");
}

// What the preview found may no longer hold when the answer comes, so links and the project are
// checked again at the write. The answer is yes in all three cases, so it is the write that has to
// refuse.
TEST(AgentsCommands, RulesWriteRefusesALinkMadeAfterThePreviewAndAProjectGoneFromTheWalk) {
  AgentsHome home;
  const auto web = home.project("code/web");
  const auto gone = home.project("code/gone");
  home.prompts(1);
  CmdHost host(home);
  scan(host, 1);
  auto preview_of = [&](int id, const fs::path& p) {
    return value_of(host, id, "rules_preview", {{"project", p.string()}, {"target", "cursor"}, {"triggers", {";rule0"}}});
  };
  // A link where a folder is to be made.
  auto preview = preview_of(2, web);
  fs::create_directories(home.home() / "outside");
  // The link takes the place of `.cursor`, a parent folder of the file to be written. Following it
  // would create the rules outside the project.
  fs::create_symlink(home.home() / "outside", web / ".cursor");
  host.confirm("yes");
  // The sentence names the link that was found, not the rules file below it.
  EXPECT_EQ(host.call(request(3, "main", "rules_write", {{"token", preview["token"]}})),
            err(3, (web / ".cursor").string() + " is a link, so DustPail won't write through it."));
  EXPECT_EQ(dustpail::testing::names_in(home.home() / "outside"), std::vector<std::string>{});
  // Removes the link itself; the folder it points to stays for the next case.
  fs::remove(web / ".cursor");

  // A link put at the file itself.
  preview = value_of(host, 20, "rules_preview", {{"project", web.string()}, {"target", "claude"}, {"triggers", {";rule0"}}});
  write_file(home.home() / "outside" / "theirs.md", "Theirs.\n");
  fs::create_symlink(home.home() / "outside" / "theirs.md", web / "CLAUDE.md");
  host.confirm("yes");
  EXPECT_EQ(host.call(request(21, "main", "rules_write", {{"token", preview["token"]}})),
            err(21, (web / "CLAUDE.md").string() + " is a link, so DustPail won't write through it."));
  // The file behind the link keeps its text.
  EXPECT_EQ(read_file(home.home() / "outside" / "theirs.md"), "Theirs.\n");

  preview = preview_of(4, gone);
  fs::remove_all(gone);
  // The new scan is what drops the project from the known ones. The token is still accepted after
  // it, so the refusal is about the project and not about the preview.
  scan(host, 5);
  host.confirm("yes");
  EXPECT_EQ(host.call(request(6, "main", "rules_write", {{"token", preview["token"]}})),
            err(6, "That project is no longer in the last walk."));
  // The write must not bring the deleted folder back by creating the path to its file.
  EXPECT_FALSE(fs::exists(gone));
}

// The temporary file is flushed before it is renamed over the target, and the folder after.
TEST(AgentsCommands, RulesWriteFlushesBeforeTheRename) {
  // Depends on a tool that may be missing, so the test is skipped rather than failed without it.
  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  AgentsHome home;
  const auto web = home.project("code/web");
  write_file(web / "CLAUDE.md", "# Web\n");
  home.prompts(1);
  const auto trace = home.home() / "trace.txt";
  {
    // Runs the host under strace, following its threads and child processes, and records just the
    // flush and rename calls to a file in the order they happen.
    CmdHost host(home, {}, {},
                 {"/usr/bin/strace", "-f", "-qq", "-o", trace.string(), "-e",
                  "trace=fsync,fdatasync,rename,renameat,renameat2"});
    scan(host, 1);
    const auto preview = value_of(host, 2, "rules_preview",
                                  {{"project", web.string()}, {"target", "claude"}, {"triggers", {";rule0"}}});
    // A missing token here is taken to mean that tracing isn't allowed in this environment.
    if (!preview["token"].is_string()) GTEST_SKIP() << "strace could not run cmdhost here";
    host.confirm("yes");
    EXPECT_EQ(host.call(request(3, "main", "rules_write", {{"token", preview["token"]}})), ok(3, "CLAUDE.md"));
    // The host has to end before the trace is read, or its last lines might not be there yet.
    host.finish();
  }
  const std::string log = read_file(trace);
  if (log.find("rename") == std::string::npos) GTEST_SKIP() << "no trace here: " << log;
  // The name of the temporary file marks the rename in the trace, which tells it apart from
  // renames of other files.
  const auto rename_call = log.find(".dustpail-rules-");
  ASSERT_NE(rename_call, std::string::npos) << log;
  const auto line_start = log.rfind('\n', rename_call);
  // Everything up to the line in front of the rename. If the rename is on the first line, this is
  // empty and the check for an earlier flush fails.
  const std::string before = log.substr(0, line_start == std::string::npos ? 0 : line_start);
  const std::string after = log.substr(rename_call);
  // Without this flush a power cut could leave the new name pointing at a file whose contents
  // never reached the disk. An `fdatasync(` wouldn't match this text.
  EXPECT_NE(before.find("fsync("), std::string::npos) << log;
  // The rename is a change to the folder, so it lasts through a power cut only once the folder is
  // flushed too.
  EXPECT_NE(after.find("fsync("), std::string::npos) << log;
}

// ---- Instructions --------------------------------------------------------------------------

TEST(AgentsCommands, InstructionsRefusalsCancelAndACopyMadeMeanwhile) {
  AgentsHome home;
  const auto web = home.project("code/web");
  const auto done = home.project("code/done");
  write_file(done / "AGENTS.md", "Be kind.\n");
  CmdHost host(home);
  int id = expect_rows(host, {{"main", "instructions_preview", {{"path", web.string()}}, nullptr, kScanFirstText}});
  scan(host, id++);
  // The path must equal the scanned one character for character, so a slash at the end is enough
  // to be refused. An AGENTS.md counts as instructions, even though the file this command writes
  // is CLAUDE.md.
  id = expect_rows(host,
                   {
                       {"main", "instructions_preview", {{"path", web.string() + "/"}}, nullptr,
                        "DustPail only writes into projects it found."},
                       {"main", "instructions_preview", {{"path", done.string()}}, nullptr,
                        "This project already has instructions for agents."},
                       {"main", "instructions_write", {{"token", "abc"}}, nullptr, kUsedText, "used_token"},
                   },
                   id);
  auto preview = value_of(host, id++, "instructions_preview", {{"path", web.string()}});
  EXPECT_EQ(keys_of(preview), (std::vector<std::string>{"token", "content"}));
  // The draft is made for this project and mentions it by name.
  EXPECT_NE(std::string(preview["content"]).find("web"), std::string::npos);
  host.confirm("no");
  EXPECT_EQ(host.call(request(id, "main", "instructions_write", {{"token", preview["token"]}})),
            err(id, "Cancelled. Nothing was written.", "cancelled"));
  ++id;
  EXPECT_FALSE(fs::exists(web / "CLAUDE.md"));

  // Someone else adds one after the preview: it is left as it is.
  preview = value_of(host, id++, "instructions_preview", {{"path", web.string()}});
  // Its text and its mode both differ from what the command would write, so either kind of change
  // would be noticed.
  write_file(web / "CLAUDE.md", "Mine.\n", 0600);
  host.confirm("yes");
  EXPECT_EQ(host.call(request(id, "main", "instructions_write", {{"token", preview["token"]}})),
            err(id, "Instructions appeared in the meantime, so nothing was written."));
  EXPECT_EQ(read_file(web / "CLAUDE.md"), "Mine.\n");
  EXPECT_EQ(mode_of(web / "CLAUDE.md"), 0600u);
  // Entry 0 belongs to the cancelled write. That there is a second one shows the user was asked
  // before the write found the file and gave up.
  EXPECT_EQ(host.log()["confirms"][1],
            (Json{{"title", "Add CLAUDE.md to web?"},
                  {"message", "A new file at the top of the project. Edit it any time: agents read it at the start "
                              "of every session."},
                  {"button", "Add it"}}));
}

TEST(AgentsCommands, InstructionsAreCreatedExclusivelyWithMode0644) {
  AgentsHome home;
  const auto web = home.project("code/web");
  CmdHost host(home);
  scan(host, 1);
  const auto preview = value_of(host, 2, "instructions_preview", {{"path", web.string()}});
  host.confirm("yes");
  EXPECT_EQ(host.call(request(3, "main", "instructions_write", {{"token", preview["token"]}})),
            ok(3, "Added CLAUDE.md to web."));
  // What was shown in the preview is what gets written, byte for byte.
  EXPECT_EQ(read_file(web / "CLAUDE.md"), std::string(preview["content"]));
  EXPECT_EQ(mode_of(web / "CLAUDE.md"), 0644u);
  // No scan ran since the file was added, and yet the project is already refused.
  expect_rows(host,
              {{"main", "instructions_preview", {{"path", web.string()}}, nullptr,
                "This project already has instructions for agents."}},
              4);
}

}  // namespace
}  // namespace dustpail::app
