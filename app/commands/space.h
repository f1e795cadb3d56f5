// Commands of the Space and Speed rooms that change something: clearing tool caches (a
// preview under a token, then the caches job thread) and stopping development processes (a
// preview under a token, then a run that does the whole stop before it answers).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/commands/preview_run.h"
#include "app/jobs/job.h"
#include "core/base/json.h"
#include "core/base/model.h"
#include "core/base/result.h"
#include "core/clean/cache_plan.h"
#include "core/clean/cache_run.h"

namespace dustpail::app {

struct App;

// ---- Payloads -------------------------------------------------------------------------------

// The answer of caches_preview: {token, jobs, skipped, bytes}; skipped pairs as arrays.
struct CachePreview {
  std::optional<std::string> token;
  std::vector<caches::Job> jobs;
  std::vector<std::pair<std::string, std::string>> skipped;  // (name, reason)
  std::uint64_t bytes = 0;
};
json::Json to_json(const CachePreview& p);

// The "caches://done" payload: {freed, tools, failed, left, scan_warning}; `freed` is what the
// jobs that ended well freed, the figure History shows for the run; `scan_warning` (the saved
// scan still counts what was cleared) is left out when there is none.
struct CachesDone {
  std::uint64_t freed = 0;
  std::uint64_t tools = 0;   // the jobs that ran
  std::uint64_t failed = 0;  // the tools that didn't finish
  std::uint64_t left = 0;    // the tools that finished but left their cache as it was
  std::optional<std::string> scan_warning;
};
json::Json to_json(const CachesDone& d);
CachesDone caches_done(const std::vector<caches::Outcome>& outcomes);

// The answer of stop_preview: {token, targets, unmatched}.
struct StopPreview {
  std::optional<std::string> token;
  std::vector<model::Process> targets;
  std::vector<std::string> unmatched;
};
json::Json to_json(const StopPreview& p);

// One element of stop_run's answer: {pid, name, ok, detail}.
struct StopResult {
  std::uint32_t pid = 0;
  std::string name;
  bool ok = false;
  std::string detail;
};
json::Json to_json(const StopResult& r);
json::Json to_json(const std::vector<StopResult>& list);

// ---- Commands -------------------------------------------------------------------------------

// The cache plan for the ids (at most 32) against the saved scan, when there is one; stored
// under a token when it holds a job.
Result<CachePreview> caches_preview(App& app, std::vector<std::string> ids);

// Takes the busy flag, then the caches preview of the token, and starts the caches job thread,
// which asks first. Answers null; the rest comes as "caches://…" events.
Outcome<json::Json> caches_run(App& app, std::string token);

// The stoppable live processes the texts name (all of them for no text), stored under a token.
Result<StopPreview> stop_preview(App& app, std::vector<std::string> targets);

// The whole stop of the token's processes: the question, the state lock, the stop with its
// log. One result per process, in the preview's order.
Outcome<std::vector<StopResult>> stop_run(App& app, std::string token);

// ---- Texts ----------------------------------------------------------------------------------

// The question before clearing caches: one paragraph per job, with its simulators.
Confirmation caches_confirmation(const std::vector<caches::Job>& jobs);

// The simulator lines of a job's paragraph: empty, or a line break and one line per simulator
// (six at most) and "…and {} more" for the rest.
std::string simulator_lines(const std::vector<caches::Sim>& sims);

// The question before stopping: a line for each of the first eight processes.
Confirmation stop_confirmation(const Env& env, const std::vector<model::Process>& processes);

// The caches job after the person said yes: every job announced ("caches://started") and
// reported ("caches://progress"), then "caches://done" or "caches://error".
jobs::End run_caches(jobs::Job& job, const std::vector<caches::Job>& list);

}  // namespace dustpail::app
