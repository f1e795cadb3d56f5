/*
 * Runs real programs, mainly small shell scripts, through spawn::run and looks at what comes back:
 * output, exit code, signal, and whether the run timed out or was cancelled. The tests of
 * deadlines, throwing callbacks and stop requests have the shell start a sleep in the background
 * and print its pid or write it to a file. After the call they ask testing::ended whether that
 * sleep is gone, since ending the shell alone would leave it running.
 */
#include "core/base/spawn.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <sstream>
#include <stdexcept>
#include <stop_token>
#include <thread>

#include <gtest/gtest.h>

#include "core/base/env.h"
#include "tests/support/background.h"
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
  // cat echoes while it reads, so a run that wrote all 300,000 bytes before reading any output
  // would block for good with both pipes full.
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
  ASSERT_TRUE(Env::from_process(KeptReadings::none()).var("PATH"));
  const auto names = [](const spawn::Options& o) {
    std::vector<std::string> out;
    const auto r = spawn::run(o);
    if (!r) return out;
    std::size_t start = 0;
    while (start < r->out.size()) {
      const auto nl = r->out.find('\n', start);
      // Without a final line feed nl is npos and nl - start is a huge count, which substr cuts at
      // the end of the text; the break below then ends the loop.
      const std::string line = r->out.substr(start, nl - start);
      if (line.starts_with("PATH=") || line.starts_with("DP_")) out.push_back(line);
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    // env prints in whatever order the variables were handed over, so the lines are sorted to
    // compare with a fixed list.
    std::sort(out.begin(), out.end());
    return out;
  };
  spawn::Options o;
  o.program = "/usr/bin/env";
  EXPECT_EQ(names(o), std::vector<std::string>{"PATH=" + *Env::from_process(KeptReadings::none()).var("PATH")});
  o.drop_env = [](std::string_view name) { return name == "PATH"; };
  o.set_env = {{"DP_NEW", "new"}, {"DP_KEEP", "replaced"}};
  EXPECT_EQ(names(o), (std::vector<std::string>{"DP_KEEP=replaced", "DP_NEW=new"}));
  o.drop_env = nullptr;
  o.set_env = {{"PATH", "/replaced"}};  // an inherited name is replaced, not repeated
  EXPECT_EQ(names(o), std::vector<std::string>{"PATH=/replaced"});
  // drop_env is null again here, so the missing PATH comes from clear_env alone.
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

// The first number of a line "PID" or "PID PID" the shell printed.
std::vector<pid_t> pids_in(std::string_view text) {
  std::vector<pid_t> out;
  std::istringstream in{std::string(text)};
  long p = 0;
  while (in >> p) out.push_back(static_cast<pid_t>(p));
  return out;
}

TEST(Spawn, DeadlineKillsTheWholeGroup) {
  struct Case {
    const char* name;
    const char* script;     // prints the background sleep's pid first
    // True runs the row with SIGCHLD ignored: waitpid can then no longer give the shell's status,
    // and the deadline has to hold without it.
    bool child_reaped_elsewhere;
  };
  const Case cases[] = {
      {"child still running", "sleep 30 & echo $!; sleep 30; echo never", false},
      {"child ended, the sleep holds the pipe", "sleep 30 & echo $!", false},
      {"child reaped by someone else", "sleep 30 & echo $!", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With SIGCHLD ignored the kernel reaps the child at once, behind the loop's back.
    const auto old = c.child_reaped_elsewhere ? ::signal(SIGCHLD, SIG_IGN) : SIG_ERR;
    spawn::Options o;
    o.program = "/bin/sh";
    o.args = {"-c", c.script};
    // Long enough for the shell to print the pid on a loaded machine, far below the sleep.
    o.deadline = spawn::deadline_in(std::chrono::seconds(3));
    const auto start = std::chrono::steady_clock::now();
    const auto r = spawn::run(o);
    // Put back before the first ASSERT, which returns at once when it fails and would leave
    // SIGCHLD ignored for the tests that follow.
    if (c.child_reaped_elsewhere) ::signal(SIGCHLD, old);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->timed_out);
    // 25 seconds lies between the deadline of 3 and the sleep of 30, so a call that waited for the
    // pipe to close by itself fails here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(25)) << "the call waited for the sleep";
    const auto pids = pids_in(r->out);
    ASSERT_EQ(pids.size(), 1u) << r->out;
    EXPECT_TRUE(testing::ended(pids[0])) << "the background sleep outlived the call";
    // Only the script that ends in "never" still has its shell running at the deadline; in the
    // other rows the shell has exited by itself, so SIGKILL isn't what ended it.
    if (!c.child_reaped_elsewhere && std::string_view(c.script).ends_with("never")) {
      EXPECT_EQ(r->term_signal, SIGKILL);
    }
  }
}

TEST(Spawn, AThrowingOutputCallbackEndsTheGroupAndReapsTheChild) {
  spawn::Options o;
  o.program = "/bin/sh";
  o.args = {"-c", "sleep 30 & echo $$ $!; sleep 30"};
  std::string seen;
  o.on_stdout = [&](std::string_view chunk) -> bool {
    seen.append(chunk);
    // The pipe may split the line, so the callback waits for the line feed before it throws; both
    // pids are then in seen.
    if (seen.find('\n') == std::string::npos) return true;
    throw std::runtime_error("the reader gave up");
  };
  o.deadline = spawn::deadline_in(std::chrono::seconds(20));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW((void)spawn::run(o), std::runtime_error);
  // Less than both the 20 second deadline and the 30 second sleep, so the exception itself must
  // have ended the group.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  const auto pids = pids_in(seen);
  ASSERT_EQ(pids.size(), 2u) << seen;
  int status = 0;
  EXPECT_EQ(::waitpid(pids[0], &status, WNOHANG), -1) << "the shell was reaped before the call ended";
  EXPECT_EQ(errno, ECHILD);
  EXPECT_TRUE(testing::ended(pids[1])) << "the background sleep outlived the call";
}

// A child that would run for ten minutes, and the sleeper it started in the background.
spawn::Options ten_minute_child(const std::filesystem::path& pid_file) {
  // The pid file is written before "started" is printed, so whoever sees that word can read the
  // file. pid_file stands in single quotes in the script and must not contain one.
  spawn::Options o;
  o.program = "/bin/sh";
  o.args = {"-c", "sleep 600 & echo $! > '" + pid_file.string() + "'; echo started; wait"};
  return o;
}

TEST(Spawn, StopFromTheReadingThreadKillsTheWholeGroupAtOnce) {
  testing::TempDir t;
  std::stop_source source;
  spawn::Options o = ten_minute_child(t / "sleeper.pid");
  o.stop = source.get_token();
  o.on_stdout = [&](std::string_view chunk) {
    if (chunk.find("started") != std::string_view::npos) source.request_stop();
    return true;
  };
  const auto r = spawn::run(o);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->cancelled);
  EXPECT_TRUE(r->timed_out);
  EXPECT_EQ(r->term_signal, SIGKILL);
  const auto sleeper = testing::wait_for_file(t / "sleeper.pid");
  ASSERT_TRUE(sleeper);
  EXPECT_TRUE(testing::ended(std::stoi(*sleeper))) << "the background sleeper outlived the stop";
}

