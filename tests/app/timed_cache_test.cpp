// The kept readings of the command layer and the utility-priority runner they are read with.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/jobs/utility.h"
#include "app/state/timed_cache.h"

namespace dustpail::app {
namespace {

class StepClock final : public Clock {
 public:
  time_point now() const override { return at; }
  time_point at{};
};

// A clock that stands still and counts its readings. Every `get` reads it once as it asks,
// under the cache's lock, so a test can tell that a caller has asked.
class CountingClock final : public Clock {
 public:
  time_point now() const override {
    std::lock_guard lock(mutex_);
    ++reads_;
    read_.notify_all();
    return {};
  }
  // Waits until the clock was read `n` times in all; false (and the count) after a long while.
  ::testing::AssertionResult wait_reads(int n) const {
    std::unique_lock lock(mutex_);
    if (read_.wait_for(lock, std::chrono::seconds(60), [&] { return reads_ >= n; })) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "waited for " << n << " readings of the clock, saw " << reads_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable read_;
  mutable int reads_ = 0;
};

// A first caller computes (10) and is held there; meanwhile the cache is forgotten when asked,
// and a second caller asks (fresh when asked) and is answered; then the first computation ends.
struct During {
  int first = 0;     // what the first caller got
  int second = 0;    // what the second got: 10 when it took the first's value, 20 its own
  int computed = 0;  // computations in all
  int after = 0;     // what a later caller gets: the kept value, or 30 computed anew
};

During during_a_computation(bool forget, bool fresh) {
  CountingClock clock;
  TimedCache<int> cache(clock, std::chrono::seconds(600));
  std::atomic<int> computed{0};
  std::promise<void> entered, go;
  auto go_future = go.get_future().share();
  const std::function<int()> held = [&] {
    ++computed;
    entered.set_value();
    go_future.wait();
    return 10;
  };
  During d;
  std::thread first([&] { d.first = cache.get(held); });
  entered.get_future().wait();
  if (forget) cache.forget();
  std::thread second([&] {
    d.second = cache.get(
        [&] {
          ++computed;
          return 20;
        },
        fresh);
  });
  // The first caller's asking was the first reading, the second caller's the second; the first
  // computation can't be kept before it is let go.
  EXPECT_TRUE(clock.wait_reads(2)) << "the second caller asked";
  go.set_value();
  first.join();
  second.join();
  d.computed = computed.load();
  d.after = cache.get([] { return 30; });
  return d;
}

TEST(TimedCache, TwoCallersThatFindItStaleComputeOnce) {
  const During d = during_a_computation(false, false);
  EXPECT_EQ(d.computed, 1);
  EXPECT_EQ(d.first, 10);
  EXPECT_EQ(d.second, 10) << "the second caller waited for the first one's value";
  EXPECT_EQ(d.after, 10);
}

// A reading that started before a forget, or before a caller asked for a fresh one, answers its
// own caller only: it is not kept and not handed to the one that asked after it.
TEST(TimedCache, AReadingStartedBeforeAForgetOrAFreshRequestIsNotHandedOn) {
  const struct {
    bool forget;
    bool fresh;
  } cases[] = {{true, false}, {false, true}, {true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "forget " << c.forget << ", fresh " << c.fresh);
    const During d = during_a_computation(c.forget, c.fresh);
    EXPECT_EQ(d.first, 10);
    EXPECT_EQ(d.second, 20);
    EXPECT_EQ(d.computed, 2);
    EXPECT_EQ(d.after, 20) << "the second caller's value is the one kept";
  }
}

TEST(TimedCache, KeepsUnderItsLifeAndComputesAgainAfterFreshOrForget) {
  StepClock clock;
  TimedCache<int> cache(clock, std::chrono::seconds(600));
  int computed = 0;
  auto compute = [&] { return ++computed * 10; };
  EXPECT_EQ(cache.get(compute), 10);
  clock.at += std::chrono::milliseconds(599'999);
  EXPECT_EQ(cache.get(compute), 10);
  clock.at += std::chrono::milliseconds(1);
  EXPECT_EQ(cache.get(compute), 20);
  EXPECT_EQ(cache.get(compute), 20);
  EXPECT_EQ(cache.get(compute, true), 30);
  cache.forget();
  EXPECT_EQ(cache.get(compute), 40);
}

TEST(AtUtilityPriority, RunsOnAnotherThreadAtUtilityPriorityAndAnswersItsResult) {
  const auto caller = std::this_thread::get_id();
  const int caller_nice = ::getpriority(PRIO_PROCESS, 0);
  std::thread::id ran_on;
  int nice = 0;
  const int got = at_utility_priority(Background::utility, [&] {
    ran_on = std::this_thread::get_id();
    nice = ::getpriority(PRIO_PROCESS, 0);
    return 7;
  });
  EXPECT_EQ(got, 7);
  EXPECT_NE(ran_on, caller);
  EXPECT_EQ(nice, std::max(caller_nice, 10));  // nice 10, unless the caller already runs lower
  EXPECT_EQ(::getpriority(PRIO_PROCESS, 0), caller_nice);
}

// A reading that throws reaches the caller (a command's fault guard answers it) instead of
// ending the program from a thread nobody catches on.
TEST(AtUtilityPriority, WhatTheWorkThrowsIsThrownToTheCaller) {
  EXPECT_THROW((void)at_utility_priority(Background::normal, []() -> int { throw std::runtime_error("unreadable log"); }),
               std::runtime_error);
}

}  // namespace
}  // namespace dustpail::app
