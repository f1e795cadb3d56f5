// The records the page reads, asked of the real cmdhost and held against the golden files in
// tests/golden/records/ (one per record, named as the page's type). The page's own tests check
// the same files against its type declarations, so a field renamed, added or dropped on either
// side fails one of the two. Only the shape is compared: the keys of every object, the kind of
// every value (a null on either side matches any kind); the values themselves are examples.
//
// DUSTPAIL_UPDATE_GOLDEN=1 writes the live replies into the golden files instead of comparing
// (after a deliberate change of a record; the page's types must follow).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "app/expand/expander.h"
#include "core/agents/snippets.h"
#include "core/base/cache.h"
#include "core/base/settings.h"
#include "core/base/model.h"
#include "core/base/state.h"
#include "tests/activity/fixture.h"
#include "tests/app/cmdhost.h"
#include "tests/app/expand_fakes.h"
#include "tests/clean/cache_fixture.h"
#include "tests/clean/fixture.h"
#include "tests/safety/fake_tools.h"
#include "tests/support/background.h"
#include "tests/support/fake_keys.h"
#include "tests/support/records.h"
#include "tests/support/support.h"

namespace dustpail::app {
namespace {

namespace fs = std::filesystem;
namespace t = dustpail::testing;
namespace fx = dustpail::aiweek::fixture;

// ---- Shapes -------------------------------------------------------------------------------

std::string kind_of(const Json& v) {
  if (v.is_string()) return "a string";
  if (v.is_number()) return "a number";
  if (v.is_boolean()) return "a bool";
  if (v.is_object()) return "an object";
  if (v.is_array()) return "an array";
  return "null";
}

// Where `live` first differs in shape from `golden`, as "path: what here, what in the golden
// file"; nothing when the shapes agree. An element of a live array agrees when it agrees with
// any element of the golden array (a golden array may show an element with its optional
// fields and one without); when none does, the difference named is the one with the golden
// element at the same place (or the last).
//
// `maps` names the objects whose keys are data (a path → value map): each of their values is
// held against the golden map's values as an array's elements are.
std::optional<std::string> shape_difference(const Json& live, const Json& golden, const std::string& at,
                                            const std::set<std::string>& maps = {}) {
  if (live.is_null() || golden.is_null()) return std::nullopt;
  if (kind_of(live) != kind_of(golden)) {
    return fmt::format("{}: {} here, {} in the golden file", at, kind_of(live), kind_of(golden));
  }
  if (live.is_object() && maps.contains(at)) {
    Json live_values = Json::array(), golden_values = Json::array();
    for (const auto& [key, value] : live.items()) live_values.push_back(value);
    for (const auto& [key, value] : golden.items()) golden_values.push_back(value);
    return shape_difference(live_values, golden_values, at + "[*]", maps);
  }
  if (live.is_object()) {
    for (const auto& [key, value] : live.items()) {
      const std::string inner = at + "." + key;
      if (!golden.contains(key)) return fmt::format("{}: {} here, missing in the golden file", inner, kind_of(value));
      if (auto d = shape_difference(value, golden[key], inner, maps)) return d;
    }
    for (const auto& [key, value] : golden.items()) {
      if (!live.contains(key)) return fmt::format("{}.{}: missing here, {} in the golden file", at, key, kind_of(value));
    }
    return std::nullopt;
  }
  if (live.is_array()) {
    for (std::size_t i = 0; i < live.size(); ++i) {
      const std::string inner = fmt::format("{}[{}]", at, i);
      if (golden.empty()) return fmt::format("{}: {} here, no element in the golden file", inner, kind_of(live[i]));
      bool agrees = false;
      for (const auto& g : golden) {
        if (!shape_difference(live[i], g, inner, maps)) {
          agrees = true;
          break;
        }
      }
      if (!agrees) return shape_difference(live[i], golden[std::min(i, golden.size() - 1)], inner, maps);
    }
  }
  return std::nullopt;
}

fs::path golden_file(const std::string& record) {
  return fs::path(DUSTPAIL_SOURCE_DIR) / "tests" / "golden" / "records" / (record + ".json");
}

bool updating() {
  const char* v = std::getenv("DUSTPAIL_UPDATE_GOLDEN");
  return v && std::string(v) == "1";
}

// Holds a live reply against the record's golden file, or writes it there when updating.
void expect_shape(const std::string& record, const Json& live, const std::set<std::string>& maps = {}) {
  SCOPED_TRACE(record);
  const fs::path file = golden_file(record);
  if (updating()) {
    t::write_file(file, live.dump(2) + "\n");
    return;
  }
  if (!fs::exists(file)) {
    ADD_FAILURE() << file << " is missing; DUSTPAIL_UPDATE_GOLDEN=1 writes it";
    return;
  }
  const auto golden = json::parse(t::read_file(file));
  ASSERT_TRUE(golden) << file << ": " << golden.error();
  if (auto d = shape_difference(live, *golden, record, maps)) ADD_FAILURE() << *d;
}

TEST(RecordShapes, DifferencesAreNamedByTheirPath) {
  const Json golden = Json::parse(R"({"a": {"b": [{"c": 1, "d": null}, {"c": 2}]}, "e": "x"})");
  struct Case {
    const char* live;
    const char* difference;  // "" when the shapes agree
  };
  const std::vector<Case> cases = {
      {R"({"a": {"b": [{"c": 3}, {"c": 4, "d": "y"}]}, "e": null})", ""},
      {R"({"a": {"b": []}, "e": "z"})", ""},
      {R"({"a": {"b": [{"c": 3, "f": true}]}, "e": "x"})", "R.a.b[0].f: a bool here, missing in the golden file"},
      {R"({"a": {"b": [{"c": "3"}]}, "e": "x"})", "R.a.b[0].c: a string here, a number in the golden file"},
      {R"({"a": {}, "e": "x"})", "R.a.b: missing here, an array in the golden file"},
      {R"({"a": {"b": [{"c": 1}]}})", "R.e: missing here, a string in the golden file"},
      {R"({"a": [], "e": "x"})", "R.a: an array here, an object in the golden file"},
  };
  for (const auto& c : cases) {
    const auto d = shape_difference(Json::parse(c.live), golden, "R");
    EXPECT_EQ(d.value_or(""), c.difference) << c.live;
  }
  const Json map = Json::parse(R"({"m": {"/a": {"x": 1}}})");
  EXPECT_EQ(shape_difference(Json::parse(R"({"m": {"/b": {"x": 2}, "/c": {"x": 3}}})"), map, "R", {"R.m"}), std::nullopt);
  EXPECT_EQ(shape_difference(Json::parse(R"({"m": {"/b": {"y": 2}}})"), map, "R", {"R.m"}).value_or(""),
            "R.m[*][0].y: a number here, missing in the golden file");
  EXPECT_EQ(shape_difference(Json::parse(R"({"m": {"/b": {"x": 2}}})"), map, "R").value_or(""),
            "R.m./b: an object here, missing in the golden file");
  EXPECT_EQ(shape_difference(Json::parse(R"([1])"), Json::array(), "R").value_or(""),
            "R[0]: a number here, no element in the golden file");
}

// ---- Worlds -------------------------------------------------------------------------------

struct Asker {
  CmdHost& host;
  int id = 0;
  Json value(const char* cmd, Json args = Json::object()) {
    const Json got = host.call(request(++id, "main", cmd, std::move(args)));
    EXPECT_EQ(got["ok"], true) << cmd << " " << got.dump();
    return got["value"];
  }
  // Asks a command and holds its answer against the record's golden file; answers it.
  Json check(const std::string& record, const char* cmd, Json args = Json::object(),
             const std::set<std::string>& maps = {}) {
    Json got = value(cmd, std::move(args));
    expect_shape(record, got, maps);
    return got;
  }
  // Starts a job; true when it started (its events are then sure to come).
  bool started(const char* cmd, Json args = Json::object()) {
    const Json got = host.call(request(++id, "main", cmd, std::move(args)));
    EXPECT_EQ(got["ok"], true) << cmd << " " << got.dump();
    return got["ok"] == true;
  }
  Json event(const std::string& name) { return host.take_event(name)["payload"]; }
};

// A saved scan with every optional field set, and tool caches cleared by a fake npm.
TEST(RecordShapes, TheSavedReportAndTheCaches) {
  t::World world;
  const fs::path tools = world.home() / "tools";
  fs::create_directories(tools);
  t::write_file(tools / "npm", "#!/bin/sh\necho cleaned\n", 0755);
  model::ScanReport report = t::full_report();
  model::Finding npm = t::cache_finding("npm", "npm cache", 4096);
  npm.path = (world.home() / ".npm/_cacache").string();
  report.global_findings.push_back(npm);
  // A cache whose tool isn't among the tools: the report says why it can't be cleared now.
  model::Finding go = t::cache_finding("go_mod", "Go module cache", 8192);
  go.path = (world.home() / "go/pkg/mod").string();
  report.global_findings.push_back(go);
  state::save_cache(world.env(), report);
  CmdHost host(world, {}, {"--tools", tools.string()});
  Asker ask{host};

  const Json saved = ask.check("ScanReport", "report_get");
  // What the page counts as clearable is what the preview plans: npm can run, go isn't there.
  EXPECT_FALSE(saved["global_findings"][1].contains("cannot_clear")) << saved["global_findings"];
  EXPECT_EQ(saved["global_findings"][2]["cannot_clear"], "go isn't installed");
  // As saved: nothing is asked of the tools, and nothing says what can't be cleared.
  const Json quick = ask.check("ScanReport", "report_get", {{"saved", true}});
  EXPECT_FALSE(quick["global_findings"][2].contains("cannot_clear")) << quick["global_findings"];
  EXPECT_EQ(quick["global_findings"].size(), saved["global_findings"].size());
  const Json preview = ask.check("CachePreview", "caches_preview", {{"ids", {"npm", "wat"}}});
  ASSERT_TRUE(preview["token"].is_string()) << preview.dump();
  host.confirm("yes");
  ASSERT_TRUE(ask.started("caches_run", {{"token", preview["token"]}}));
  expect_shape("CacheOutcome", ask.event("caches://progress"));
  expect_shape("CachesDone", ask.event("caches://done"));
}

// Noon UTC of yesterday: inside this week whatever the hour.
std::string yesterday_noon(int minutes_later = 0) {
  const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  const auto at = std::chrono::sys_seconds(today - std::chrono::days(1) + std::chrono::hours(12) +
                                           std::chrono::minutes(minutes_later));
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}Z", at);
}

// A python program named as an agents' tool server, so the process listing shows it; it
// listens on a port and writes `ready` once it does.
constexpr const char* kServer = R"(import socket, sys, time
server = socket.socket()
server.bind(('127.0.0.1', 0))
server.listen()
open(sys.argv[1], 'w').write('ready\n')
while True:
    time.sleep(60)
)";

