// The main road through tools/cmdhost on real projects and a real saved scan: preview, the
// clean thread's refusals (cancel, busy, another process's lock), a clean, its history and its
// undo through a package manager in the home's tool folder; then the undo thread's refusals and a failing step.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "app/state/app_state.h"
#include "core/base/cache.h"
#include "core/base/state.h"
#include "core/scan/scan.h"
#include "tests/app/cmdhost.h"
#include "tests/clean/fixture.h"
#include "tests/support/background.h"
#include "tests/support/support.h"

namespace dustpail::app {
namespace {

namespace fs = std::filesystem;
using dustpail::testing::kDay;

// A dead node project with 3 MB of packages and a build folder, scanned and saved.
struct Road {
  dustpail::testing::World world;
  fs::path project = world.home() / "code" / "deadapp";

  Road() {
    dustpail::testing::node_project(project, 200);
    dustpail::testing::write_file(project / "node_modules" / "big.bin", std::string(3'000'000, 'x'));
    dustpail::testing::age_tree(project / "node_modules", dustpail::testing::now_seconds() - 200 * kDay);
    // The package manager the undo finds in the home's tool folder: it brings the packages back.
    dustpail::testing::write_file(world.home() / ".local" / "bin" / "npm",
                                  "#!/bin/sh\nmkdir -p node_modules/left-pad && echo 'module.exports = 1' > "
                                  "node_modules/left-pad/index.js\n",
                                  0755);
    fs::permissions(world.home() / ".local" / "bin" / "npm", fs::perms(0755));
    scan::Options options{.env = world.env(), .roots = {world.home() / "code"}};
    state::save_cache(world.env(), scan::scan(options));
  }
};

Json clean_preview(CmdHost& host, int id) {
  return host.call(request(id, "main", "clean_preview", {{"names", Json::array()}, {"worktrees", false}}));
}


TEST(CleanRoad, RefusalsThenACleanItsHistoryAndItsUndo) {
  Road road;
  const fs::path modules = road.project / "node_modules";
  CmdHost host(road.world);

  // The preview of the whole scan.
  const auto first = clean_preview(host, 1);
  ASSERT_TRUE(first["ok"].get<bool>()) << first;
  const Json& preview = first["value"];
  ASSERT_TRUE(preview["token"].is_string());
  EXPECT_EQ(preview["token"].get<std::string>().size(), 32u);
  EXPECT_GE(preview["bytes"].get<std::uint64_t>(), 3'000'000u);
  ASSERT_EQ(preview["projects"].size(), 1u);
  EXPECT_EQ(preview["projects"][0]["name"], "deadapp");
  EXPECT_EQ(preview["projects"][0]["path"], road.project.string());
  EXPECT_EQ(preview["projects"][0]["folders"][0]["label"], "node_modules");

  // A held confirmation keeps the clean thread waiting: every other long job is refused.
  host.confirm("hold", 2);
  EXPECT_EQ(host.call(request(3, "main", "clean_run", {{"token", preview["token"]}})), ok(3));
  const auto second = clean_preview(host, 4)["value"];
  EXPECT_EQ(host.call(request(5, "main", "clean_run", {{"token", second["token"]}})), err(5, std::string(kBusySentence), "busy"));
  EXPECT_EQ(host.call(request(6, "main", "undo_run", {{"token", "0123"}})), err(6, std::string(kBusySentence), "busy"));
  // The person says no: the cancel sentence, nothing removed.
  EXPECT_EQ(host.release("no", 7), ok(7, true));
  EXPECT_EQ(host.take_event("clean://error")["payload"], (Json{{"error", "Cancelled. Nothing was deleted."}, {"kind", "cancelled"}}));
  EXPECT_TRUE(fs::exists(modules / "big.bin"));

  // The busy flag went with the thread and the refused preview is still pending; now another
  // process holds the state lock: the job ends as `busy`, and its preview's token stays good.
  {
    ASSERT_TRUE(state::lock(road.world.env()));  // the state folder and its lock file exist
    dustpail::testing::LockHolder other(road.world.state() / "lock", road.world.home() / "holder-ready");
    ASSERT_GT(other.pid(), 0) << "the second process never said it held the state lock";
    host.confirm("yes", 8);
    EXPECT_EQ(host.call(request(9, "main", "clean_run", {{"token", second["token"]}})), ok(9));
    EXPECT_EQ(host.take_event("clean://confirmed")["payload"], nullptr);
    EXPECT_EQ(host.take_event("clean://error")["payload"],
              (Json{{"error", std::string(state::kLockedSentence)}, {"kind", "busy"}}));
    EXPECT_TRUE(fs::exists(modules / "big.bin"));
  }

  // The lock is free: the same preview's clean runs.
  host.confirm("yes", 11);
  host.order.clear();
  EXPECT_EQ(host.call(request(12, "main", "clean_run", {{"token", second["token"]}})), ok(12));
  const auto done = host.take_event("clean://done")["payload"];
  EXPECT_FALSE(fs::exists(modules));
  EXPECT_FALSE(fs::exists(road.project / "dist"));
  EXPECT_TRUE(fs::exists(road.project / "package.json"));
  // The yes comes first, then each folder, then the end.
  ASSERT_EQ(host.order.front(), "clean://confirmed");
  ASSERT_EQ(host.order.back(), "clean://done");
  EXPECT_EQ(host.take_event("clean://confirmed")["payload"], nullptr);
  std::uint64_t progressed = 0;
  for (const auto& e : host.events) {
    ASSERT_EQ(e["event"], "clean://progress") << e;
    EXPECT_EQ(e["payload"]["kind"], "done") << e;
    progressed += e["payload"]["bytes"].get<std::uint64_t>();
  }
  EXPECT_EQ(host.order.size(), host.events.size() + 2);
  EXPECT_EQ(done["freed"], second["bytes"]);
  EXPECT_EQ(done["freed"].get<std::uint64_t>(), progressed);
  EXPECT_EQ(done["done"], host.events.size());
  EXPECT_EQ(done["skipped"], Json::array());
  EXPECT_EQ(done["failed"], Json::array());
  host.events.clear();
  // The cleaned folders left the saved scan.
  const auto saved = state::read_cache(road.world.env());
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->projects.size(), 1u);
  EXPECT_TRUE(saved->projects[0].findings.empty());
  EXPECT_EQ(saved->projects[0].reclaimable_bytes, 0u);

