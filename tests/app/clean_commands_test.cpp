// The clean, history and review commands' own checks and texts, through tools/cmdhost.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "core/base/cache.h"
#include "core/base/model.h"
#include "core/base/state.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "core/clean/undo.h"
#include "tests/app/cmdhost.h"
#include "tests/clean/fixture.h"
#include "core/scan/size.h"
#include "tests/support/support.h"
#include "tests/support/trees.h"

namespace dustpail::app {
namespace {

namespace fs = std::filesystem;


TEST(CleanCommands, WithoutAScan) {
  dustpail::testing::World world;
  CmdHost host(world);
  constexpr const char* kScanFirst = "Scan your projects first, then try again.";
  int id = expect_rows(
      host,
      {
          {"main", "clean_preview", {{"names", Json::array()}, {"worktrees", true}}, nullptr, kScanFirst},
          {"main", "history", Json::object(), Json::array()},
          {"main", "undo_preview", Json::object(),
           {{"token", nullptr}, {"run", nullptr}, {"steps", Json::array()}, {"rebuild_on_their_own", 0}}},
          {"main", "undo_preview", {{"run", "20250101-000000-abcd"}},
           {{"token", nullptr}, {"run", "20250101-000000-abcd"}, {"steps", Json::array()}, {"rebuild_on_their_own", 0}}},
          {"main", "protected_list", Json::object(), Json::array()},
          {"main", "review_decide", {{"path", "/x"}, {"choice", "finish"}}, nullptr, kScanFirst},
          {"main", "clean_run", {{"token", "abc"}}, nullptr,
           "This preview was already used or replaced. Look at it again before going ahead.", "used_token"},
      });
  const auto view = host.call(request(id++, "main", "review_get"))["value"];
  EXPECT_EQ(view["queue"], Json::array());
  EXPECT_EQ(view["on_list"], Json::array());
  EXPECT_TRUE(view["week"].is_object());
  // A refused clean_run released the busy flag it took: the next one gets the token sentence.
  EXPECT_EQ(host.call(request(id++, "main", "clean_run", {{"token", "abc"}}))["error"],
            "This preview was already used or replaced. Look at it again before going ahead.");
}

// Two projects whose folder names differ only in bytes that aren't UTF-8: "x" and the byte E9
// (a Latin-1 é), and "x" and U+FFFD (the bytes EF BF BD, which is what the first one shows as).
// The scan keeps them apart, two ids and each path its own bytes, and the preview of each names
// its own folder; only the shown name stands in for the bytes.
TEST(CleanCommands, FolderNamesThatArentUtf8KeepTheirBytes) {
  dustpail::testing::World world;
  const fs::path code = world.home() / "code";
  const fs::path latin = dustpail::testing::node_project(code / "x\xE9", 100);
  const fs::path replaced = dustpail::testing::node_project(code / "x\xEF\xBF\xBD", 100);
  const auto scanned =
      dustpail::testing::run_command({DUSTPAIL_DPCORE, "scan", code.string()}, std::nullopt, world.child_env());
  ASSERT_EQ(scanned.exit_code, 0) << scanned.err;
  const auto report = model::report_from_text(scanned.out);
  ASSERT_TRUE(report) << report.error();
  std::set<std::string> paths, ids, folders;
  for (const auto& p : report->projects) {
    paths.insert(p.path);
    ids.insert(p.id);
    EXPECT_EQ(p.name, "x\xEF\xBF\xBD");
    for (const auto& f : p.findings) folders.insert(f.path.value_or(""));
  }
  EXPECT_EQ(paths, (std::set<std::string>{latin.string(), replaced.string()}));
  EXPECT_EQ(ids.size(), 2u);
  EXPECT_TRUE(folders.contains((latin / "node_modules").string()));
  EXPECT_TRUE(folders.contains((replaced / "node_modules").string()));

  CmdHost host(world);
  int id = 0;
  std::set<std::string> previewed;
  const auto saved = host.call(request(++id, "main", "report_get"));
  ASSERT_EQ(saved["value"]["projects"].size(), 2u) << saved.dump();
  for (const auto& project : saved["value"]["projects"]) {
    const std::string shown = project["path"];
    const auto preview = host.call(request(++id, "main", "clean_preview",
                                           {{"names", Json::array({shown})}, {"worktrees", false}}))["value"];
    ASSERT_EQ(preview["projects"].size(), 1u) << preview.dump();
    EXPECT_EQ(preview["projects"][0]["path"], shown);
    previewed.insert(text::path_from_record(shown));
  }
  EXPECT_EQ(previewed, paths);
}

TEST(CleanCommands, ProtectingAndLettingGo) {
  dustpail::testing::World world;
  const fs::path folder = world.home() / "code" / "keep";
  fs::create_directories(folder);
  CmdHost host(world);
  const std::string canonical = fs::canonical(folder).string();
  int id = 0;
  auto call = [&](const char* cmd, Json args) { return host.call(request(++id, "main", cmd, std::move(args))); };

  EXPECT_EQ(call("protect_set", {{"path", "~/code/nothing"}, {"on", true}})["error"], "That folder doesn't exist.");
  EXPECT_EQ(call("protect_set", {{"path", "~/code/keep"}, {"on", true}})["value"], Json::array({canonical}));
  EXPECT_EQ(call("protected_list", Json::object())["value"], Json::array({canonical}));
  // Letting go asks; "no" keeps it.
  host.confirm("no", "c1");
  EXPECT_EQ(call("protect_set", {{"path", canonical}, {"on", false}})["error"], "Cancelled. It's still protected.");
  EXPECT_EQ(call("protected_list", Json::object())["value"], Json::array({canonical}));
  // A folder deleted meanwhile is still asked about and taken off as given.
  fs::remove(folder);
  host.confirm("yes", "c2");
  EXPECT_EQ(call("protect_set", {{"path", canonical}, {"on", false}})["value"], Json::array());
  const auto log = host.log()["confirms"];
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1], (Json{{"title", "Let DustPail clean this project again?"},
                          {"message", canonical +
                                          " comes off the protected list. It's only cleaned after a preview and "
                                          "another confirm."},
                          {"button", "Allow cleaning"}}));

