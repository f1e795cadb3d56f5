// dpcore's agents and instructions operations over a fixture home and a saved scan.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/base/cache.h"
#include "core/base/json.h"
#include "core/base/model.h"
#include "tests/support/dpcore.h"
#include "tests/support/support.h"

namespace dustpail {
namespace {

namespace fs = std::filesystem;
using testing::World;
using testing::write_file;

using testing::dpcore;

// Runs dpcore commands against a World home and compares the JSON or error text that comes back.
// Each test builds its own World, but calls inside one test share its files, so their order
// matters: a saved scan feeds the next report, and an applied rules file changes what the next
// apply says. A trailing 1 marks a call expected to fail, and a string pointer after it receives
// the message.
TEST(OpsAgents, ReportTakesTheLastScansProjects) {
  World world;
  const fs::path code = world.home() / "code";
  write_file(code / "alive/package.json", "{}");
  write_file(code / "dead/README.md", "x");
  write_file(code / "done/AGENTS.md", "x");
  write_file(code / "wt/.mcp.json", R"({"mcpServers": {"from-worktree": {"command": "node"}}})");
  write_file(world.home() / ".cursor/extensions/e.js", "12345");

  // No scan is saved yet, so the project counts and lists are empty although the folders exist.
  // The cursor row still appears, sized by the five bytes written above.
  EXPECT_EQ(dpcore(world, {"agents-report"}).dump(),
            R"({"active_projects":0,"data":[{"bytes":5,"id":"cursor","label":"Cursor","movable_bytes":0,)"
            R"("movable_count":0,"note":"Cursor's own: manage extensions inside Cursor.",)"
            R"("what":"Cursor's extensions and settings."}],"no_instructions":[],"servers":[]})");

  model::ScanReport report;
  report.projects = {
      {.id = "1", .name = "alive", .path = (code / "alive").string(), .state = model::State::Alive},
      {.id = "2", .name = "dead", .path = (code / "dead").string(), .state = model::State::Dead},
      {.id = "3", .name = "done", .path = (code / "done").string(), .state = model::State::Dormant},
      {.id = "4", .name = "wt", .path = (code / "wt").string(), .state = model::State::Alive,
       .flags = {.linked_worktree = true}},
  };
  // Must come before the second report, which takes its projects from this saved scan.
  state::save_cache(world.env(), report);
  const auto j = dpcore(world, {"agents-report"});
  // Dead and dormant projects are left out, and so is the linked worktree, though it is alive and
  // has no instructions file.
  EXPECT_EQ(j["no_instructions"].dump(), R"([["alive",")" + (code / "alive").string() + R"("]])");
  // Counts "alive" and "wt": a linked worktree is still an active project.
  EXPECT_EQ(j["active_projects"], 2);
  EXPECT_EQ(j["servers"], nlohmann::json::array());  // the linked worktree's servers are not read
}

TEST(OpsAgents, InstructionsAndUsage) {
  World world;
  const fs::path project = world.home() / "p";
  write_file(project / "go.mod", "module p\n");
  // A go.mod alone doesn't count as instructions.
  EXPECT_EQ(dpcore(world, {"instructions-has", project.string()}), false);
  const auto draft = dpcore(world, {"instructions-draft", project.string(), "p", "go"});
  ASSERT_TRUE(draft.is_string());
  EXPECT_TRUE(draft.get<std::string>().starts_with("# p\n\nStack: go.\n\n## Commands\n\n- Build: `go build ./...`\n"));
  write_file(project / ".windsurfrules", "x");
  EXPECT_EQ(dpcore(world, {"instructions-has", project.string()}), true);
  dpcore(world, {"instructions-draft", project.string()}, 1);
  EXPECT_EQ(dpcore(world, {"agents-trash-plan"}).dump(), R"({"bytes":0,"count":0,"plan":[]})");
}

TEST(OpsRules, BlockApplyAndExportOverTheSavedLibrary) {
  World world;
  const fs::path project = world.home() / "shop";
  fs::create_directories(project);
  // The starter library: ;scope and ;plan are prompts, ;ship is an emoji.
  const auto block = dpcore(world, {"rules-block", ";plan", ";ship", ";scope", ";nope"});
  // The prompts come out in library order, ;scope before ;plan, although ;plan was asked for
  // first. The emoji and the unknown ;nope are dropped without an error.
  EXPECT_EQ(block,
            "<!-- dustpail:rules:start -->\n## House rules\n\n"
            "- Only change what I asked for. Don't refactor, rename or reformat anything else.\n"
            "- Before writing any code, give me a short plan and wait for my OK.\n"
            "\n<!-- dustpail:rules:end -->\n");

  std::string err;
  dpcore(world, {"rules-apply", project.string(), "readme", ";scope"}, 1, &err);
  EXPECT_EQ(err, "Unknown file.\n");
  // An emoji can't be a rule, so nothing is left to write. The refusal comes before the .cursor
  // folder is made, as the check below shows.
  dpcore(world, {"rules-apply", project.string(), "cursor", ";ship"}, 1, &err);
  EXPECT_EQ(err, "Pick at least one prompt.\n");
  EXPECT_FALSE(fs::exists(project / ".cursor"));
  EXPECT_EQ(dpcore(world, {"rules-apply", project.string(), "cursor", ";scope", ";plan"}).dump(),
            R"({"exists":false,"file":".cursor/rules/dustpail.mdc"})");
  EXPECT_EQ(testing::read_file(project / ".cursor/rules/dustpail.mdc"),
            "---\ndescription: House rules from DustPail\nalwaysApply: true\n---\n\n" + block.get<std::string>());
  // The first apply created the file, so the same target now reports that it exists.
  EXPECT_EQ(dpcore(world, {"rules-apply", project.string(), "cursor", ";plan"})["exists"], true);

  const auto exported = dpcore(world, {"commands-export"});
  EXPECT_EQ(exported["folder"], (world.home() / ".claude/commands/dustpail").string());
  // The emoji ;ship gets no command.
  EXPECT_EQ(exported["written"].dump(), R"(["/scope","/plan","/verify","/nofake","/small","/why","/tests","/simple"])");
  EXPECT_TRUE(fs::exists(world.home() / ".claude/commands/dustpail/nofake.md"));
}

}  // namespace
}  // namespace dustpail
