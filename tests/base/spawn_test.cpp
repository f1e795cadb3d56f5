#include "core/base/spawn.h"

#include <algorithm>
#include <chrono>

#include <gtest/gtest.h>

#include "core/base/env.h"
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
  // PATH is the inherited variable to drop: every test run has one. env prints the child's
  // whole environment.
  ASSERT_TRUE(Env::from_process().var("PATH"));
  const auto names = [](const spawn::Options& o) {
    std::vector<std::string> out;
    const auto r = spawn::run(o);
    if (!r) return out;
    std::size_t start = 0;
    while (start < r->out.size()) {
      const auto nl = r->out.find('\n', start);
      const std::string line = r->out.substr(start, nl - start);
      if (line.starts_with("PATH=") || line.starts_with("DP_")) out.push_back(line);
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  spawn::Options o;
  o.program = "/usr/bin/env";
  EXPECT_EQ(names(o), std::vector<std::string>{"PATH=" + *Env::from_process().var("PATH")});
  o.drop_env = [](std::string_view name) { return name == "PATH"; };
  o.set_env = {{"DP_NEW", "new"}, {"DP_KEEP", "replaced"}};
  EXPECT_EQ(names(o), (std::vector<std::string>{"DP_KEEP=replaced", "DP_NEW=new"}));
  o.drop_env = nullptr;
  o.set_env = {{"PATH", "/replaced"}};  // an inherited name is replaced, not repeated
  EXPECT_EQ(names(o), std::vector<std::string>{"PATH=/replaced"});
  o.clear_env = true;
  o.set_env = {{"DP_NEW", "only"}};
  EXPECT_EQ(names(o), std::vector<std::string>{"DP_NEW=only"});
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
