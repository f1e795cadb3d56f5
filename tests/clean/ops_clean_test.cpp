// The cleaning operations of dpcore end to end: a saved scan of a real fixture project,
// planned, cleaned, journaled, undone with a fake npm, and the weekly review over it.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base/cache.h"
#include "core/base/util.h"
#include "tests/clean/fixture.h"
#include "tests/support/dpcore.h"
#include "tests/support/support.h"

namespace dustpail {
namespace {

namespace t = dustpail::testing;
namespace fs = std::filesystem;
namespace nl = nlohmann;  // dpcore's output; `json` alone is dustpail::json
using t::dpcore;

TEST(DpcoreClean, PlanRunJournalUndoAndReview) {
  t::World w;
  const fs::path shop = t::node_project(w.home() / "code" / "shop", 100);
  const fs::path live = t::node_project(w.home() / "code" / "live", 1);
  model::ScanReport report;
  auto dead = t::project_record(shop, model::State::Dead, {t::regen_finding(shop / "node_modules", 900),
                                                            t::regen_finding(shop / "dist", 100, "build output")});
  dead.commit_count = 1;
  dead.reclaimable_bytes = 1000;
  report.projects.push_back(dead);
  auto alive = t::project_record(live, model::State::Alive, {t::regen_finding(live / "dist", 5)});
  alive.reclaimable_bytes = 5;
  report.projects.push_back(alive);
  report.summary.reclaimable_bytes = 1005;
  state::save_cache(w.env(), report);

  const auto plan = dpcore(w, {"clean-plan"});
  ASSERT_EQ(plan["items"].size(), 2u);
  EXPECT_EQ(plan["bytes"], 1000);
  EXPECT_EQ(plan["items"][0]["restore"], nl::json::parse(R"([["npm","install"]])"));
  const auto named = dpcore(w, {"clean-plan", "--names", "live", "--sleeping"});
  EXPECT_EQ(named["skipped"][0]["reason"], "is active: only dead projects are cleaned");

  const auto check = dpcore(w, {"clean-check", (shop / "dist").string()});
  EXPECT_EQ(check, nl::json::parse(R"({"project":null,"item":null})"));
  EXPECT_EQ(dpcore(w, {"clean-check", (live / "dist").string()})["project"], "was worked on 1 days ago, no longer dead");

  // A damaged protected list makes planning refuse instead of planning without protections.
  t::write_file(w.state() / "protected.json", "[\"/x\"", 0600);
  std::string err;
  dpcore(w, {"clean-plan"}, 1, &err);
  EXPECT_FALSE(err.empty());
  dpcore(w, {"clean-run"}, 1);
  EXPECT_TRUE(fs::exists(shop / "node_modules"));
  fs::remove(w.state() / "protected.json");

  const auto run = dpcore(w, {"clean-run"});
  EXPECT_EQ(run["freed"], 1000);
  EXPECT_EQ(run["done"].size(), 2u);
  EXPECT_EQ(run["events"].size(), 2u);
  EXPECT_FALSE(fs::exists(shop / "node_modules"));
  EXPECT_FALSE(fs::exists(shop / "dist"));
  EXPECT_TRUE(fs::exists(shop / "package.json"));
  const auto trimmed = state::read_cache(w.env());
  ASSERT_TRUE(trimmed);
  EXPECT_EQ(trimmed->projects[0].findings.size(), 0u);
  EXPECT_EQ(trimmed->summary.reclaimable_bytes, 5u);

  const auto journal = dpcore(w, {"journal"});
  ASSERT_EQ(journal["runs"].size(), 1u);
  EXPECT_EQ(journal["runs"][0]["run"], run["run"]);
  EXPECT_EQ(journal["runs"][0]["folders"], 2);
  EXPECT_EQ(journal["entries"].size(), 4u);

  const auto undo = dpcore(w, {"undo-plan"});
  EXPECT_EQ(undo["run"], run["run"]);
  ASSERT_EQ(undo["steps"].size(), 1u);
  EXPECT_EQ(undo["steps"][0]["args"], nl::json::parse(R"(["npm","install"])"));
  EXPECT_EQ(undo["items"].size(), 1u);  // dist comes back with the next build

  const fs::path record = w.home() / "npm-calls.txt";
  t::write_file(w.home() / ".local" / "bin" / "npm",
                "#!/bin/sh\necho \"$PWD|$*\" >> '" + record.string() + "'\nmkdir -p node_modules\n", 0755);
  ::chmod((w.home() / ".local" / "bin" / "npm").c_str(), 0755);
  const auto npm = util::find_tool(w.env(), "npm");
  if (npm && *npm == w.home() / ".local" / "bin" / "npm") {
    const auto undone = dpcore(w, {"undo-run"});
    EXPECT_EQ(undone["failed"], 0);
    EXPECT_EQ(t::read_file(record), shop.string() + "|install\n");
    EXPECT_TRUE(fs::exists(shop / "node_modules"));
    EXPECT_EQ(dpcore(w, {"journal"})["runs"][0]["undone"], true);
  }

  // The review: the dead project without a remote and with a commit is queued; a decision
  // takes it out and counts in the week.
  const auto review = dpcore(w, {"review-get"});
  ASSERT_EQ(review["queue"].size(), 1u);
  EXPECT_EQ(review["queue"][0]["path"], shop.string());
  const auto decided = dpcore(w, {"review-decide", shop.string(), "finish"});
  EXPECT_TRUE(decided["queue"].empty());
  EXPECT_EQ(decided["week"]["reviewed"], 1);
  EXPECT_EQ(decided["on_list"][0]["path"], shop.string());
  const auto done = dpcore(w, {"review-done", shop.string()});
  EXPECT_TRUE(done["on_list"].empty());
  dpcore(w, {"review-decide", shop.string(), "later"}, 1);
  dpcore(w, {"review-decide", (w.home() / "nope").string(), "skip"}, 1);
}

TEST(DpcoreStateFolder, ARefusedFolderGivesItsOwnSentenceInEveryOperation) {
  const std::vector<std::vector<std::string>> ops = {
      {"clean-plan"},       {"clean-run"},          {"clean-check", "/x"},
      {"journal"},          {"undo-plan"},          {"undo-run"},
      {"review-get"},       {"review-decide", "/x", "finish"}, {"review-done", "/x"},
      {"settings-save", "{}"}, {"protected-load"},  {"protected-save", "[]"},
      {"stop-plan"},        {"stop-run", "[]"},     {"tm-candidates"},
      {"lock-hold", "0"},   {"caches-run"},
  };
  struct Case {
    const char* name;
    bool needs_root;
  };
  for (const Case c : {Case{"a link", false}, Case{"another user's", true}}) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && !t::is_root()) continue;  // only root can give a folder away
    t::World w;
    std::string sentence;
    if (!c.needs_root) {
      fs::create_directories(w.home() / "real");
      fs::create_directory_symlink(w.home() / "real", w.state());
      sentence = w.state().string() + " isn't a real folder. Move it aside, then open DustPail again.";
    } else {
      fs::create_directories(w.state());
      ASSERT_EQ(::chown(w.state().c_str(), 65534, 65534), 0);
      sentence = w.state().string() + " belongs to another user. Fix its owner, then try again.";
    }
    for (const auto& op : ops) {
      std::vector<std::string> args = op;
      std::string err;
      dpcore(w, args, 1, &err);
      EXPECT_EQ(err, sentence + "\n") << op.front();
    }
  }
}

}  // namespace
}  // namespace dustpail
