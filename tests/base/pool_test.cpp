#include "core/base/pool.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/support.h"

namespace dustpail::pool {
namespace {

int own_nice() {
  errno = 0;
  return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
}

struct Nices {
  int caller = 0;
  std::set<int> workers;
};

// The nice values of a pool's caller and workers in a program started with `env` on top of this
// one's environment, DUSTPAIL_BACKGROUND_PRIORITY left out.
Nices pool_nices(const std::vector<std::pair<std::string, std::string>>& env) {
  const auto r = testing::run_command_without(
      {DUSTPAIL_POOL_NICES}, [](std::string_view name) { return name == "DUSTPAIL_BACKGROUND_PRIORITY"; },
      std::nullopt, env);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  Nices out;
  std::istringstream lines(r.out);
  std::string who;
  int nice = 0;
  while (lines >> who >> nice) {
    if (who == "caller") out.caller = nice;
    else out.workers.insert(nice);
  }
  return out;
}

// The choice is the program's, made at its start from its environment: the test looks at it in
// programs of its own, so its own pool's threads keep their priority.
TEST(Pool, WorkersRunAtTheBackgroundPriorityTheEnvironmentAsksForAndCallersKeepTheirs) {
  const int here = own_nice();
  const Nices utility = pool_nices({});
  const Nices normal = pool_nices({{"DUSTPAIL_BACKGROUND_PRIORITY", "normal"}});
  EXPECT_EQ(utility.caller, here);
  EXPECT_EQ(normal.caller, here);
  if (concurrency() < 2) GTEST_SKIP() << "one core: no worker threads";
  ASSERT_FALSE(utility.workers.empty());
  for (const int n : utility.workers) EXPECT_EQ(n, std::max(here, 10));  // unless the caller already runs lower
  EXPECT_EQ(normal.workers, std::set<int>{here});
}

// A thread waiting for its nested jobs must never start another outer job meanwhile.
TEST(Pool, NestedWaitsOnlyTakeTheirOwnJobs) {
  thread_local int outer_running = 0;
  std::atomic<int> violations{0};
  std::atomic<int> inner_done{0};
  scope([&](tbb::task_group& outer) {
    for (int i = 0; i < 32; ++i) {
      outer.run([&] {
        if (outer_running > 0) ++violations;
        ++outer_running;
        scope([&](tbb::task_group& inner) {
          for (int j = 0; j < 8; ++j) {
            inner.run([&] {
              std::this_thread::sleep_for(std::chrono::microseconds(300));
              ++inner_done;
            });
          }
        });
        --outer_running;
      });
    }
  });
  EXPECT_EQ(violations.load(), 0);
  EXPECT_EQ(inner_done.load(), 32 * 8);
}

}  // namespace
}  // namespace dustpail::pool
