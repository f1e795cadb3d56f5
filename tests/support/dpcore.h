// Runs the dpcore driver from a test, in a test world's home and state folder.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/support.h"

namespace dustpail::testing {

// dpcore with the arguments; the exit code is checked against `want_exit`. Its standard
// output as JSON with the keys in the order they were written, or null when it failed (its
// standard error then goes to `err`).
nlohmann::ordered_json dpcore_ordered(const World& w, const std::vector<std::string>& args, int want_exit = 0,
                                      std::string* err = nullptr);

// The same answer, keys sorted.
nlohmann::json dpcore(const World& w, const std::vector<std::string>& args, int want_exit = 0,
                      std::string* err = nullptr);

// dpcore as on a full disk, under the FileSizeLimit the caller holds: a write past the limit
// fails with EFBIG instead of ending dpcore (the spawn gives children the default signal
// handlers, so a shell sets SIGXFSZ aside first). Its answer as `dpcore` gives it.
nlohmann::json dpcore_on_full_disk(const World& w, const std::vector<std::string>& args, int want_exit = 0,
                                   std::string* err = nullptr);

// dpcore started in the background with the arguments and, besides a plain PATH, the variables
// `vars` (HOME and DUSTPAIL_STATE: World::child_env), reaped by a thread of its own; what it
// prints is kept. When the handle goes, a dpcore still running is killed and reaped.
class DpcoreRun {
 public:
  DpcoreRun(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& vars);
  ~DpcoreRun();
  DpcoreRun(const DpcoreRun&) = delete;
  DpcoreRun& operator=(const DpcoreRun&) = delete;

  pid_t pid() const { return pid_; }  // -1 when it could not start
  bool ended() const { return ended_.load(); }
  // Waits for its end, a minute at most: its exit code (128 + the signal when one ended it),
  // or nothing when it runs on.
  std::optional<int> wait() const;
  // What it printed to standard output and standard error so far.
  std::string out() const;
  std::string err() const;

 private:
  TempDir files_;
  pid_t pid_ = -1;
  std::atomic<int> status_{0};
  std::atomic<bool> ended_{false};
  std::thread reaper_;
};

// True once the process holds `file` open (one of its descriptors leads there), false when a
// minute went by first.
bool wait_until_open(pid_t pid, const std::filesystem::path& file);

}  // namespace dustpail::testing
