// Short threads that somebody waits for: the use counts, clipboard reads and picker typing run
// on them instead of detached threads.
#include "app/state/kept_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

namespace dustpail::app {
namespace {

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
      auto ran = std::make_shared<std::promise<void>>();
      auto finished = ran->get_future();
      ASSERT_TRUE(set.start([ran, &done] {
        ++done;
        ran->set_value();
      }));
      finished.wait();
    }
    // The ended ones were joined as the next ones started: the slow one, the last and perhaps
    // the one before it are held.
    EXPECT_LE(set.held(), 3u);
    gate.set_value();
  }
  // The slow one was waited for before the set went.
  EXPECT_EQ(done.load(), 51);
}

}  // namespace
}  // namespace dustpail::app