  // A damaged list is never replaced as if it protected nothing.
  fs::create_directories(folder);
  dustpail::testing::write_file(world.state() / "protected.json", "{not a list", 0600);
  const auto refused = call("protect_set", {{"path", canonical}, {"on", true}});
  EXPECT_FALSE(refused["ok"].get<bool>()) << refused;
  EXPECT_EQ(dustpail::testing::read_file(world.state() / "protected.json"), "{not a list");
}

// A saved scan of one quiet project, ~/code/quiet, and the command host over it.
model::ScanReport saved_quiet_project(const dustpail::testing::World& world, const fs::path& project, model::State how) {
  fs::create_directories(project);
  model::ScanReport report;
  report.projects.push_back(dustpail::testing::project_record(project, how));
  state::save_cache(world.env(), report);
  return report;
}
struct QuietProject {
  dustpail::testing::World world;
  fs::path project = world.home() / "code" / "quiet";
  model::ScanReport report;
  CmdHost host;
  int id = 0;
  explicit QuietProject(model::State how) : report(saved_quiet_project(world, project, how)), host(world) {}
  Json call(const char* cmd, Json args) { return host.call(request(++id, "main", cmd, std::move(args))); }
};

TEST(CleanCommands, ReviewDecisionsNeedAProjectOfTheLastWalk) {
  QuietProject q(model::State::Dead);
  const dustpail::testing::World& world = q.world;
  const fs::path& project = q.project;
  const model::ScanReport& report = q.report;
  CmdHost& host = q.host;
  auto call = [&](const char* cmd, Json args) { return q.call(cmd, std::move(args)); };

  EXPECT_EQ(call("review_decide", {{"path", project.string() + "/"}, {"choice", "finish"}})["error"],
            "That project isn't in the last walk.");
  const auto decided = call("review_decide", {{"path", project.string()}, {"choice", "finish"}});
  ASSERT_TRUE(decided["ok"].get<bool>()) << decided;
  ASSERT_EQ(decided["value"]["on_list"].size(), 1u);
  EXPECT_EQ(decided["value"]["on_list"][0]["path"], project.string());
  EXPECT_EQ(decided["value"]["on_list"][0]["choice"], "finish");
  // Done takes it off the list. Only a path on the list is taken: none other is stored.
  EXPECT_EQ(call("review_done", {{"path", project.string()}})["value"]["on_list"], Json::array());
  for (const std::string& path : {std::string("/never/scanned"), project.string()}) {
    EXPECT_EQ(call("review_done", {{"path", path}})["error"], "That project isn't on your list.") << path;
  }
  EXPECT_EQ(dustpail::testing::read_file(world.state() / "review.json").find("/never/scanned"), std::string::npos);
  // A project on the list that the last scan no longer has comes off it all the same.
  host.call(CmdHost::control("a", "advance", {{"seconds", 60}}));
  ASSERT_EQ(call("review_decide", {{"path", project.string()}, {"choice", "finish"}})["value"]["on_list"].size(), 1u);
  state::save_cache(world.env(), model::ScanReport{});
  EXPECT_EQ(call("review_done", {{"path", project.string()}})["value"]["on_list"], Json::array());
  state::save_cache(world.env(), report);
  // Snooze days: none is a week, below 1 is one day, above 90 is 90.
  for (const auto& [days, want] : std::vector<std::pair<Json, std::int64_t>>{{nullptr, 7}, {-3, 1}, {0, 1}, {365, 90}}) {
    const auto got = call("review_decide", {{"path", project.string()}, {"choice", "snooze"}, {"snoozeDays", days}});
    ASSERT_TRUE(got["ok"].get<bool>()) << got;
    const auto saved = dustpail::json::parse(dustpail::testing::read_file(world.state() / "review.json"));
    ASSERT_TRUE(saved);
    const auto& last = (*saved)["decisions"].back();
    const auto at = time::parse_rfc3339(last["at"].get<std::string>());
    const auto until = time::parse_rfc3339(last["until"].get<std::string>());
    ASSERT_TRUE(at && until) << last;
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::hours>(*until - *at).count(), want * 24) << days;
  }
}

