// The runner of asynchronous bodies never lets a task wait for a free thread.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "app/commands/executor.h"

namespace dustpail::app {
namespace {

TEST(Executor, ManyTasksBlockedAtOnceDoNotStarveTheNextOne) {
  // Every task waits until all of them have started, as command bodies waiting on dialogs
  // would: with a fixed pool smaller than the count this never finishes.
  constexpr int kTasks = 48;
  Executor executor;
  std::mutex mutex;
  std::condition_variable cv;
  int started = 0;
  std::atomic<int> finished{0};
  for (int i = 0; i < kTasks; ++i) {
    executor.post([&] {
      std::unique_lock lock(mutex);
      ++started;
      cv.notify_all();
      cv.wait(lock, [&] { return started == kTasks; });
      ++finished;
    });
  }
  executor.wait_idle();
  EXPECT_EQ(finished, kTasks);
}

TEST(Executor, IdleThreadsTakeNewTasksAndEndWhenIdleTooLong) {
  Executor executor(std::chrono::milliseconds(1));
  std::atomic<int> ran{0};
  for (int i = 0; i < 20; ++i) {
    executor.post([&] { ++ran; });
    executor.wait_idle();
  }
  EXPECT_EQ(ran, 20);
}

TEST(Executor, DestroyingItWaitsForRunningTasks) {
  std::atomic<bool> done{false};
  {
    Executor executor;
    executor.post([&] {
      std::this_thread::yield();
      done = true;
    });
  }
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace dustpail::app
