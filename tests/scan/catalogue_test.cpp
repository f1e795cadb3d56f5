/*
 * Pins the table of cache cleaners: its order, the command text shown for each id, and selected
 * labels, kinds and limits. Both lookups go by exact id; for an unknown one command_text gives
 * nullopt and find gives a null pointer.
 */
#include "core/scan/catalogue.h"

#include <gtest/gtest.h>

namespace dustpail::caches {
namespace {

TEST(CacheTable, CommandTexts) {
  const std::pair<const char*, const char*> cases[] = {
      {"pnpm", "pnpm store prune"},
      {"npm", "npm cache clean --force"},
      {"bun", "bun pm cache rm"},
      {"yarn", "yarn cache clean"},
      {"pip", "pip3 cache purge"},
      {"uv", "uv cache prune"},
      {"cocoapods", "pod cache clean --all"},
      {"simulators", "xcrun simctl delete <old simulators>"},
      {"docker", "docker builder prune --builder default --force && docker image prune --force"},
      {"go_build", "go clean -cache"},
      {"go_mod", "go clean -modcache"},
  };
  // Fatal on purpose, because the loop indexes cases by the length of CACHES. A new row in the
  // table needs one here, in the same position.
  ASSERT_EQ(std::size(cases), CACHES.size());
  for (std::size_t i = 0; i < CACHES.size(); ++i) {
    EXPECT_EQ(CACHES[i].id, cases[i].first);  // the table's order
    EXPECT_EQ(command_text(cases[i].first), cases[i].second);
  }
  EXPECT_EQ(command_text("gradle"), std::nullopt);
  EXPECT_EQ(command_text(""), std::nullopt);
  EXPECT_EQ(command_text("NPM"), std::nullopt);
}

TEST(CacheTable, RowsCarryTheirChecksAndLimits) {
  EXPECT_EQ(find("yarn")->kind, Kind::Yarn);
  EXPECT_EQ(find("docker")->kind, Kind::Docker);
  // Two separate commands, which command_text joins with "&&" in the text expected above.
  EXPECT_EQ(find("docker")->commands.size(), 2u);
  EXPECT_EQ(find("simulators")->kind, Kind::Simulators);
  EXPECT_EQ(find("pnpm")->timeout, std::chrono::seconds(600));
  EXPECT_EQ(find("pip")->label, "pip cache");
  EXPECT_EQ(find("go_build")->program, "go");
  EXPECT_EQ(find("go_mod")->label, "Go module cache");
  EXPECT_EQ(find("go_mod")->kind, Kind::Plain);
  EXPECT_EQ(find("nope"), nullptr);
}

}  // namespace
}  // namespace dustpail::caches
