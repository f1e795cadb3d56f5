// Short threads that somebody waits for: the use counts, clipboard reads and picker typing run
// on them instead of detached threads.
#include "app/state/kept_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

namespace dustpail::app {
namespace {

// Keeps a promise when the thread that holds the last copy lets go of it: a task's captures
// go when its thread's function is done, after the set has seen the task end.
struct EndSignal {
  std::promise<void> ended;
  ~EndSignal() { ended.set_value(); }
};

TEST(KeptThreads, FinishedOnesAreJoinedAsOthersStartAndTheRestWhenTheSetGoes) {
  std::atomic<int> done{0};
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  {
    KeptThreads set;
    ASSERT_TRUE(set.start([open, &done] {
      open.wait();
      ++done;
    }));
    for (int i = 0; i < 50; ++i) {
      auto signal = std::make_shared<EndSignal>();
      auto ended = signal->ended.get_future();
      ASSERT_TRUE(set.start([signal = std::move(signal), &done] { ++done; }));
      const bool over = ended.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
      EXPECT_TRUE(over) << "waited for the thread of task " << i << " to end";
      if (!over) break;
    }
    // Each ended one was joined when the next one started: the slow one and the last are held.
    EXPECT_EQ(set.held(), 2u);
    gate.set_value();
  }
  // The slow one was waited for before the set went.
  EXPECT_EQ(done.load(), 51);
}

}  // namespace
}  // namespace dustpail::app
