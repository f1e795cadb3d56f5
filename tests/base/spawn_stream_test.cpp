// Streaming output, flood-proof deadlines and far deadlines of the spawn primitive.
#include <signal.h>

#include <chrono>
#include <limits>

#include <gtest/gtest.h>

#include "core/base/spawn.h"
#include "core/base/util.h"

namespace dustpail::spawn {
namespace {

TEST(SpawnStream, OutputArrivesInOrderThroughTheCallback) {
  Options o;
  o.program = "/bin/sh";
  o.args = {"-c", "i=0; while [ $i -lt 20000 ]; do echo line$i; i=$((i+1)); done"};
  std::string seen;
  std::size_t chunks = 0;
  o.on_stdout = [&](std::string_view chunk) {
    seen.append(chunk);
    ++chunks;
    return true;
  };
  const auto r = run(o);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->exited_ok());
  EXPECT_TRUE(r->out.empty());
  EXPECT_GE(chunks, 1u);
  EXPECT_TRUE(seen.starts_with("line0\nline1\n"));
  EXPECT_TRUE(seen.ends_with("line19999\n"));
}

TEST(SpawnStream, RefusingMoreClosesThePipe) {
  Options o;
  o.program = "/usr/bin/yes";
  o.deadline = Clock::now() + std::chrono::seconds(60);
  std::size_t bytes = 0;
  o.on_stdout = [&](std::string_view chunk) {
    bytes += chunk.size();
    return bytes < 100000;
  };
  const auto r = run(o);
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->term_signal, SIGPIPE);
}

// The writer has to be writing by the deadline for this to show anything; on a busy machine
// starting it can take longer than the first deadline, so each try gives it ten times longer.
TEST(SpawnStream, AWriterWithoutPauseStillMeetsItsDeadline) {
  for (auto limit = std::chrono::milliseconds(200); limit <= std::chrono::milliseconds(20000); limit *= 10) {
    SCOPED_TRACE("deadline in " + std::to_string(limit.count()) + " ms");
    Options o;
    o.program = "/usr/bin/yes";
    o.deadline = Clock::now() + limit;
    std::size_t bytes = 0;
    o.on_stdout = [&](std::string_view chunk) {
      bytes += chunk.size();
      return true;
    };
    const auto r = run(o);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->timed_out);
    if (bytes > 0) return;
  }
  FAIL() << "yes wrote nothing before any of the deadlines";
}

TEST(SpawnStream, FarDeadlinesMeanNoDeadline) {
  EXPECT_FALSE(deadline_after(std::chrono::milliseconds::max()).has_value());
  EXPECT_FALSE(deadline_after(std::chrono::seconds(1LL << 40)).has_value());
  const auto soon = deadline_after(std::chrono::seconds(5));
  ASSERT_TRUE(soon.has_value());
  EXPECT_GT(*soon, Clock::now());
  // A limited run with a limit beyond the clock runs normally.
  EXPECT_EQ(util::run_limited_env(Env::for_home("/nonexistent", KeptReadings::none()), "echo", {"hi"}, {},
                                  std::chrono::seconds(1LL << 40)),
            "hi");
}

}  // namespace
}  // namespace dustpail::spawn
