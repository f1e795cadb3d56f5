// The questions of the cache clearing and the stop, alone: simulator lines (no simulators run
// here), one job or several, and the stop's eight lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/commands/space.h"
#include "core/base/env.h"
#include "tests/support/support.h"

namespace dustpail::app {
namespace {

namespace t = dustpail::testing;

// All share one 36-character id and one runtime, so the numbered name is what tells the lines
// apart and shows which were cut.
std::vector<caches::Sim> sims(std::size_t n) {
  std::vector<caches::Sim> out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back({std::string(36, 'A'), "iPhone " + std::to_string(i), "iOS 17 2", "runtime missing"});
  }
  return out;
}

TEST(SpaceTexts, SimulatorLines) {
  // An escape character in the name and a line break in the runtime: both must come out as a
  // question mark, or a simulator's name could add lines to the question or upset its display.
  auto odd = sims(1);
  odd[0].name = "Bad\x1bName";
  odd[0].runtime = "iOS\n18";
  struct Case {
    std::vector<caches::Sim> list;
    std::string want;
  };
  // Six is the most that is listed. Six simulators give six lines and no tail, while eight give
  // the same six lines and "…and 2 more".
  const std::vector<Case> cases = {
      {{}, ""},
      {sims(1), "\n   · iPhone 0 (iOS 17 2)"},
      {sims(6),
       "\n   · iPhone 0 (iOS 17 2)\n   · iPhone 1 (iOS 17 2)\n   · iPhone 2 (iOS 17 2)\n   · iPhone 3 (iOS 17 2)"
       "\n   · iPhone 4 (iOS 17 2)\n   · iPhone 5 (iOS 17 2)"},
      {sims(8),
       "\n   · iPhone 0 (iOS 17 2)\n   · iPhone 1 (iOS 17 2)\n   · iPhone 2 (iOS 17 2)\n   · iPhone 3 (iOS 17 2)"
       "\n   · iPhone 4 (iOS 17 2)\n   · iPhone 5 (iOS 17 2)\n   …and 2 more"},
      {odd, "\n   · Bad?Name (iOS?18)"},
  };
  for (const auto& c : cases) EXPECT_EQ(simulator_lines(c.list), c.want);
}

TEST(SpaceTexts, CachesQuestionForOneJobAndSeveral) {
  caches::Job sim{.id = "simulators", .label = "Old iOS simulators", .keeps = "Keeps the ones you use.",
                  .shown = "xcrun simctl delete <old simulators>", .sims = sims(1)};
  caches::Job npm{.id = "npm", .label = "npm cache", .keeps = "npm downloads packages again on the next install.",
                  .shown = "npm cache clean --force"};
  const auto one = caches_confirmation({sim});
  EXPECT_EQ(one.title, "Clear the Old iOS simulators?");
  EXPECT_EQ(one.button, "Clear it");
  // The simulator lines follow the job's own sentence directly, and the blank line comes after
  // them, so they read as part of that job.
  EXPECT_EQ(one.message,
            "Old iOS simulators\n   $ xcrun simctl delete <old simulators>\n   Keeps the ones you use.\n   · iPhone 0 (iOS 17 "
            "2)\n\nThere is no undo: caches download again when needed.");
  // Jobs keep the order they are given in and are separated by a blank line; the title counts them
  // where a single job is named.
  const auto two = caches_confirmation({npm, sim});
  EXPECT_EQ(two.title, "Clear 2 caches?");
  EXPECT_EQ(two.button, "Clear them");
  EXPECT_TRUE(two.message.starts_with("npm cache\n   $ npm cache clean --force\n   npm downloads packages again on the "
                                      "next install.\n\nOld iOS simulators\n"))
      << two.message;
}

TEST(SpaceTexts, StopQuestionLines) {
  t::World w;
  const Env env = w.env();
  std::vector<model::Process> list;
  // Of the two ports just the first, 5173, is shown, and the home folder is shortened to `~`.
  model::Process vite{.pid = 1, .name = "vite", .ports = {5173, 5174}, .cwd = (w.home() / "code/shop").string()};
  // Without a working folder the project name takes its place. The control character in the name
  // becomes a question mark.
  model::Process mcp{.pid = 2, .name = "files\x07mcp", .project_name = "notes"};
  model::Process bare{.pid = 3, .name = "bare"};
  list = {vite, mcp, bare};
  // Adds pids 4 to 12, nine more, for twelve in all. The question lists the first eight, ending at
  // n8, while the title still says 12.
  for (std::uint32_t i = 4; i <= 12; ++i) list.push_back(model::Process{.pid = i, .name = "n" + std::to_string(i)});
  const auto ask = stop_confirmation(env, list);
  EXPECT_EQ(ask.title, "Stop 12 processes?");
  EXPECT_EQ(ask.button, "Stop them");
  // A process with neither folder nor project keeps the separator and the space after it, so the
  // trailing blanks in this text are intended.
  EXPECT_EQ(ask.message,
            ":5173 vite · ~/code/shop\nfiles?mcp · notes\nbare · \nn4 · \nn5 · \nn6 · \nn7 · \nn8 · \n\nEach one is "
            "checked again first.");
  EXPECT_EQ(stop_confirmation(env, {bare}).title, "Stop 1 processes?");
}

}  // namespace
}  // namespace dustpail::app
