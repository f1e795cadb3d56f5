// dpcore's agents and instructions operations over a fixture home and a saved scan.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/base/cache.h"
#include "core/base/json.h"
#include "core/base/model.h"
#include "tests/support/support.h"

namespace dustpail {
namespace {

namespace fs = std::filesystem;
using testing::World;
using testing::write_file;

testing::CommandResult run(const World& world, const std::vector<std::string>& args) {
  std::vector<std::string> argv{DUSTPAIL_DPCORE};
  argv.insert(argv.end(), args.begin(), args.end());
  return testing::run_command(argv, std::nullopt, world.child_env());
}

TEST(OpsAgents, ReportTakesTheLastScansProjects) {
  World world;
  const fs::path code = world.home() / "code";
  write_file(code / "alive/package.json", "{}");
  write_file(code / "dead/README.md", "x");
  write_file(code / "done/AGENTS.md", "x");
  write_file(code / "wt/.mcp.json", R"({"mcpServers": {"from-worktree": {"command": "node"}}})");
  write_file(world.home() / ".cursor/extensions/e.js", "12345");

  EXPECT_EQ(run(world, {"agents-report"}).out,
            R"({"servers":[],"data":[{"id":"cursor","label":"Cursor","what":"Cursor's extensions and settings.",)"
            R"("bytes":5,"movable_bytes":0,"movable_count":0,"note":"Cursor's own: manage extensions inside Cursor."}],)"
            R"("no_instructions":[],"active_projects":0})"
            "\n");

  model::ScanReport report;
  report.projects = {
      {.id = "1", .name = "alive", .path = (code / "alive").string(), .state = model::State::Alive},
      {.id = "2", .name = "dead", .path = (code / "dead").string(), .state = model::State::Dead},
      {.id = "3", .name = "done", .path = (code / "done").string(), .state = model::State::Dormant},
      {.id = "4", .name = "wt", .path = (code / "wt").string(), .state = model::State::Alive,
       .flags = {.linked_worktree = true}},
  };
  state::save_cache(world.env(), report);
  const auto r = run(world, {"agents-report"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto j = json::parse(r.out);
  ASSERT_TRUE(j) << r.out;
  EXPECT_EQ(json::compact((*j)["no_instructions"]), R"([["alive",")" + (code / "alive").string() + R"("]])");
  EXPECT_EQ((*j)["active_projects"], 2);
  EXPECT_EQ((*j)["servers"], json::Json::array());  // the linked worktree's servers are not read
}

TEST(OpsAgents, InstructionsAndUsage) {
  World world;
  const fs::path project = world.home() / "p";
  write_file(project / "go.mod", "module p\n");
  EXPECT_EQ(run(world, {"instructions-has", project.string()}).out, "false\n");
  const auto draft = run(world, {"instructions-draft", project.string(), "p", "go"});
  ASSERT_EQ(draft.exit_code, 0) << draft.err;
  const auto text = json::parse(draft.out);
  ASSERT_TRUE(text && text->is_string());
  EXPECT_TRUE(text->get<std::string>().starts_with("# p\n\nStack: go.\n\n## Commands\n\n- Build: `go build ./...`\n"));
  write_file(project / ".windsurfrules", "x");
  EXPECT_EQ(run(world, {"instructions-has", project.string()}).out, "true\n");
  EXPECT_EQ(run(world, {"instructions-draft", project.string()}).exit_code, 1);
  EXPECT_EQ(run(world, {"agents-trash-plan"}).out, R"({"plan":[],"count":0,"bytes":0})"
                                                   "\n");
}

}  // namespace
}  // namespace dustpail
