// Job threads: the progress throttle on the test clock, the fault guard, the releases on
// every path and the order of the final event after them.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "app/jobs/job.h"
#include "core/scan/kept.h"
#include "tests/app/rig.h"

namespace dustpail::app {
namespace {

using namespace std::chrono_literals;
using json::Json;

// A command layer whose events are kept with whether the busy flag was still set when each
// one left.
struct JobRig {
  // The flag is read at the moment the event leaves. Asking after the wait would be too late to
  // tell whether the release came before the event or after it.
  struct Seen {
    std::string name;
    Json payload;
    bool busy;
  };
  // The order of these members matters. The runtime comes after the doubles, the list and the
  // mutex because it uses them, and members are destroyed in reverse, so it goes first while they
  // still exist.
  dustpail::testing::TempDir home;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Seen> seen;
  // The event callback is made before the runtime exists, so it reaches the state through this
  // pointer. It is null until the constructor's body sets it, and events before that count as not
  // busy.
  AppState* state_ptr = nullptr;
  Doubles doubles{[this](const RecordingWindows::Event& e) {
    // Events arrive on the job's thread while the test waits on its own, so the list is guarded by
    // the mutex.
    std::lock_guard lock(mutex);
    seen.push_back({e.name, e.payload, state_ptr && state_ptr->busy()});
    changed.notify_all();
  }};
  Runtime runtime{Env::for_home(home.path(), scan::fresh_readings()), doubles.services(),
                  [this] { doubles.confirmer.release_all(); }};
  Env& env = runtime.env;
  AppState& state = runtime.state;
  App& app = runtime.app;

  JobRig() { state_ptr = &state; }