// A snoozed project comes back to the queue while the saved review can't be read whole: the
// screen's record says so, and where the damaged text is kept; a decision is refused until the
// file is fixed or moved aside.
TEST(CleanCommands, ADamagedReviewIsSaidSo) {
  QuietProject q(model::State::Dormant);
  const fs::path& project = q.project;
  const dustpail::testing::World& world = q.world;
  auto call = [&](const char* cmd, Json args) { return q.call(cmd, std::move(args)); };

  const auto snoozed = call("review_decide", {{"path", project.string()}, {"choice", "snooze"}, {"snoozeDays", 30}});
  ASSERT_TRUE(snoozed["ok"].get<bool>()) << snoozed;
  const auto whole = call("review_get", Json::object())["value"];
  EXPECT_EQ(whole["queue"], Json::array());
  EXPECT_FALSE(whole.contains("notice")) << whole;

  const fs::path file = world.state() / "review.json";
  std::string text = dustpail::testing::read_file(file);
  text.pop_back();  // the closing brace
  dustpail::testing::write_file(file, text, 0600);
  const auto view = call("review_get", Json::object())["value"];
  ASSERT_EQ(dustpail::testing::bad_copies(file).size(), 1u);
  const fs::path copy = dustpail::testing::bad_copies(file).front();
  EXPECT_EQ(view["notice"], "DustPail couldn't read its weekly review, " + file.string() +
                                ", so the review shows none of your earlier decisions. A copy is kept in " +
                                copy.filename().string() + ". Fix the file or move it aside, then try again.");
  EXPECT_EQ(view["queue"].size(), 1u) << "the snoozed project is back meanwhile";
  EXPECT_EQ(dustpail::testing::read_file(copy), text);
  EXPECT_EQ(call("review_decide", {{"path", project.string()}, {"choice", "skip"}})["error"],
            "DustPail couldn't read its weekly review, " + file.string() + ". A copy is kept in " +
                copy.filename().string() + ". Fix the file or move it aside, then try again.");
}