  // Three confirmations were asked; the clean's texts for this fixture.
  const auto log = host.log()["confirms"];
  ASSERT_EQ(log.size(), 3u);
  const Json want{{"title", "Free 3 MB?"},
                  {"message",
                   "Removes 2 folders of downloaded packages and build files from 1 project: deadapp. The projects "
                   "themselves stay: your code, .env files and git history are never touched.\n\nEach folder is "
                   "checked again right before it goes. Undo reinstalls the downloaded packages, but doesn't bring "
                   "build files back: they come back the next time you build or run."},
                  {"button", "Free 3 MB"}};
  for (const auto& asked : log) EXPECT_EQ(asked, want);

  // History shows the run; its undo reinstalls the packages through the fake npm.
  const auto past = host.call(request(14, "main", "history"))["value"];
  ASSERT_EQ(past.size(), 1u) << past;
  EXPECT_EQ(past[0]["run"], done["run"]);
  EXPECT_EQ(past[0]["folders"], 2);
  EXPECT_EQ(past[0]["bytes"], done["freed"]);
  EXPECT_EQ(past[0]["undone"], false);
  EXPECT_EQ(past[0]["kind"], "clean");
  EXPECT_EQ(past[0]["names"], Json::array({"deadapp"}));
  EXPECT_EQ(past[0]["more"], 0);
  EXPECT_EQ(past[0]["worktrees"], 0);

