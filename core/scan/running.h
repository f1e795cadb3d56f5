// The user's running development processes: development web servers, MCP servers started
// for AI agents, headless browsers, local model servers and the container engine, each with
// its listening ports, working folder, project, age, memory and whether it looks left over.
//
// Facts come from `ps` and `lsof` (each run under a time limit), git and /proc; a tool that
// yields nothing only makes the list shorter or its records poorer. Nothing is kept between
// calls except the Env's activity cache behind `recently_active`, which has its own lock.
// Every function may be called from any number of threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/env.h"
#include "core/base/model.h"
#include "core/scan/processes.h"

namespace dustpail::processes {

// One project of a report, as the listing matches working folders against it.
struct ProjectRef {
  std::string id;
  std::string name;
  std::string path;
  model::State state = model::State::Alive;
};

// The references of a report's projects, in report order.
std::vector<ProjectRef> references(const model::ScanReport& report);

using Ports = std::map<std::uint32_t, std::vector<std::uint16_t>>;  // ascending, distinct
using Folders = std::map<std::uint32_t, std::string>;
using StdinKinds = std::map<std::uint32_t, bool>;  // true: a pipe, a Unix socket or a FIFO
using StartTimes = std::map<std::uint32_t, std::string>;

// Where a listing gets its facts. `live_sources` asks the system; tests may replace members
// to judge situations that can't be produced on demand (an hour-old server, a dead project).
struct Sources {
  std::uint32_t uid = 0;  // only this user's processes are listed
  std::function<Table()> table;
  std::function<Ports()> listening;
  std::function<Folders(const std::vector<std::uint32_t>&)> folders;
  std::function<StdinKinds(const std::vector<std::uint32_t>&)> stdin_kinds;
  std::function<StartTimes(const std::vector<std::uint32_t>&)> start_times;
  // Whether a parent id means the starting parent is gone (pid 1 or the user's subreaper).
  std::function<bool(std::uint32_t ppid)> adopts_orphans;
  std::function<bool(std::string_view folder)> recently_active;
};

// The real user id, ps, lsof, /proc and `recently_active`, each with (a copy of) `env`: what
// `recently_active` finds is kept in the Env's activity cache.
Sources live_sources(const Env& env);

// The development processes of the current user, judged and matched to the projects; sorted
// by kind, then project name (none first), then pid. Never fails.
std::vector<model::Process> scan(const Env& env, const std::vector<ProjectRef>& projects);
std::vector<model::Process> scan(const std::vector<ProjectRef>& projects, const Sources& sources);

// Seconds of an elapsed time as ps prints it: [[days-]hours:]minutes:seconds.
std::uint64_t parse_etime(std::string_view text);

// The start time of each process as ps prints it; empty for no ids or when ps yields nothing.
StartTimes start_times(const Env& env, const std::vector<std::uint32_t>& pids);

// The folders `recently_active` found worked in, each with when it found it. The Env owns it
// (`Env::activity_cache`); safe for concurrent use.
struct ActivityCache {
  std::mutex lock;
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> found;
};

// Whether the project folder changed (a commit or a source file) within the 14 days before
// `env.now()`. A positive answer is remembered for 600 seconds in `env.activity_cache` (when
// the Env has one).
bool recently_active(const Env& env, std::string_view folder);

// ---- Readers of the tools' output (each line on its own; bad lines are skipped) ---------

// `ps -axo pid=,ppid=,uid=,rss=,etime=,command=`.
Table parse_table(std::string_view output);
// `lsof -F pn` over listening TCP sockets.
Ports parse_ports(std::string_view output);
// `lsof -d cwd -F pn`.
Folders parse_folders(std::string_view output);
// `lsof -d 0 -F pt`.
StdinKinds parse_stdin_kinds(std::string_view output);
// `ps -o pid=,lstart=`.
StartTimes parse_start_times(std::string_view output);

}  // namespace dustpail::processes