// A saved scan of dead projects built by hand: the preview groups, sorts, warns and counts the
// ways back as the sheet shows them, with every record's fields in their order.
TEST(CleanCommands, PreviewGroupsSortsWarnsAndCountsTheWaysBack) {
  dustpail::testing::World world;
  const fs::path code = world.home() / "code";
  const fs::path alpha = code / "alpha", beta = code / "beta", gamma = code / "gamma", delta = code / "delta";
  const fs::path kept = code / "kept";
  dustpail::testing::write_file(alpha / "package-lock.json", "{}");
  dustpail::testing::write_file(beta / "requirements.txt", "left-pad\n");
  fs::create_directories(gamma);
  fs::create_directories(delta);
  fs::create_directories(kept);

  using dustpail::testing::regen_finding;
  // The folders the preview measures: a blob of the scan's figure in kilobytes in each.
  for (const auto& [dir, kb] : {std::pair{alpha / "node_modules", 100}, {alpha / "dist", 100}, {beta / "venv", 200},
                                {gamma / ".next", 500}}) {
    dustpail::testing::allocate_file(dir / "blob", static_cast<std::uint64_t>(kb) * 1000);
  }
  const auto m = [](const fs::path& dir) { return dustpail::size::reclaimable(dir); };
  model::ScanReport report;
  report.scanned_at = *time::parse_rfc3339("2026-01-02T03:04:05Z");
  // Dirty and unpushed: only the unsaved-files warning. Two folders of the same size keep
  // the plan's order.
  auto a = dustpail::testing::project_record(alpha, model::State::Dead,
                                             {regen_finding(alpha / "node_modules", 100), regen_finding(alpha / "dist", 100, "build output")});
  a.flags.dirty = true;
  a.flags.unpushed = true;
  a.commit_count = 3;
  // Unpushed without commits: no warning. No bigger than alpha (one folder of its two folders'
  // files), so after it.
  auto b = dustpail::testing::project_record(beta, model::State::Dead, {regen_finding(beta / "venv", 200)});
  b.flags.unpushed = true;
  // Unpushed with commits: the not-pushed warning; the largest project comes first.
  auto g = dustpail::testing::project_record(gamma, model::State::Dead, {regen_finding(gamma / ".next", 500, "build output")});
  g.flags.unpushed = true;
  g.commit_count = 5;
  auto d = dustpail::testing::project_record(delta, model::State::Alive, {regen_finding(delta / "node_modules", 900)});
  auto k = dustpail::testing::project_record(kept, model::State::Dead, {regen_finding(kept / "node_modules", 50)});
  report.projects = {b, g, a, d, k};
  state::save_cache(world.env(), report);
  ASSERT_TRUE(state::save_protected(world.env(), state::ProtectedSet{kept.string()}));
  CmdHost host(world);
  int id = 0;
  auto call = [&](const char* cmd, Json args) { return host.call(request(++id, "main", cmd, std::move(args))); };

  auto folder = [](const char* label, const char* kind, std::uint64_t bytes, Json restore) {
    return Json{{"label", label}, {"kind", kind}, {"bytes", bytes}, {"restore", std::move(restore)}};
  };
  const std::string venv = "python3 -m venv venv && venv/bin/pip install -r requirements.txt";
  const Json projects = Json::array({
      Json{{"name", "gamma"}, {"path", gamma.string()}, {"bytes", m(gamma / ".next")},
           {"folders", Json::array({folder(".next", "build output", m(gamma / ".next"), nullptr)})}, {"worktrees", 0},
           {"warning", "Not pushed. The code stays; only the folders listed go."}},
      Json{{"name", "alpha"}, {"path", alpha.string()}, {"bytes", m(alpha / "node_modules") + m(alpha / "dist")},
           {"folders", Json::array({folder("node_modules", "dependencies", m(alpha / "node_modules"), "npm ci"),
                                    folder("dist", "build output", m(alpha / "dist"), nullptr)})},
           {"worktrees", 0}, {"warning", "Has unsaved files. They stay; only the folders listed go."}},
      Json{{"name", "beta"}, {"path", beta.string()}, {"bytes", m(beta / "venv")},
           {"folders", Json::array({folder("venv", "dependencies", m(beta / "venv"), venv)})}, {"worktrees", 0},
           {"warning", nullptr}},
  });
  const Json comes_back = Json::array({Json::array({"rebuilds on the next build or run", 2}),
                                       Json::array({"npm ci", 1}), Json::array({venv, 1})});

  // Every project of the scan; `sleeping` counts for nothing without names.
  for (const Json& sleeping : {Json(nullptr), Json(false), Json(true)}) {
    auto got = call("clean_preview", {{"names", Json::array()}, {"worktrees", false}, {"sleeping", sleeping}});
    ASSERT_TRUE(got["ok"].get<bool>()) << got;
    Json value = got["value"];
    ASSERT_TRUE(value["token"].is_string()) << value;
    value["token"] = "T";
    EXPECT_EQ(value, (Json{{"token", "T"},
                           {"bytes", m(gamma / ".next") + m(alpha / "node_modules") + m(alpha / "dist") + m(beta / "venv")},
                           {"folders", 4},
                           {"worktrees", 0},
                           {"projects", projects},
                           {"comes_back", comes_back},
                           {"skipped", Json::array({Json::array({"kept", "protected"})})},
                           {"held_worktrees", Json::array()},
                           {"recent_worktrees", 0},
                           {"scanned_at", "2026-01-02T03:04:05Z"},
                           {"no_undo", 0}}))
        << sleeping;
  }
  const auto pending = call("clean_preview", {{"names", Json::array()}, {"worktrees", false}})["value"]["token"];

  // Nothing to clean: no token, the reasons all the same, and the earlier preview stays pending.
  const auto nothing = call("clean_preview", {{"names", Json::array({"DELTA"})}, {"worktrees", false}});
  EXPECT_EQ(nothing,
            ok(id, Json{{"token", nullptr},
                        {"bytes", 0},
                        {"folders", 0},
                        {"worktrees", 0},
                        {"projects", Json::array()},
                        {"comes_back", Json::array()},
                        {"skipped", Json::array({Json::array({"delta", "is active: only dead projects are cleaned"})})},
                        {"held_worktrees", Json::array()},
                        {"recent_worktrees", 0},
                        {"scanned_at", "2026-01-02T03:04:05Z"},
                        {"no_undo", 0}}));
  host.confirm("no");
  const auto started = call("clean_run", {{"token", pending}});
  EXPECT_EQ(started, ok(id));
  EXPECT_EQ(host.take_event("clean://error")["payload"], (Json{{"error", "Cancelled. Nothing was deleted."}, {"kind", "cancelled"}}));
  // Without `worktrees` the command fails in decoding, before the scan is read.
  EXPECT_EQ(call("clean_preview", {{"names", Json::array()}})["error"],
            "invalid args `worktrees` for command `clean_preview`: command clean_preview missing required key "
            "worktrees");
}