  const auto undo = host.call(request(15, "main", "undo_preview"))["value"];
  ASSERT_TRUE(undo["token"].is_string()) << undo;
  EXPECT_EQ(undo["run"], done["run"]);
  ASSERT_EQ(undo["steps"].size(), 1u) << undo;
  EXPECT_EQ(undo["steps"][0]["project"], "deadapp");
  EXPECT_EQ(undo["steps"][0]["dir"], road.project.string());
  EXPECT_EQ(undo["rebuild_on_their_own"], 1);
  const std::string command = undo["steps"][0]["command"];

  host.confirm("yes", 16);
  host.order.clear();
  EXPECT_EQ(host.call(request(17, "main", "undo_run", {{"token", undo["token"]}})), ok(17));
  EXPECT_EQ(host.take_event("undo://done")["payload"], 0);
  EXPECT_EQ(host.order, (std::vector<std::string>{"undo://confirmed", "undo://progress", "undo://done"}));
  EXPECT_EQ(host.take_event("undo://progress")["payload"],
            (Json{{"project", "deadapp"}, {"command", command}, {"ok", true}, {"detail", nullptr}}));
  EXPECT_TRUE(fs::exists(modules / "left-pad" / "index.js"));
  EXPECT_EQ(host.call(request(18, "main", "history"))["value"][0]["undone"], true);

  const auto asked = host.log()["confirms"];
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked[3], (Json{{"title", "Run 1 command?"},
                            {"message", "deadapp: " + command +
                                            "\n\nInstalls download packages and run each project's own install "
                                            "scripts. Only undo projects you trust."},
                            {"button", "Run them"}}));
}

// A journal line of a removed folder, as the clean thread writes it.
std::string journal_line(const std::string& run, const fs::path& project, const std::string& folder,
                         const Json& restore) {
  Json item{{"project_id", "id-" + project.filename().string()},
            {"project_name", project.filename().string()},
            {"project_path", project.string()},
            {"path", (project / folder).string()},
            {"label", folder},
            {"kind", "dependencies"},
            {"bytes", 10},
            {"restore", restore},
            {"restore_dir", project.string()}};
  return json::compact(Json{{"run", run}, {"ts", "2026-01-02T03:04:05Z"}, {"status", "done"}, {"item", item}}) + "\n";
}

