// The one way the program starts another program.
//
// posix_spawn with every pipe O_CLOEXEC, standard input from /dev/null (or a buffer fed by
// the same loop), the output pipes drained with poll, and an optional deadline after which
// the child's process group is killed and the child reaped. A pidfd tells the loop when the
// child ends; kernels without one fall back to a 10 ms poll. The child is reaped only at the
// end, so its process id keeps naming its group for as long as the loop may signal it.
// No detached thread, unreaped child or open descriptor outlives the call, and nothing the
// child left behind in its group outlives a deadline. An `on_stdout` that throws ends the
// whole group and has the child reaped before the exception leaves the call.
// A stop token, when given, ends the call early the same way: the group is killed at once.
//
// The program ignores SIGPIPE from start-up on (core/base/startup.h), so a child that closes
// its input makes the write fail instead of ending this process.
//
// Safe for concurrent use from any number of threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dustpail::spawn {

using Clock = std::chrono::steady_clock;

struct Options {
  // A path (contains "/") is started as it is; a bare name is searched in the inherited PATH.
  std::string program;
  std::vector<std::string> args;  // after argv[0], which is `program`
  std::optional<std::filesystem::path> cwd;

  bool clear_env = false;                                      // start from an empty environment
  std::function<bool(std::string_view name)> drop_env;         // inherited names to leave out
  std::vector<std::pair<std::string, std::string>> set_env;    // added last, replacing same names

  bool capture_stdout = true;   // else /dev/null
  // When set (with capture_stdout), standard output is handed over chunk by chunk on the
  // calling thread instead of being collected in Outcome::out. Returning false stops the
  // reading: the pipe is closed and the child sees a broken pipe if it writes more.
  std::function<bool(std::string_view chunk)> on_stdout;
  bool capture_stderr = false;  // else /dev/null
  std::optional<std::string> stdin_data;  // else /dev/null

  // At most this many bytes of each captured stream are kept in Outcome::out and ::err; the
  // rest is read and dropped, so the child never blocks on a full pipe.
  std::size_t keep_bytes = std::numeric_limits<std::size_t>::max();

  // When set, the child (its whole process group) is killed at this moment, and reading of
  // its pipes after it ended is bounded by the same moment.
  std::optional<Clock::time_point> deadline;
  // When set, a child still running at the deadline first gets SIGTERM (its whole group) and
  // this long to end; then the group gets SIGKILL in any case.
  std::optional<std::chrono::milliseconds> term_grace;
  // When set, the pipes of a child that ended are read at most this much longer (the deadline
  // no longer applies); pipes still open then (held by a process the child left behind) end
  // the reading, and the child's group gets SIGKILL.
  std::optional<std::chrono::milliseconds> pipe_grace;
  // When it fires, the child's whole group is killed at once (no grace) and the call returns;
  // a token that fired before the start starts nothing (ECANCELED).
  std::stop_token stop;
};

struct Outcome {
  bool timed_out = false;   // the deadline passed before the child ended or its pipes closed
  bool pipes_cut = false;   // the child ended, but pipe_grace ran out with its pipes open
  bool cancelled = false;   // the stop token fired; timed_out is set too, so callers that give
                            // up at a deadline give up here as well
  int exit_code = -1;       // when the child exited normally
  int term_signal = 0;      // the signal that ended it, else 0
  std::string out;          // raw bytes
  std::string err;          // raw bytes

  bool exited_ok() const { return !timed_out && term_signal == 0 && exit_code == 0; }
};

// Runs the program to its end (or its deadline). Nothing when it could not be started.
std::optional<Outcome> run(const Options& options);

// The same, with the error number when the program could not be started (a missing or
// non-executable program, a working folder that can't be entered, no pipes left).
std::expected<Outcome, int> run_or_errno(const Options& options);

inline Clock::time_point deadline_in(std::chrono::milliseconds d) { return Clock::now() + d; }

// The moment `limit` from now (now itself for a limit of zero or less), or nothing when the
// clock cannot represent it (callers then run without a deadline).
std::optional<Clock::time_point> deadline_after(std::chrono::milliseconds limit);

}  // namespace dustpail::spawn
