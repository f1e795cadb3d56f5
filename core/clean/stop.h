// Stopping development processes that a scan found and the user picked.
//
// Nothing recorded earlier is trusted: right before a process is signalled it must still run
// under this user, with the command line and start time the scan saw. A process started
// through a language runtime or package runner goes together with its descendants. Every
// decision is appended to the stop log ("stops.jsonl"); nothing reads it back.
//
// `stop_all` runs on one thread while the caller holds the state lock; it sleeps while it
// waits. `plan`, `live_processes` and `verify` only read and may run on any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/env.h"
#include "core/base/json.h"
#include "core/base/model.h"
#include "core/base/result.h"
#include "core/base/time.h"

namespace dustpail::stop {

namespace fs = std::filesystem;

// One line of the current process table.
struct Live {
  std::string command;  // its words joined by single spaces
  std::uint32_t ppid = 0;
  std::uint32_t uid = 0;

  bool operator==(const Live&) const = default;
};

using Table = std::map<std::uint32_t, Live>;

// The process table from ps; empty when ps can't be run.
Table live_processes(const Env& env);

// Lines of `ps -axo pid=,ppid=,uid=,command=`; lines that don't fit are skipped, a later line
// of the same pid replaces an earlier one.
Table parse_live(std::string_view output);

struct Plan {
  std::vector<model::Process> processes;  // no pid twice
  std::vector<std::string> unmatched;     // targets as the user gave them
};

// The stoppable processes (dev servers, agents' tool servers, headless browsers) that the
// targets name by pid, name or project name (letter case ignored, whole text); all of them
// when there are no targets.
Plan plan(const std::vector<model::Process>& processes, const std::vector<std::string>& targets);

// Nothing when the process may be signalled now; otherwise why not.
std::optional<std::string> verify(const Env& env, const model::Process& process);

// The ids a runtime's stop signals: the process and its descendants owned by `uid`, each
// before its parent and the process itself last. This program's own process, and everything
// below it, never belongs.
std::vector<std::uint32_t> family(std::uint32_t pid, const Table& table, std::uint32_t uid);

enum class How {
  Stopped,  // gone within the grace period after SIGTERM
  Killed,   // had to be killed
};

// Checks, signals and logs each process; one result per process, in order: how it ended, or
// the reason it was left alone or outlived SIGKILL. All polite signals go out first and one
// shared wait of at most `grace` covers them all.
std::vector<Result<How>> stop_all(const Env& env, const std::vector<model::Process>& processes, const fs::path& log,
                                  std::chrono::milliseconds grace);

// The statuses of the stop log.
inline constexpr std::string_view kSkipped = "skipped";
inline constexpr std::string_view kPlanned = "planned";
inline constexpr std::string_view kStopped = "stopped";
inline constexpr std::string_view kKilled = "killed";
inline constexpr std::string_view kFailed = "failed";

// One line of the stop log.
struct LogEntry {
  time::Timestamp ts{};
  std::string status;
  std::uint32_t pid = 0;
  std::string name;
  std::optional<std::string> project;  // null when the process has none
  std::string command;
  std::optional<std::string> reason;   // only for "skipped" and "failed"; left out otherwise
};

// Keys in the order ts, status, pid, name, project, command, reason.
json::Json to_json(const LogEntry& e);

// Appends one line (stamped with `env.now()`) to the log and syncs it to disk.
FileResult<void> log(const Env& env, const fs::path& log, const model::Process& process, std::string_view status,
                     std::optional<std::string> reason);

}  // namespace dustpail::stop