// The undo thread's refusals and a run with one failing step: every refusal leaves the
// folders as they are, a failed step is reported and counted and the run isn't marked undone.
TEST(UndoRoad, LockCancelThenOneFailedStepOfTwo) {
  dustpail::testing::World world;
  const fs::path bin = world.home() / ".local" / "bin";
  const fs::path good = world.home() / "code" / "good", bad = world.home() / "code" / "bad";
  const fs::path plain = world.home() / "code" / "plain";
  fs::create_directories(good);
  fs::create_directories(bad);
  fs::create_directories(plain);
  dustpail::testing::write_file(bin / "npm", "#!/bin/sh\nmkdir -p node_modules/left-pad\n", 0755);
  dustpail::testing::write_file(bin / "failer", "#!/bin/sh\necho 'it broke' >&2\nexit 3\n", 0755);
  fs::permissions(bin / "npm", fs::perms(0755));
  fs::permissions(bin / "failer", fs::perms(0755));
  const std::string run = "20260102-030405-abcd";
  dustpail::testing::write_file(world.state() / "journal.jsonl",
                                journal_line(run, good, "node_modules", Json::array({Json::array({"npm", "install"})})) +
                                    journal_line(run, bad, "node_modules", Json::array({Json::array({"failer", "x"})})) +
                                    journal_line(run, plain, "dist", Json::array()),
                                0600);
  CmdHost host(world);
  int id = 0;
  auto call = [&](const char* cmd, Json args) { return host.call(request(++id, "main", cmd, std::move(args))); };
  auto preview = [&] {
    const auto got = call("undo_preview", {{"run", run}});
    EXPECT_TRUE(got["value"]["token"].is_string()) << got;
    return got["value"];
  };

  const auto first = preview();
  EXPECT_EQ(first["run"], run);
  EXPECT_EQ(first["steps"],
            Json::array({Json{{"project", "good"}, {"command", "npm install"}, {"dir", good.string()}, {"blocked", nullptr}},
                         Json{{"project", "bad"}, {"command", "failer x"}, {"dir", bad.string()}, {"blocked", nullptr}}}));
  EXPECT_EQ(first["rebuild_on_their_own"], 1);

  struct {
    const char* name;
    const char* answer;
    bool hold_lock;
    Json payload;
    std::vector<std::string> events;
  } refusals[] = {
      {"another process holds the lock", "yes", true,
       Json{{"error", std::string(state::kLockedSentence)}, {"kind", "busy"}}, {"undo://confirmed", "undo://error"}},
      {"the person says no", "no", false, Json{{"error", "Cancelled. Nothing was run."}, {"kind", "cancelled"}},
       {"undo://error"}},
  };
  Json token = first["token"];
  for (const auto& r : refusals) {
    if (token.is_null()) token = preview()["token"];
    std::optional<state::LockHandle> held;
    if (r.hold_lock) {
      auto taken = state::lock(world.env());
      ASSERT_TRUE(taken) << taken.error().text;
      held.emplace(std::move(*taken));
    }
    host.confirm(r.answer, "c");
    host.order.clear();
    const auto started = call("undo_run", {{"token", token}});
    EXPECT_EQ(started, ok(id)) << r.name;
    EXPECT_EQ(host.take_event("undo://error")["payload"], r.payload) << r.name;
    EXPECT_EQ(host.order, r.events) << r.name;
    EXPECT_FALSE(fs::exists(good / "node_modules")) << r.name;
    token = nullptr;
  }

  // Both steps run in order although the second fails; the count of failures ends it.
  host.confirm("yes", "c");
  host.order.clear();
  const auto last = preview()["token"];
  const auto started = call("undo_run", {{"token", last}});
  EXPECT_EQ(started, ok(id));
  EXPECT_EQ(host.take_event("undo://done")["payload"], 1);
  EXPECT_EQ(host.order,
            (std::vector<std::string>{"undo://confirmed", "undo://progress", "undo://progress", "undo://done"}));
  EXPECT_EQ(host.take_event("undo://progress")["payload"],
            (Json{{"project", "good"}, {"command", "npm install"}, {"ok", true}, {"detail", nullptr}}));
  EXPECT_EQ(host.take_event("undo://progress")["payload"],
            (Json{{"project", "bad"}, {"command", "failer x"}, {"ok", false}, {"detail", "it broke"}}));
  EXPECT_TRUE(fs::exists(good / "node_modules" / "left-pad"));
  // A run with a failed step isn't marked undone; its steps can be tried again.
  EXPECT_EQ(dustpail::testing::read_file(world.state() / "journal.jsonl").find("restored"), std::string::npos);
  const auto past = call("history", Json::object())["value"];
  ASSERT_EQ(past.size(), 1u);
  EXPECT_EQ(past[0], (Json{{"run", run},
                           {"when", "2026-01-02T03:04:05Z"},
                           {"folders", 3},
                           {"bytes", 30},
                           {"undone", false},
                           {"kind", "clean"},
                           {"names", Json::array({"bad", "good", "plain"})},
                           {"more", 0},
                           {"worktrees", 0}}));
  const auto again = call("undo_preview", Json::object())["value"];
  EXPECT_EQ(again["steps"], Json::array({Json{
                                {"project", "bad"}, {"command", "failer x"}, {"dir", bad.string()}, {"blocked", nullptr}}}));

  const auto asked = host.log()["confirms"];
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0], (Json{{"title", "Run 2 commands?"},
                            {"message", "good: npm install\nbad: failer x\n\nInstalls download packages and run each "
                                        "project's own install scripts. Only undo projects you trust."},
                            {"button", "Run them"}}));
}

}  // namespace
}  // namespace dustpail::app
