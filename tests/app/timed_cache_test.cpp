// The kept readings of the command layer and the utility-priority runner they are read with.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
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

TEST(TimedCache, TwoCallersThatFindItStaleComputeOnce) {
  StepClock clock;
  TimedCache<int> cache(clock, std::chrono::seconds(600));
  std::atomic<int> computed{0};
  std::promise<void> entered, go;
  auto go_future = go.get_future().share();
  auto compute = [&] {
    const int n = ++computed;
    if (n == 1) {
      entered.set_value();
      go_future.wait();
    }
    return n * 10;
  };
  int a = 0, b = 0;
  std::thread first([&] { a = cache.get(compute); });
  entered.get_future().wait();
  std::thread second([&] { b = cache.get(compute); });
  go.set_value();
  first.join();
  second.join();
  EXPECT_EQ(computed.load(), 1);
  EXPECT_EQ(a, 10);
  EXPECT_EQ(b, 10);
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