// Names reach the clean's question made printable, the sleeping projects' too.
TEST(CleanCommands, NamesInTheCleanQuestionArePrintable) {
  dustpail::testing::World world;
  const fs::path nap = world.home() / "code" / "nap\x1b[2Jtime";
  dustpail::testing::allocate_file(nap / "dist" / "blob", 2'000'000);
  model::ScanReport report;
  report.projects = {dustpail::testing::project_record(nap, model::State::Dormant,
                                                       {dustpail::testing::regen_finding(nap / "dist", 2048)})};
  state::save_cache(world.env(), report);
  CmdHost host(world);
  const auto preview = host.call(request(
      1, "main", "clean_preview", {{"names", Json::array({nap.string()})}, {"worktrees", false}, {"sleeping", true}}));
  ASSERT_TRUE(preview["value"]["token"].is_string()) << preview;
  host.confirm("no");
  EXPECT_EQ(host.call(request(2, "main", "clean_run", {{"token", preview["value"]["token"]}})), ok(2));
  EXPECT_EQ(host.take_event("clean://error")["payload"], (Json{{"error", "Cancelled. Nothing was deleted."}, {"kind", "cancelled"}}));
  EXPECT_TRUE(fs::exists(nap));
  const auto asked = host.log()["confirms"];
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["title"], "Free 2 MB?");
  EXPECT_EQ(asked[0]["message"],
            "Removes 1 folder of build files from 1 project: nap?[2Jtime. The projects themselves stay: your code, "
            ".env files and git history are never touched.\n\nSleeping, not dead: nap?[2Jtime. You'll reinstall "
            "their dependencies when you get back to them.\n\nEach folder is checked again right before it goes. "
            "Undo doesn't bring build files back: they come back the next time you build or run.");
}

