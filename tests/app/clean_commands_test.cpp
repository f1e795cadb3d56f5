// The clean, history and review commands' own checks and texts, through tools/cmdhost.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/base/cache.h"
#include "core/base/state.h"
#include "tests/app/cmdhost.h"
#include "tests/clean/fixture.h"
#include "tests/support/support.h"

namespace dustpail::app {
namespace {

namespace fs = std::filesystem;

Json ok(const Json& value, int id) { return Json{{"id", id}, {"ok", true}, {"value", value}}; }
Json error(const std::string& text, int id) { return Json{{"id", id}, {"ok", false}, {"error", text}}; }

TEST(CleanCommands, WithoutAScan) {
  dustpail::testing::World world;
  CmdHost host(world.home());
  struct {
    const char* cmd;
    Json args;
    Json want;  // a value, or the error sentence under "error"
  } cases[] = {
      {"clean_preview", {{"names", Json::array()}, {"worktrees", true}}, {{"error", "Scan your projects first, then try again."}}},
      {"history", Json::object(), Json::array()},
      {"undo_preview", Json::object(),
       {{"token", nullptr}, {"run", nullptr}, {"steps", Json::array()}, {"rebuild_on_their_own", 0}}},
      {"undo_preview", {{"run", "20250101-000000-abcd"}},
       {{"token", nullptr}, {"run", "20250101-000000-abcd"}, {"steps", Json::array()}, {"rebuild_on_their_own", 0}}},
      {"protected_list", Json::object(), Json::array()},
      {"review_decide", {{"path", "/x"}, {"choice", "finish"}}, {{"error", "Scan your projects first, then try again."}}},
      {"clean_run", {{"token", "abc"}},
       {{"error", "This preview was already used or replaced. Look at it again before going ahead."}}},
  };
  int id = 0;
  for (const auto& c : cases) {
    ++id;
    const auto got = host.call(request(id, "main", c.cmd, c.args));
    if (c.want.is_object() && c.want.contains("error")) {
      EXPECT_EQ(got, error(c.want["error"].get<std::string>(), id)) << c.cmd;
    } else {
      EXPECT_EQ(got, ok(c.want, id)) << c.cmd;
    }
  }
  const auto view = host.call(request(++id, "main", "review_get"))["value"];
  EXPECT_EQ(view["queue"], Json::array());
  EXPECT_EQ(view["on_list"], Json::array());
  EXPECT_TRUE(view["week"].is_object());
  // A refused clean_run released the busy flag it took: the next one gets the token sentence.
  EXPECT_EQ(host.call(request(++id, "main", "clean_run", {{"token", "abc"}}))["error"],
            "This preview was already used or replaced. Look at it again before going ahead.");
}

TEST(CleanCommands, ProtectingAndLettingGo) {
  dustpail::testing::World world;
  const fs::path folder = world.home() / "code" / "keep";
  fs::create_directories(folder);
  CmdHost host(world.home());
  const std::string canonical = fs::canonical(folder).string();
  int id = 0;
  auto call = [&](const char* cmd, Json args) { return host.call(request(++id, "main", cmd, std::move(args))); };

  EXPECT_EQ(call("protect_set", {{"path", "~/code/nothing"}, {"on", true}})["error"], "That folder doesn't exist.");
  EXPECT_EQ(call("protect_set", {{"path", "~/code/keep"}, {"on", true}})["value"], Json::array({canonical}));
  EXPECT_EQ(call("protected_list", Json::object())["value"], Json::array({canonical}));
  // Letting go asks; "no" keeps it.
  host.call(Json{{"id", "c1"}, {"control", "confirm"}, {"answer", "no"}});
  EXPECT_EQ(call("protect_set", {{"path", canonical}, {"on", false}})["error"], "Cancelled. It's still protected.");
  EXPECT_EQ(call("protected_list", Json::object())["value"], Json::array({canonical}));
  // A folder deleted meanwhile is still asked about and taken off as given.
  fs::remove(folder);
  host.call(Json{{"id", "c2"}, {"control", "confirm"}, {"answer", "yes"}});
  EXPECT_EQ(call("protect_set", {{"path", canonical}, {"on", false}})["value"], Json::array());
  const auto log = host.call(Json{{"id", "log"}, {"control", "log"}})["value"]["confirms"];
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

TEST(CleanCommands, ReviewDecisionsNeedAProjectOfTheLastWalk) {
  dustpail::testing::World world;
  const fs::path project = world.home() / "code" / "quiet";
  fs::create_directories(project);
  model::ScanReport report;
  report.projects.push_back(dustpail::testing::project_record(project, model::State::Dead));
  state::save_cache(world.env(), report);
  CmdHost host(world.home());
  int id = 0;
  auto call = [&](const char* cmd, Json args) { return host.call(request(++id, "main", cmd, std::move(args))); };

  EXPECT_EQ(call("review_decide", {{"path", project.string() + "/"}, {"choice", "finish"}})["error"],
            "That project isn't in the last walk.");
  const auto decided = call("review_decide", {{"path", project.string()}, {"choice", "finish"}});
  ASSERT_TRUE(decided["ok"].get<bool>()) << decided;
  ASSERT_EQ(decided["value"]["on_list"].size(), 1u);
  EXPECT_EQ(decided["value"]["on_list"][0]["path"], project.string());
  EXPECT_EQ(decided["value"]["on_list"][0]["choice"], "finish");
  // Done takes it off the list; a path no scan found is recorded all the same.
  EXPECT_EQ(call("review_done", {{"path", project.string()}})["value"]["on_list"], Json::array());
  EXPECT_TRUE(call("review_done", {{"path", "/never/scanned"}})["ok"].get<bool>());
  EXPECT_NE(dustpail::testing::read_file(world.state() / "review.json").find("/never/scanned"), std::string::npos);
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
  CmdHost host(world.home());
  const auto undo = host.call(request(1, "main", "undo_preview", {{"run", nullptr}}))["value"];
  ASSERT_TRUE(undo["token"].is_string()) << undo;
  EXPECT_EQ(undo["steps"], Json::array({Json{{"project", "gone"}, {"command", "npm ci"}, {"dir", project.string()}}}));
  EXPECT_EQ(host.call(request(2, "main", "clean_run", {{"token", undo["token"]}})),
            error("That preview isn't for a clean. Open it again.", 2));
  // The undo preview went with it, and the busy flag was released.
  EXPECT_EQ(host.call(request(3, "main", "undo_run", {{"token", undo["token"]}})),
            error("This preview was already used or replaced. Look at it again before going ahead.", 3));
  host.finish();
  EXPECT_TRUE(host.events.empty());
}

}  // namespace
}  // namespace dustpail::app