  // Waits for the event of that name and answers every event seen up to it.
  std::vector<Seen> wait_for(const std::string& name) {
    std::unique_lock lock(mutex);
    // Looks through the whole list, so an event that came before the wait began is found as well.
    // There is no time limit: a job that doesn't send the event hangs the test.
    changed.wait(lock, [&] {
      return std::ranges::any_of(seen, [&](const Seen& s) { return s.name == name; });
    });
    return seen;
  }
};

TEST(Throttle, LetsThroughFirstLastAndOnePer120ms) {
  // Callbacks every 50 ms of the clock: sent at 0, 150, 300 ms; the last one always.
  TestClock clock;
  jobs::Throttle throttle(clock);
  std::vector<int> sent_at;
  // Eight offers, at 0 to 350 ms. Those at 50 and 100 are within 120 ms of the first; 150 passes
  // and starts a new gap, 200 and 250 are too soon after it, 300 passes, and 350 is held back.
  for (int i = 0; i <= 7; ++i) {
    if (i > 0) clock.advance(50ms);
    throttle.offer(static_cast<std::uint64_t>(i + 1), 100, [&] { sent_at.push_back(i * 50); });
  }
  EXPECT_EQ(sent_at, (std::vector<int>{0, 150, 300}));
  clock.advance(1ms);
  // Only 51 ms of the clock have passed since the offer sent at 300, but done equals total, so the
  // gap doesn't count and the display can't stop short of the end.
  EXPECT_TRUE(throttle.offer(100, 100, [] {}));
}

TEST(Throttle, GapOfExactly120msCountsAndOneNanosecondLessDoesNot) {
  struct Case {
    std::chrono::nanoseconds gap;
    bool sent;
  };
  // The gap is compared with \"at least\": 120 ms passes, 119,999,999 ns doesn't. Each case gets
  // its own clock and throttle, so the first offer is let through every time.
  for (const auto& c : {Case{120ms, true}, Case{120ms - 1ns, false}, Case{0ns, false}}) {
    TestClock clock;
    jobs::Throttle throttle(clock);
    ASSERT_TRUE(throttle.offer(1, 10, [] {}));
    clock.advance(c.gap);
    EXPECT_EQ(throttle.offer(2, 10, [] {}), c.sent) << c.gap.count();
  }
}

TEST(Jobs, DoneIsSentAfterTheFlagAndTheLockAreReleased) {
  JobRig rig;
  auto hold = rig.state.try_busy();
  ASSERT_TRUE(hold);
  // The busy hold moves into the job, which then decides when the flag is freed; the test no
  // longer owns it.
  auto started = jobs::start(rig.app, JobKind::scan, std::move(*hold), [](jobs::Job& job) {
    EXPECT_TRUE(job.lock());
    job.progress(Json(1));
    return job.done();
  });
  ASSERT_TRUE(started) << started.error();
  const auto seen = rig.wait_for("scan://done");
  // Exactly two events. Progress left while the flag was set and done after it was cleared, so a
  // window that reacts to done can start the next job at once.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].name, "scan://progress");
  EXPECT_TRUE(seen[0].busy);
  EXPECT_FALSE(seen[1].busy);
  EXPECT_TRUE(seen[1].payload.is_null());
  // Taking the lock works only if the job has let go of it. No further wait is needed, since the
  // release comes before the event that wait_for saw.
  EXPECT_TRUE(state::lock(rig.env)) << "the job's lock was released";
}

TEST(Jobs, AFaultEndsAsTheKindsErrorAndReleasesEverything) {
  for (const JobKind kind : {JobKind::scan, JobKind::clean, JobKind::undo, JobKind::caches, JobKind::leaks}) {
    JobRig rig;
    auto hold = rig.state.try_busy();
    ASSERT_TRUE(hold);
    ASSERT_TRUE(jobs::start(rig.app, kind, std::move(*hold), [](jobs::Job& job) -> jobs::End {
      // The lock is taken before the throw, so the fault has both the lock and the flag to give
      // back.
      EXPECT_TRUE(job.lock());
      throw std::runtime_error("broken");
    }));
    const auto seen = rig.wait_for(std::string(kind_name(kind)) + "://error");
    ASSERT_EQ(seen.size(), 1u);
    // The exception's own text, \"broken\", doesn't reach the window; it gets a fixed sentence and
    // the kind \"fault\".
    EXPECT_EQ(seen[0].payload, (Json{{"error", "Something went wrong. Nothing more was changed."}, {"kind", "fault"}}));
    EXPECT_FALSE(seen[0].busy);
    EXPECT_TRUE(state::lock(rig.env));
    EXPECT_TRUE(rig.state.try_busy());
  }
}

TEST(Jobs, ALockHeldElsewhereIsRefusedAsBusyWithItsSentence) {
  JobRig rig;
  // Held by the test for the whole job, so job.lock() fails although the busy flag was free. The
  // flag and the lock are separate guards.
  auto other = state::lock(rig.env);
  ASSERT_TRUE(other);
  auto hold = rig.state.try_busy();
  ASSERT_TRUE(hold);
  ASSERT_TRUE(jobs::start(rig.app, JobKind::undo, std::move(*hold), [](jobs::Job& job) {
    auto locked = job.lock();
    // The body passes the lock's error on as the job's end, which carries both the sentence and
    // the kind \"busy\" into the event.
    if (!locked) return job.error(locked.error());
    return job.done(Json(0));
  }));
  const auto seen = rig.wait_for("undo://error");
  EXPECT_EQ(seen.back().payload,
            (Json{{"error", "DustPail is already cleaning, stopping or undoing something. Try again when it's done."},
                  {"kind", "busy"}}));
  EXPECT_FALSE(rig.state.busy());
}

TEST(Jobs, AThreadThatCannotStartFreesTheFlagAndSaysSo) {
  JobRig rig;
  auto hold = rig.state.try_busy();
  ASSERT_TRUE(hold);
  bool ran = false;
  auto started = jobs::start(
      rig.app, JobKind::clean, std::move(*hold),
      [&](jobs::Job& job) {
        ran = true;
        return job.done();
      },
      [](std::function<void()>) { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); });
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "Something went wrong. Nothing more was changed.");
  // The hold had already moved into start, so start must free it. Otherwise the flag would stay
  // set with no job to clear it.
  EXPECT_FALSE(rig.state.busy());
  EXPECT_FALSE(ran);
  // No event either: the caller learns of the failure from the returned error, and an event as
  // well would tell it twice.
  EXPECT_TRUE(rig.doubles.windows.events().empty());
}

}  // namespace
}  // namespace dustpail::app
