#include "core/base/spawn.h"

#include <chrono>

#include <gtest/gtest.h>

#include "tests/support/support.h"

namespace dustpail {
namespace {

TEST(Spawn, FeedsInputAndCapturesBothStreams) {
  spawn::Options o;
  o.program = "/bin/sh";
  o.args = {"-c", "cat; echo oops >&2; exit 3"};
  std::string big(300'000, 'z');  // larger than a pipe buffer in both directions
  o.stdin_data = big;
  o.capture_stderr = true;
  const auto r = spawn::run(o);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, big);
  EXPECT_EQ(r->err, "oops\n");
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_FALSE(r->exited_ok());
}

TEST(Spawn, EnvironmentDropAndSet) {
  testing::EnvGuard env;
  env.set("DP_KEEP", "kept");
  env.set("DP_DROP", "dropped");
  spawn::Options o;
  o.program = "/bin/sh";
  o.args = {"-c", "echo \"$DP_KEEP/${DP_DROP:-none}/$DP_NEW\""};
  o.drop_env = [](std::string_view name) { return name == "DP_DROP"; };
  o.set_env = {{"DP_NEW", "new"}, {"DP_KEEP", "replaced"}};
  EXPECT_EQ(spawn::run(o)->out, "replaced/none/new\n");
  o.clear_env = true;
  o.set_env = {{"DP_NEW", "only"}};
  EXPECT_EQ(spawn::run(o)->out, "/none/only\n");
}

TEST(Spawn, MissingProgramIsNotStarted) {
  spawn::Options o;
  o.program = "/no/such/program";
  EXPECT_FALSE(spawn::run(o));
  o.program = "no-such-program-on-path";
  EXPECT_FALSE(spawn::run(o));
}

TEST(Spawn, DeadlineKillsTheWholeGroup) {
  spawn::Options o;
  o.program = "/bin/sh";
  o.args = {"-c", "sleep 30 & sleep 30; echo never"};
  o.deadline = spawn::deadline_in(std::chrono::milliseconds(300));
  const auto start = std::chrono::steady_clock::now();
  const auto r = spawn::run(o);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timed_out);
  EXPECT_EQ(r->term_signal, SIGKILL);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(Spawn, ReportsDeathBySignal) {
  spawn::Options o;
  o.program = "/bin/sh";
  o.args = {"-c", "kill -TERM $$"};
  const auto r = spawn::run(o);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->term_signal, SIGTERM);
  EXPECT_FALSE(r->exited_ok());
}

}  // namespace
}  // namespace dustpail
