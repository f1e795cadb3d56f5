// The developer driver's process listing and code search over the saved scan, run as a program.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "core/base/cache.h"
#include "core/base/model.h"
#include "tests/support/background.h"
#include "tests/support/support.h"

namespace dustpail {
namespace {

namespace nl = nlohmann;  // dpcore's output; `json` alone is dustpail::json
using testing::run_command;

TEST(DpcoreProcsOps, ProcessesAndSearchOverTheSavedScan) {
  testing::World world;
  const auto shop = world.home() / "code/shop";
  testing::GitRepo repo(shop);
  repo.commit("start", 1'700'000'000, {{"src/app.js", "const checkoutTotal = 1;\n"}});
  const auto linked = world.home() / "code/shop-side";
  // The worktree checks out its own src/app.js, so the searched line now exists in two folders on
  // disk.
  repo.git({"worktree", "add", "-q", "-b", "side", linked.string()});

  // No saved scan: nothing to search.
  auto r = run_command({DUSTPAIL_DPCORE, "search", "checkoutTotal"}, std::nullopt, world.child_env());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(nl::json::parse(r.out), nl::json::array());

  // The driver runs as a separate process, so the report reaches it through the saved cache and
  // not through memory.
  model::ScanReport report;
  report.projects.push_back(model::Project{.id = "p-shop", .name = "shop", .path = shop.string()});
  auto side = model::Project{.id = "p-side", .name = "shop-side", .path = linked.string()};
  side.flags.linked_worktree = true;  // searched through its main repository only
  report.projects.push_back(side);
  state::save_cache(world.env(), report);

  r = run_command({DUSTPAIL_DPCORE, "search", "checkoutTotal"}, std::nullopt, world.child_env());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The whole array is compared, so a second hit from shop-side would fail here.
  EXPECT_EQ(nl::json::parse(r.out), nl::json::parse(R"([{"project":"shop","project_path":")" + shop.string() +
                                            R"(","file":"src/app.js","line":1,"text":"const checkoutTotal = 1;"}])"));

  const char* python = "/usr/bin/python3";
  if (std::filesystem::exists(python)) {
    const std::uint16_t port = testing::free_loopback_port();
    // The server starts in shop/src, below the project's path, so its project has to be found from
    // a folder inside the project and not from an equal path.
    testing::RunningProgram server({python, "-m", "http.server", std::to_string(port), "--bind", "127.0.0.1"},
                               {.cwd = shop / "src"});
    // Until the server listens it has no port to report, so the listing has to wait for it.
    ASSERT_TRUE(testing::wait_for_port(port));
    r = run_command({DUSTPAIL_DPCORE, "processes"}, std::nullopt, world.child_env());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The listing may hold other programs of this machine, which the loop passes over. Without
    // this flag the test would also pass when the server is missing from the list.
    bool seen = false;
    for (const auto& p : nl::json::parse(r.out)) {
      if (p["pid"] != server.pid()) continue;
      seen = true;
      EXPECT_EQ(p["kind"], "dev_server");
      EXPECT_EQ(p["project_id"], "p-shop");
      EXPECT_EQ(p["ports"], nl::json::array({port}));
    }
    EXPECT_TRUE(seen) << r.out;
  }

  // A search without a term is a usage error, unlike the search without a saved scan above, which
  // exits with 0.
  r = run_command({DUSTPAIL_DPCORE, "search"}, std::nullopt, world.child_env());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Usage"), std::string::npos);
}

}  // namespace
}  // namespace dustpail
