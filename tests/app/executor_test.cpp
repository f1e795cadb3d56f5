// The runner of asynchronous bodies never lets a task wait for a free thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "app/state/executor.h"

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
    ASSERT_TRUE(executor.post([&] {
      std::unique_lock lock(mutex);
      ++started;
      cv.notify_all();
      cv.wait(lock, [&] { return started == kTasks; });
      ++finished;
    }));
  }
  executor.wait_idle();
  EXPECT_EQ(finished, kTasks);
}

TEST(Executor, IdleThreadsTakeNewTasksAndEndWhenIdleTooLong) {
  Executor executor(std::chrono::milliseconds(1));
  std::atomic<int> ran{0};
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(executor.post([&] { ++ran; }));
    executor.wait_idle();
  }
  EXPECT_EQ(ran, 20);
}

TEST(Executor, DestroyingItWaitsForRunningTasks) {
  std::atomic<bool> done{false};
  {
    Executor executor;
    ASSERT_TRUE(executor.post([&] {
      std::this_thread::yield();
      done = true;
    }));
  }
  EXPECT_TRUE(done);
}

// No thread can be started (the system's limit): the task is dropped unrun and nothing waits
// for a thread that never came. One thread that did start still takes later tasks.
TEST(Executor, AThreadThatCannotStartDropsItsTaskAndLeavesNothingToWaitFor) {
  std::atomic<int> started{0};
  std::atomic<bool> allow{false};
  auto launcher = [&](std::function<void()> f) {
    if (!allow) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    ++started;
    std::thread(std::move(f)).detach();
  };
  std::atomic<int> ran{0};
  {
    Executor executor(std::chrono::seconds(30), launcher);
    EXPECT_FALSE(executor.post([&] { ++ran; }));
    EXPECT_EQ(executor.threads(), 0u);
    executor.wait_idle();

    // One thread runs a task that waits; the next task needs a thread of its own and gets none.
    allow = true;
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    ASSERT_TRUE(executor.post([&, open] {
      open.wait();
      ++ran;
    }));
    allow = false;
    EXPECT_FALSE(executor.post([&] { ran += 100; }));
    EXPECT_EQ(executor.threads(), 1u);
    gate.set_value();
    executor.wait_idle();
    EXPECT_EQ(ran, 1);
    // That thread, idle now, takes the next task without a new one.
    ASSERT_TRUE(executor.post([&] { ++ran; }));
    executor.wait_idle();
    EXPECT_EQ(ran, 2);
  }  // the destructor returns: it waits only for the thread that started
  EXPECT_EQ(started, 1);
}

// Tasks posted in order run one at a time in the order they came, each after the one before
// it ended; a turn whose task got no thread is passed over, and ordinary tasks never wait.
TEST(Executor, TasksPostedInOrderRunOneAfterAnotherInTheOrderTheyCame) {
  std::atomic<bool> allow{true};
  auto launcher = [&](std::function<void()> f) {
    if (!allow) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    std::thread(std::move(f)).detach();
  };
  std::mutex mutex;
  std::vector<int> order;
  const auto note = [&](int i) {
    std::lock_guard lock(mutex);
    order.push_back(i);
  };
  {
    Executor executor(std::chrono::seconds(30), launcher);
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    ASSERT_TRUE(executor.post_in_order([&, open] {
      open.wait();
      note(0);
    }));
    for (int i = 1; i <= 5; ++i) ASSERT_TRUE(executor.post_in_order([&, i] { note(i); }));
    allow = false;
    EXPECT_FALSE(executor.post_in_order([&] { note(99); }));
    allow = true;
    ASSERT_TRUE(executor.post_in_order([&] { note(6); }));
    std::promise<void> other;
    ASSERT_TRUE(executor.post([&] { other.set_value(); }));
    EXPECT_EQ(other.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "an ordinary task ran while the first in order waited";
    {
      std::lock_guard lock(mutex);
      EXPECT_TRUE(order.empty()) << "nothing ran before the first in order";
    }
    gate.set_value();
    executor.wait_idle();
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
}

}  // namespace
}  // namespace dustpail::app