TEST(Spawn, StopFromAnotherThreadEndsTheCallAndATokenThatFiredStartsNothing) {
  testing::TempDir t;
  std::stop_source source;
  // "started" goes out before the pid file appears, so the stop can't come before it.
  spawn::Options o;
  // The pid goes to a temporary name and is then moved into place, so the stopper can't see the
  // file without its pid in it.
  o.program = "/bin/sh";
  o.args = {"-c", "sleep 600 & p=$!; echo started; echo $p > '" + (t / "sleeper.tmp").string() + "'; mv '" +
                      (t / "sleeper.tmp").string() + "' '" + (t / "sleeper.pid").string() + "'; wait"};
  o.stop = source.get_token();
  std::jthread stopper([&] {
    if (testing::wait_for_file(t / "sleeper.pid")) source.request_stop();
  });
  const auto r = spawn::run(o);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->cancelled);
  EXPECT_EQ(r->out, "started\n");
  stopper.join();
  EXPECT_TRUE(testing::ended(std::stoi(testing::read_file(t / "sleeper.pid"))));

  // Fired already: nothing starts, so no sleeper file appears.
  spawn::Options again = ten_minute_child(t / "again.pid");
  again.stop = source.get_token();
  const auto refused = spawn::run_or_errno(again);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ECANCELED);
  EXPECT_FALSE(std::filesystem::exists(t / "again.pid"));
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