// A home with a node project under git whose remote is on the hosting service (a fake gh
// says it is public), with a key committed and files changed since; a protected project; an
// agents' home with a chat session, an MCP server and snippets; a tool server running.
TEST(RecordShapes, ARealScanAndEverythingAfterIt) {
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "no python3";
  t::World world;
  const fs::path code = world.home() / "code";
  const fs::path shop = t::node_project(code / "shop", 1, "package-lock.json",
                                        {{"config.js", "const k = \"" + t::fake_key_of_row(0, 7) + "\";\n"}});
  auto repo = t::GitRepo::existing(shop);
  repo.configure("[user]\n\tname = Test\n\temail = test@example.com\n");
  repo.git({"remote", "add", "origin", "https://github.com/octo/shop.git"});
  repo.git({"update-ref", "refs/remotes/origin/main", "HEAD"});
  repo.git({"branch", "--set-upstream-to", "origin/main"});
  repo.commit("more", t::now_seconds() - 3600, {{"src/more.ts", "export {}\n"}});
  t::write_file(shop / "src/index.ts", "export const changed = 1\n");
  const fs::path kept = t::node_project(code / "kept", 400);
  // Quiet for a year, with a commit never pushed: cleaned with a warning.
  const fs::path old = t::node_project(code / "old", 400);
  auto old_repo = t::GitRepo::existing(old);
  old_repo.git({"remote", "add", "origin", "https://github.com/octo/old.git"});
  old_repo.git({"update-ref", "refs/remotes/origin/main", "HEAD"});
  old_repo.git({"branch", "--set-upstream-to", "origin/main"});
  old_repo.commit("later", t::now_seconds() - 390 * t::kDay, {{"src/later.ts", "export {}\n"}});
  t::age_tree(old, t::now_seconds() - 390 * t::kDay);
  // Quiet for two months: on the review's queue.
  t::node_project(code / "nap", 60);
  ASSERT_TRUE(state::save_protected(world.env(), state::ProtectedSet{kept.string()}));

  // gh says the repository is not private, and answers what the backup asks.
  t::FakeGh gh(world.home() / "tools", "if [ \"$*\" = \"api --method GET repos/octo/shop --jq .private\" ]; then echo false; exit 0; fi\n" +
                                           t::kBackupGhBody);
  t::write_file(gh.dir() / "state" / "login", "octo\n");
  // An npm for the undo's restore, which is only offered where it can run.
  t::write_file(gh.dir() / "npm", "#!/bin/sh\nmkdir -p node_modules\n", 0755);

  t::write_file(world.home() / ".claude.json", R"({"mcpServers": {"files": {"command": "npx", "args": ["files-mcp"]}}})");
  t::write_file(world.home() / ".claude" / "projects" / "-code-shop" / "s.jsonl",
                fx::lines({fx::cc_user(yesterday_noon(), shop.string(), R"("build the thing")"),
                           fx::cc_reply(yesterday_noon(3), shop.string(), "m1", "claude-sonnet-4",
                                        R"([{"type":"text","text":"Done."}])"),
                           fx::cc_system(yesterday_noon(30), shop.string())}));
  const fs::path old_log = world.home() / ".claude" / "projects" / "-code-shop" / "old.jsonl";
  t::write_file(old_log, fx::lines({fx::cc_system("2020-01-01T12:00:00Z", shop.string())}));
  t::set_mtime(old_log, t::now_seconds() - 200 * t::kDay);
  snippets::Library library;
  library.snippets = {{.trigger = ";plan", .text = "Make a plan first.", .uses = 2, .group = "work"},
                      {.trigger = ":party", .text = "🎉", .kind = snippets::Kind::Emoji}};
  ASSERT_TRUE(snippets::save(world.env(), library));

  const std::string tag = "mcp" + std::to_string(::getpid()) + "records";
  t::write_file(world.home() / (tag + ".py"), kServer, 0755);
  // Running in a project's folder: the listing names the project and the port.
  t::Reaped server({"/bin/sh", "-c", "cd \"$0\" && exec /usr/bin/python3 \"$1\" \"$2\"", kept.string(),
                    (world.home() / (tag + ".py")).string(), (world.home() / "ready").string()});
  ASSERT_TRUE(t::wait_for_file(world.home() / "ready"));
  const auto pid = static_cast<std::uint32_t>(server.pid());

  fs::create_directories(code / "skipped");
  CmdHost host(world, {}, {"--tools", gh.dir().string()});
  Asker ask{host};
  ASSERT_EQ(ask.value("settings_save", {{"patch", {{"roots", {code.string()}},
                                                          {"excluded", {(code / "skipped").string()}},
                                                          {"skip_apps", {"org.example.Vault"}}}}})["roots"],
            Json::array({code.string()}));
  ASSERT_TRUE(ask.started("scan_start"));
  expect_shape("ScanProgress", ask.event("scan://progress"));
  ASSERT_TRUE(host.wait_event("scan://done"));

  const Json report = ask.value("report_get");
  const auto projects = report["projects"];
  const auto shop_record = std::ranges::find_if(projects, [&](const Json& p) { return p["path"] == shop.string(); });
  ASSERT_NE(shop_record, projects.end()) << report.dump();
  expect_shape("Project", *shop_record);
  // The listing of running programs holds the machine's others too: only ours is compared.
  Json ours = Json::array();
  for (const auto& p : ask.value("running")) {
    if (p["pid"] == pid) ours.push_back(p);
  }
  ASSERT_EQ(ours.size(), 1u);
  expect_shape("Process", ours);
  const Json stop = ask.check("StopPreview", "stop_preview", {{"targets", {std::to_string(pid), "Nothing Like It"}}});
  host.confirm("yes");
  ask.check("StopResult", "stop_run", {{"token", stop["token"]}});

  ask.check("Disk", "disk");
  ask.check("Settings", "settings_get");
  ask.check("ProtectedFolders", "protected_list");
  ask.check("GuardStatus", "guard_status");
  ask.check("Memory", "memory_get");
  ask.check("AppInfo", "app_info");
  ask.check("ExpansionStatus", "expansion_status");
  ask.check("ProjectFolder", "onboard_folders");

  ASSERT_TRUE(ask.started("leaks_check"));
  expect_shape("LeaksProgress", ask.event("leaks://progress"));
  ask.event("leaks://done");
  // The signatures of the repositories checked and the files too big to read, by path.
  ask.check("LeakReport", "leaks_get", {}, {"LeakReport.sigs", "LeakReport.stat_sigs", "LeakReport.too_big"});
  ask.check("BackupPreview", "backup_preview", {{"path", shop.string()}});

  ask.check("AgentReport", "agents_get");
  ask.check("AiWeek", "ai_week");
  ask.check("TrashPreview", "agents_trash_preview", {{"ids", {"claude-logs"}}});
  ask.check("InstructionsPreview", "instructions_preview", {{"path", shop.string()}});
  ask.check("RulesPreview", "rules_preview", {{"project", shop.string()}, {"target", "claude"}, {"triggers", {";plan"}}});

  ask.check("Library", "snippets_get");
  ask.check("Snippet", "snippets_find", {{"query", "plan"}});
  ask.check("Pack", "packs_builtin");
  ask.check("EmojiHit", "emoji_search", {{"query", "party"}});
  ask.check("SnippetExport", "snippets_export");
  ask.check("PackResult", "pack_add", {{"name", "Ship it"}});
  const Json inserted = host.call(request(++ask.id, "picker", "picker_insert", {{"kind", "snippet"}, {"value", ";plan"}}));
  expect_shape("Inserted", inserted["value"]);

  ask.value("review_decide", {{"path", kept.string()}, {"choice", "finish"}});
  ask.check("ReviewView", "review_get");

  const Json clean = ask.check("CleanPreview", "clean_preview", {{"names", {"old", "shop", "kept"}}, {"worktrees", false}});
  ASSERT_TRUE(clean["token"].is_string()) << clean.dump();
  host.confirm("yes");
  ASSERT_TRUE(ask.started("clean_run", {{"token", clean["token"]}}));
  expect_shape("CleanEvent", ask.event("clean://progress"));
  expect_shape("CleanOutcome", ask.event("clean://done"));
  ask.check("HistoryEntry", "history");
  const Json undo = ask.check("UndoPreview", "undo_preview", {{"run", nullptr}});
  ASSERT_TRUE(undo["token"].is_string()) << undo.dump();
  host.confirm("yes");
  ASSERT_TRUE(ask.started("undo_run", {{"token", undo["token"]}}));
  expect_shape("UndoOutcome", ask.event("undo://progress"));
  host.finish();
}