// A pnpm project on a computer without pnpm: its packages still go, and every place that says
// what Undo brings back says it can't bring them back until pnpm is installed: the preview's
// warning and count, the question, the result, and the undo's preview, which offers no run.
TEST(CleanCommands, UndoPromisesOnlyWhatItCanDo) {
  dustpail::testing::World world;
  const fs::path web = dustpail::testing::node_project(world.home() / "code" / "web", 100, "pnpm-lock.yaml");
  model::ScanReport report;
  report.projects = {dustpail::testing::project_record(
      web, model::State::Dead, {dustpail::testing::regen_finding(web / "node_modules", 5'000'000)})};
  state::save_cache(world.env(), report);
  const fs::path tools = world.home() / "tools";  // no pnpm there, nor anything else
  fs::create_directories(tools);
  CmdHost host(world, {}, {"--tools", tools.string()});
  int id = 0;
  auto call = [&](const char* cmd, Json args) { return host.call(request(++id, "main", cmd, std::move(args))); };

  const std::string gap = "pnpm isn't installed, so Undo can't run `pnpm install --frozen-lockfile` until it is.";
  auto preview = call("clean_preview", {{"names", Json::array()}, {"worktrees", false}})["value"];
  ASSERT_TRUE(preview["token"].is_string()) << preview;
  EXPECT_EQ(preview["no_undo"], 1);
  EXPECT_EQ(preview["projects"][0]["warning"], gap);

  host.confirm("yes");
  const auto started = call("clean_run", {{"token", preview["token"]}});
  EXPECT_EQ(started, ok(id));
  auto done = host.take_event("clean://done")["payload"];
  EXPECT_EQ(done["done"], 1) << done;
  EXPECT_EQ(done["no_undo"], 1);
  EXPECT_EQ(done["undo_gaps"], Json::array({gap}));
  EXPECT_FALSE(fs::exists(web / "node_modules"));
  const auto asked = host.log()["confirms"];
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(asked[0]["message"].get<std::string>().ends_with(
      "\n\nEach folder is checked again right before it goes. Undo can't bring back 1 of them: " + gap))
      << asked[0]["message"];

  auto undo = call("undo_preview", {{"run", nullptr}})["value"];
  EXPECT_EQ(undo["token"], nullptr);
  EXPECT_EQ(undo["steps"],
            Json::array({Json{{"project", "web"},
                              {"command", "pnpm install --frozen-lockfile"},
                              {"dir", web.string()},
                              {"blocked", "pnpm isn't installed where DustPail can find it. Run `pnpm install "
                                          "--frozen-lockfile` yourself in ~/code/web."}}}));
}

