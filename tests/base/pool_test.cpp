#include "core/base/pool.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

namespace dustpail::pool {
namespace {

int own_nice() {
  errno = 0;
  return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
}

TEST(Pool, WorkersRunAtUtilityPriorityCallersKeepTheirs) {
  // The suite keeps background work at normal priority (see set_utility_priority); this test
  // looks at the program's own choice.
  ::unsetenv("DUSTPAIL_BACKGROUND_PRIORITY");
  const int caller_before = own_nice();
  const auto caller = std::this_thread::get_id();
  std::mutex m;
  std::set<int> worker_nices;
  scope([&](tbb::task_group& g) {
    for (int i = 0; i < 64; ++i) {
      g.run([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (std::this_thread::get_id() == caller) return;
        const int n = own_nice();
        std::lock_guard<std::mutex> l(m);
        worker_nices.insert(n);
      });
    }
  });
  EXPECT_EQ(own_nice(), caller_before);
  if (concurrency() < 2) GTEST_SKIP() << "one core: no worker threads";
  ASSERT_FALSE(worker_nices.empty());
  for (const int n : worker_nices) EXPECT_GE(n, 10);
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
