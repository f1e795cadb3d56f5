/*
 * Picks processes out of a scan's list and ends them, politely first and by force where that
 * fails. `plan` narrows the list to the user's targets; `stop_all` takes its processes through
 * `verify`, a log line written ahead, SIGTERM, one shared wait, a forced pass and a closing log
 * line. Between those phases the open cases travel as `Signalled` records, whose index leads back
 * to the caller's order. The process table is read afresh by `verify`, `signal_set` and `force`,
 * because it may change between them.
 */
#include "core/clean/stop.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/base/state.h"
#include "core/base/text.h"
#include "core/base/util.h"
#include "core/platform/platform.h"
#include "core/scan/processes.h"
#include "core/scan/running.h"

namespace dustpail::stop {

namespace {

using model::Process;
using model::ProcessKind;

// The wait checks the clock before it sleeps, so it can outlast the grace period by about one
// poll: with 250 ms it sleeps three times and ends near 300 ms.
constexpr auto kPoll = std::chrono::milliseconds(100);
// A killed process takes a moment to disappear. Without this pause the last check in `stop_all`
// could find it alive and report a failure.
constexpr auto kAfterKill = std::chrono::milliseconds(300);

bool never_stopped(ProcessKind kind) { return kind == ProcessKind::ModelServer || kind == ProcessKind::Docker; }

std::uint32_t own_uid() { return static_cast<std::uint32_t>(::geteuid()); }
std::uint32_t own_pid() { return static_cast<std::uint32_t>(::getpid()); }

// A process that ended and waits for its parent to collect it (the parent of many a dev server
// never does) no longer runs.
bool alive(std::uint32_t pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 && !platform::has_ended(pid); }

// A program that isn't a runtime is signalled alone and its children are left to it. For a
// runtime, an unreadable process table still yields the process itself, since `family` adds its
// first id without looking it up.
std::vector<std::uint32_t> signal_set(const Env& env, const Process& p) {
  if (!processes::is_runtime(processes::program_of(p.command).program)) return {p.pid};
  return family(p.pid, live_processes(env), own_uid());
}

std::optional<std::string> start_of(const processes::StartTimes& times, std::uint32_t pid) {
  const auto it = times.find(pid);
  if (it == times.end()) return std::nullopt;
  return it->second;
}

// A process whose polite signal went out and whose result is still open.
struct Signalled {
  // Position in both the caller's list and the results.
  std::size_t index = 0;
  std::vector<std::uint32_t> set;
  // Read before SIGTERM goes out, so that `force` can tell a survivor from a new process that got
  // the same pid.
  processes::StartTimes started;
  // Set once after the wait, when at least one id of the set still runs.
  bool marked = false;
};

bool any_alive(const std::vector<Signalled>& open) {
  for (const auto& s : open) {
    for (const auto id : s.set) {
      if (alive(id)) return true;
    }
  }
  return false;
}

// One forced pass over the stragglers: SIGKILL only to ids that still run under this user
// with the start time they had when SIGTERM went out.
void force(const Env& env, const std::vector<Signalled>& open) {
  const Table table = live_processes(env);
  const std::uint32_t uid = own_uid();
  std::vector<std::uint32_t> ids;
  for (const auto& s : open) {
    if (s.marked) ids.insert(ids.end(), s.set.begin(), s.set.end());
  }
  const auto now_started = processes::start_times(env, ids);
  for (const auto& s : open) {
    if (!s.marked) continue;
    for (const auto id : s.set) {
      // An id that ended during the wait may already belong to a new process; its start time then
      // differs and it is spared.
      if (start_of(now_started, id) != start_of(s.started, id)) continue;
      const auto row = table.find(id);
      if (row == table.end() || row->second.uid != uid) continue;
      ::kill(static_cast<pid_t>(id), SIGKILL);
    }
  }
}

}  // namespace

// Walks down from the process with a stack, putting a parent in the set before its children, and
// reverses at the end. If 10 has the children 11 and 12, and 11 has the child 13, the walk gives
// 10, 12, 11, 13 and the result is 13, 11, 12, 10.
std::vector<std::uint32_t> family(std::uint32_t pid, const Table& table, std::uint32_t uid) {
  std::vector<std::uint32_t> set;
  std::set<std::uint32_t> seen;
  std::vector<std::uint32_t> stack{pid};
  const std::uint32_t self = own_pid();
  while (!stack.empty()) {
    const std::uint32_t id = stack.back();
    stack.pop_back();
    // Skipping an id also skips the walk below it. The `seen` set ends the walk even if parent
    // links form a loop.
    if (id == self || !seen.insert(id).second) continue;
    set.push_back(id);
    for (const auto& [child, live] : table) {
      if (live.ppid == id && live.uid == uid && !seen.contains(child)) stack.push_back(child);
    }
  }
  std::reverse(set.begin(), set.end());
  return set;
}

Table parse_live(std::string_view output) {
  Table table;
  for (const auto line : text::lines(output)) {
    const auto words = text::split_white_space(line);
    // Three words are enough, so a process with an empty command line still gets its row.
    if (words.size() < 3) continue;
    const auto pid = text::parse_u32(words[0]);
    const auto ppid = text::parse_u32(words[1]);
    const auto uid = text::parse_u32(words[2]);
    if (!pid || !ppid || !uid) continue;
    table[*pid] = Live{.command = text::join_words(words, 3), .ppid = *ppid, .uid = *uid};
  }
  return table;
}

Table live_processes(const Env& env) {
  // "-ww": whole command lines whatever the terminal width says.
  const auto out = util::run(env, util::system_tool(env, "ps"), {"-ww", "-axo", "pid=,ppid=,uid=,command="});
  // With an empty table `verify` finds no row and answers "already exited", so nothing is
  // signalled when ps fails.
  return out ? parse_live(*out) : Table{};
}

Plan plan(const std::vector<Process>& processes, const std::vector<std::string>& targets) {
  std::vector<const Process*> stoppable;
  for (const auto& p : processes) {
    if (!never_stopped(p.kind)) stoppable.push_back(&p);
  }
  Plan out;
  if (targets.empty()) {
    for (const auto* p : stoppable) out.processes.push_back(*p);
    return out;
  }
  std::set<std::uint32_t> planned;
  for (const auto& target : targets) {
    const std::string t = text::lower(target);
    // A number is tried as a pid and as text, so "2048" also finds a project of that name.
    const auto as_pid = text::parse_u32(t);
    bool matched = false;
    for (const auto* p : stoppable) {
      const bool hit = (as_pid && *as_pid == p->pid) || text::lower(p->name) == t ||
                       (p->project_name && text::lower(*p->project_name) == t);
      if (!hit) continue;
      // Set before the duplicate check: if "web" and "4120" name the same process, it is planned
      // once and neither target counts as unmatched.
      matched = true;
      if (planned.insert(p->pid).second) out.processes.push_back(*p);
    }
    if (!matched) out.unmatched.push_back(target);
  }
  return out;
}

std::optional<std::string> verify(const Env& env, const Process& process) {
  const Table table = live_processes(env);
  const auto row = table.find(process.pid);
  if (row == table.end() || platform::has_ended(process.pid)) return "already exited";
  if (row->second.uid != own_uid()) return "not your process";
  if (processes::stored_command(row->second.command) != process.command) return "that pid is now a different program";
  if (process.pid == 0 || process.pid == 1 || process.pid == own_pid()) return "not stoppable";
  // Pid and command alone can't tell a process from its restarted twin, so a missing start time
  // means refusal.
  if (!process.started) return "start time unknown, can't be sure it's the same process";
  const auto now_started = start_of(processes::start_times(env, {process.pid}), process.pid);
  if (now_started != process.started) return "that pid is now a different process";
  return std::nullopt;
}

std::vector<Result<How>> stop_all(const Env& env, const std::vector<Process>& processes, const fs::path& log_path,
                                  std::chrono::milliseconds grace) {
  std::vector<std::optional<Result<How>>> results(processes.size());
  std::vector<Signalled> open;

  for (std::size_t i = 0; i < processes.size(); ++i) {
    const Process& p = processes[i];
    if (never_stopped(p.kind)) {
      results[i] = fail("DustPail doesn't stop this kind of process");
      continue;
    }
    if (auto reason = verify(env, p)) {
      (void)log(env, log_path, p, kSkipped, *reason);
      results[i] = fail(std::move(*reason));
      continue;
    }
    // Synced to disk before the signal, so a stop cut short by a crash still leaves a trace.
    if (auto written = log(env, log_path, p, kPlanned, std::nullopt); !written) {
      results[i] = fail(fmt::format("log can't be written ({}), not stopping", written.error().text));
      continue;
    }
    // The set must be gathered before SIGTERM: once a parent exits, its children get another
    // parent and can't be found through it.
    Signalled s{.index = i, .set = signal_set(env, p)};
    s.started = processes::start_times(env, s.set);
    for (const auto id : s.set) ::kill(static_cast<pid_t>(id), SIGTERM);
    open.push_back(std::move(s));
  }

  // The clock starts after the last SIGTERM, so processes signalled earlier get somewhat longer
  // than the grace period.
  const auto since = std::chrono::steady_clock::now();
  while (any_alive(open) && std::chrono::steady_clock::now() - since < grace) std::this_thread::sleep_for(kPoll);

  bool any_marked = false;
  for (auto& s : open) {
    s.marked = std::any_of(s.set.begin(), s.set.end(), alive);
    any_marked = any_marked || s.marked;
  }
  if (any_marked) {
    force(env, open);
    std::this_thread::sleep_for(kAfterKill);
  }

  for (const auto& s : open) {
    const Process& p = processes[s.index];
    if (!s.marked) {
      (void)log(env, log_path, p, kStopped, std::nullopt);
      results[s.index] = How::Stopped;
    } else if (!alive(p.pid)) {
      (void)log(env, log_path, p, kKilled, std::nullopt);
      results[s.index] = How::Killed;
    } else {
      (void)log(env, log_path, p, kFailed, "still running after SIGKILL");
      results[s.index] = fail("still running");
    }
  }

  std::vector<Result<How>> out;
  out.reserve(results.size());
  // Every slot is filled by now, either where the process was refused or in the loop over `open`.
  for (auto& r : results) out.push_back(std::move(*r));
  return out;
}

json::Json to_json(const LogEntry& e) {
  json::Json j = json::Json::object();
  j["ts"] = json::time_value(e.ts);
  j["status"] = e.status;
  j["pid"] = e.pid;
  j["name"] = e.name;
  j["project"] = json::nullable(e.project);
  j["command"] = e.command;
  json::put_if(j, "reason", e.reason);
  return j;
}

FileResult<void> log(const Env& env, const fs::path& log_path, const Process& process, std::string_view status,
                     std::optional<std::string> reason) {
  const LogEntry entry{.ts = env.now(),
                       .status = std::string(status),
                       .pid = process.pid,
                       .name = process.name,
                       .project = process.project_name,
                       .command = process.command,
                       .reason = std::move(reason)};
  return state::append_line(log_path, json::compact(to_json(entry)) + "\n", state::Sync::Yes);
}

}  // namespace dustpail::stop
