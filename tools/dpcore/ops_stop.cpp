// Operations over stopping processes: the plan over the saved scan's processes, and the stop
// itself with its log, under the state lock as the program's own command takes it.
#include <chrono>
#include <string>
#include <vector>

#include "core/base/cache.h"
#include "core/base/env.h"
#include "core/base/json.h"
#include "core/base/model.h"
#include "core/base/state.h"
#include "core/clean/stop.h"
#include "tools/dpcore/ops.h"

using dustpail::Result;
using nlohmann::ordered_json;
namespace model = dustpail::model;
namespace state = dustpail::state;
namespace stop = dustpail::stop;

namespace {

// The grace period the program gives processes between SIGTERM and SIGKILL.
constexpr auto kGrace = std::chrono::seconds(3);

// All or nothing: one entry that can't be read refuses the whole list, so stop-run never acts on
// part of it. An empty array is valid and gives an empty list.
Result<std::vector<model::Process>> processes_from(const std::string& text) {
  const auto doc = dustpail::json::parse(text);
  if (!doc || !doc->is_array()) return dustpail::fail("That isn't a list of processes.");
  std::vector<model::Process> out;
  for (const auto& v : *doc) {
    auto p = model::process_from_json(v);
    if (!p) return dustpail::fail("That isn't a list of processes: " + p.error());
    out.push_back(std::move(*p));
  }
  return out;
}

}  // namespace

DPCORE_OP("stop-plan", "[TARGET...]", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  const auto report = state::saved_report(env);
  if (!report) return dustpail::fail(report.error());
  // The targets go to the planner as given, even when there are none. This only reads the saved
  // report and stops nothing.
  const auto plan = stop::plan(report->processes, a);
  ordered_json processes = ordered_json::array();
  for (const auto& p : plan.processes) processes.push_back(model::to_json(p));
  return dpcore::json_text(ordered_json{{"processes", processes}, {"unmatched", plan.unmatched}});
});

DPCORE_OP("stop-run", "JSON", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  if (a.size() != 1) return dpcore::usage("stop-run");
  // The list is read before the lock is taken, so bad input fails without touching the lock.
  auto processes = processes_from(a[0]);
  if (!processes) return dustpail::fail(processes.error());
  // Held in a named variable until the return, so the lock covers the stopping and its logging.
  auto lock = state::lock(env);
  if (!lock) return dpcore::job_error(lock.error());
  // The log path is settled before any process is stopped; if there is none, the operation ends
  // with everything still running.
  const auto log = state::stops_path(env);
  if (!log) return dustpail::fail(log.error());
  const auto results = stop::stop_all(env, *processes, *log, kGrace);
  ordered_json out = ordered_json::array();
  for (std::size_t i = 0; i < results.size(); ++i) {
    // One of the two is filled in for each process and the other stays null: a stopped process has
    // a "how", a failed one a "reason".
    ordered_json how = nullptr;
    ordered_json reason = nullptr;
    if (results[i]) {
      how = *results[i] == stop::How::Stopped ? "stopped" : "killed";
    } else {
      reason = results[i].error();
    }
    // Results are matched to processes by position, so this relies on stop_all giving one result
    // per process in the order of the input. A failure for one process is reported in its row and
    // doesn't fail the operation.
    out.push_back({{"pid", (*processes)[i].pid}, {"how", how}, {"reason", reason}});
  }
  return dpcore::json_text(out);
});
