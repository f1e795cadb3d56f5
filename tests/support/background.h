// Programs a test starts and leaves running while it looks at them (servers, sleepers), and
// loopback ports for them. Each program is killed with its process group and reaped when its
// handle goes out of scope.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace dustpail::testing {

class RunningProgram {
 public:
  struct Options {
    std::optional<std::filesystem::path> cwd;
    std::optional<std::filesystem::path> stdin_path;  // default /dev/null
  };
  explicit RunningProgram(const std::vector<std::string>& argv) : RunningProgram(argv, Options{}) {}
  RunningProgram(const std::vector<std::string>& argv, const Options& options);
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  pid_t pid() const { return pid_; }  // -1 when it could not start
  // Kills the process group and reaps the process (done by the destructor when not called).
  void stop();

 private:
  pid_t pid_ = -1;
};

// A program whose end is noticed and reaped at once by a thread of its own, as a shell reaps
// its jobs, so it leaves no zombie behind for a liveness check to see. It runs in its own
// process group, with standard input and output on /dev/null; when the handle goes out of
// scope a group that still runs is killed and the program reaped.
class Reaped {
 public:
  explicit Reaped(const std::vector<std::string>& argv);
  ~Reaped();
  Reaped(const Reaped&) = delete;
  Reaped& operator=(const Reaped&) = delete;

  pid_t pid() const { return pid_; }  // -1 when it could not start
  // True once the program ended and was reaped.
  bool ended() const { return ended_.load(); }
  // Waits up to `timeout` for the end; true when it came.
  bool wait_ended(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

 private:
  pid_t pid_ = -1;
  std::atomic<bool> ended_{false};
  std::thread waiter_;
};

// Another process holding an exclusive flock(2) lock on `file` for as long as the handle lives:
// flock(1) around a sleeper, which writes flock's pid to `ready` once the lock is held. Only
// flock holds the lock (the sleeper gets no copy of it), so once the handle has reaped flock the
// lock is free: a killed sleeper that the kernel hasn't torn down yet can't keep it. The
// constructor waits for that line (tens of seconds at most); `pid()` is the holder's pid as
// it wrote it, -1 when it never said it held the lock.
class LockHolder {
 public:
  LockHolder(const std::filesystem::path& file, const std::filesystem::path& ready);

  pid_t pid() const { return said_pid_; }

 private:
  RunningProgram process_;
  pid_t said_pid_ = -1;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
std::uint16_t free_loopback_port();

// True once something accepts connections on 127.0.0.1:port, false after the timeout.
bool wait_for_port(std::uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Kills a process that is not our child (one we adopted as subreaper, or one started by a
// shell) and reaps it when it is ours to reap.
void kill_and_reap(pid_t pid);

// Polls until the file holds a whole line (ends with a line feed); its text, or nothing after
// the timeout.
std::optional<std::string> wait_for_file(const std::filesystem::path& path,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Polls until the file reads exactly `text`; false after the timeout.
bool wait_for_text(const std::filesystem::path& path, const std::string& text,
                   std::chrono::milliseconds timeout = std::chrono::minutes(1));

}  // namespace dustpail::testing