TEST(CleanCommands, ARunRefusesAnotherKindsToken) {
  dustpail::testing::World world;
  const fs::path project = world.home() / "code" / "gone";
  fs::create_directories(project);
  // A journal with one removed folder whose restore command can run again.
  dustpail::testing::write_file(
      world.state() / "journal.jsonl",
      R"({"run":"20250101-000000-abcd","ts":"2025-01-01T00:00:00Z","status":"done","item":{"project_id":"x","project_name":"gone","project_path":")" +
          project.string() + R"(","path":")" + (project / "node_modules").string() +
          R"(","label":"node_modules","kind":"dependencies","bytes":5,"restore":[["npm","ci"]],"restore_dir":")" +
          project.string() + R"("}})" + "\n",
      0600);
  CmdHost host(world);
  const auto undo = host.call(request(1, "main", "undo_preview", {{"run", nullptr}}))["value"];
  ASSERT_TRUE(undo["token"].is_string()) << undo;
  EXPECT_EQ(undo["steps"], Json::array({Json{{"project", "gone"},
                                             {"command", "npm ci"},
                                             {"dir", project.string()},
                                             {"blocked", nullptr}}}));
  EXPECT_EQ(host.call(request(2, "main", "clean_run", {{"token", undo["token"]}})),
            err(2, "That preview isn't for a clean. Open it again."));
  // The undo preview went with it, and the busy flag was released.
  EXPECT_EQ(host.call(request(3, "main", "undo_run", {{"token", undo["token"]}})),
            err(3, "This preview was already used or replaced. Look at it again before going ahead.", "used_token"));
  host.finish();
  EXPECT_TRUE(host.events.empty());
}

// History lists the newest runs the journal's end holds, however long the journal grew, and an
// undo of an older run still finds it.
TEST(CleanCommands, HistoryListsTheNewestRuns) {
  dustpail::testing::World world;
  const fs::path project = world.home() / "code" / "gone";
  fs::create_directories(project);
  std::string journal;
  const std::size_t kRuns = clean::kNewestRunsShown + 20;
  for (std::size_t i = 0; i < kRuns; ++i) {
    const std::string run = fmt::format("20250101-{:06}-abcd", i);
    journal += R"({"run":")" + run + R"(","ts":"2025-01-01T00:00:00Z","status":"done","item":{"project_id":"x",)" +
               R"("project_name":"gone","project_path":")" + project.string() + R"(","path":")" + (project / "dist").string() +
               R"(","label":"dist","kind":"build","bytes":5,"restore":[],"restore_dir":")" + project.string() +
               R"("}})" + "\n";
  }
  dustpail::testing::write_file(world.state() / "journal.jsonl", journal, 0600);
  CmdHost host(world);
  const auto past = host.call(request(1, "main", "history"))["value"];
  ASSERT_EQ(past.size(), clean::kNewestRunsShown);
  EXPECT_EQ(past.front()["run"], fmt::format("20250101-{:06}-abcd", kRuns - 1));
  EXPECT_EQ(past.back()["run"], fmt::format("20250101-{:06}-abcd", kRuns - clean::kNewestRunsShown));
  const auto oldest = host.call(request(2, "main", "undo_preview", {{"run", "20250101-000000-abcd"}}))["value"];
  EXPECT_EQ(oldest["run"], "20250101-000000-abcd");
  EXPECT_EQ(oldest["rebuild_on_their_own"], 1);
  const auto newest = host.call(request(3, "main", "undo_preview", {{"run", nullptr}}))["value"];
  EXPECT_EQ(newest["run"], fmt::format("20250101-{:06}-abcd", kRuns - 1));
  EXPECT_EQ(newest["rebuild_on_their_own"], 1);
  host.finish();
}

}  // namespace
}  // namespace dustpail::app