// "suggest://items" as the expander sends it to its window: a list of three, its choice moved
// down one row. The page's browser test sends this file to the suggestion list.
TEST(RecordShapes, TheSuggestionList) {
  t::World world;
  snippets::Library library;
  for (const char* trigger : {";scope", ";scan", ";score"}) {
    library.snippets.push_back({trigger, "Look at it first.", snippets::Kind::Prompt, 0, std::nullopt});
  }
  ASSERT_TRUE(snippets::save(world.env(), library));
  state::Settings settings;
  settings.expand_snippets = true;
  settings.snippet_suggest = true;
  ASSERT_TRUE(state::save_settings(world.env(), settings));
  expand::testing::Fakes fakes;
  expand::Expander expander(fakes.ports(world.env()));
  expander.init();
  ASSERT_TRUE(expander.start());
  expander.probe_layout();
  for (const char* typed : {";", "s", "c"}) {
    expand::KeyEvent key;
    key.text = typed;
    key.pid = 100;
    expander.on_key(key);
  }
  // Keys typed before the list went up are shown at once, so how many steps the surface saw
  // depends on how far the list had followed: the list is up once it is visible.
  for (int i = 0; i < 4000 && !expander.popup_visible(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(expander.popup_visible()) << "the list never showed";
  expand::KeyEvent down;
  down.key = expand::Key::down;
  down.pid = 100;
  ASSERT_EQ(expander.on_key(down), expand::Verdict::drop);
  // The choice moves with an update whose selection is the second row.
  std::vector<expand::PopupView> views;
  for (int i = 0; i < 4000; ++i) {
    views = fakes.surface->views();
    if (!views.empty() && views.back().kind == "update" && views.back().sel == 1u) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(views.empty());
  ASSERT_EQ(views.back().kind, "update") << "the choice never moved";
  ASSERT_EQ(views.back().sel, 1u) << "the choice never moved";
  expect_shape("SuggestItems", expand::to_json(views.back()));
}

}  // namespace
}  // namespace dustpail::app
