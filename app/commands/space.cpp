/*
 * Clears tool caches and stops processes, each in two steps. A preview makes a plan, helped by the
 * saved scan when there is one, and stores it under a token; the run takes the token, asks the
 * person and acts on that stored plan, so the question lists what was previewed. The two runs
 * differ in where they work: clearing goes to a job that reports through events, while stopping
 * finishes inside the command and answers with its results. The helpers at the top and the text
 * functions build the questions and the result lines.
 */
#include "app/commands/space.h"

#include <chrono>
#include <memory>

#include <fmt/format.h>

#include "app/app.h"
#include "app/commands/texts.h"
#include "app/state/guards.h"
#include "core/base/cache.h"
#include "core/base/state.h"
#include "core/base/util.h"
#include "core/clean/stop.h"
#include "core/scan/scan.h"

namespace dustpail::app {
namespace {

using json::Json;

constexpr std::size_t kMostCacheIds = 32;
constexpr std::size_t kSimsShown = 6;
constexpr std::size_t kStopLinesShown = 8;
constexpr std::chrono::milliseconds kStopGrace{3000};

// The saved scan when there is one; planning and listing go on without it.
std::optional<model::ScanReport> saved_scan(const Env& env) {
  auto report = state::read_cache(env);
  // A scan that can't be read counts the same as no scan: the callers pass a null report on.
  if (!report) return std::nullopt;
  return std::move(*report);
}

// "{}{} · {}": the first port, the name, and where it runs.
std::string stop_line(const Env& env, const model::Process& p) {
  // Port 3000, name "node" and a working folder "shop" in the home folder give ":3000 node ·
  // ~/shop". The project's name is used only when the folder is unknown; with neither, the line
  // ends after the dot.
  const std::string port = p.ports.empty() ? std::string() : fmt::format(":{} ", p.ports.front());
  std::string where;
  if (p.cwd) where = util::tilde(env, *p.cwd);
  else if (p.project_name) where = *p.project_name;
  // Cleaned as one finished line, because the name and the folder come from other programs and may
  // hold characters that would upset the dialog.
  return util::printable(fmt::format("{}{} · {}", port, p.name, where));
}

std::string stop_detail(const Result<stop::How>& r) {
  // A failure's own sentence becomes the detail, so the page can show it beside the process.
  if (!r) return r.error();
  return *r == stop::How::Killed ? "stopped (had to force it)" : "stopped";
}

}  // namespace

// ---- Records ----------------------------------------------------------------------------------

json::Json to_json(const CachePreview& p) {
  Json jobs = Json::array();
  for (const auto& job : p.jobs) jobs.push_back(caches::to_json(job));
  // The token is null when the plan holds no job: there is nothing to run, but the skipped list
  // still tells why.
  return Json{{"token", json::nullable(p.token)}, {"jobs", std::move(jobs)}, {"skipped", p.skipped}, {"bytes", p.bytes}};
}

json::Json to_json(const CachesDone& d) {
  Json j{{"freed", d.freed}, {"tools", d.tools}, {"failed", d.failed}, {"left", d.left}};
  json::put_if(j, "scan_warning", d.scan_warning);
  return j;
}

CachesDone caches_done(const std::vector<caches::Outcome>& outcomes) {
  CachesDone out;
  // As History counts them: what the jobs that ended well freed.
  out.tools = outcomes.size();
  // Each outcome lands in one group, with `ok` tested first. Four outcomes, one ok with 500 bytes,
  // one ok without a figure, one left as it was and one failed, give tools 4, freed 500, left 1
  // and failed 1. The sum is capped, so huge figures can't wrap round to a small one.
  for (const auto& o : outcomes) {
    if (o.ok) out.freed = util::add_capped(out.freed, o.freed.value_or(0));
    else if (o.left_as_it_was) ++out.left;
    else ++out.failed;
  }
  return out;
}

json::Json to_json(const StopPreview& p) {
  Json targets = Json::array();
  for (const auto& t : p.targets) targets.push_back(model::to_json(t));
  return Json{{"token", json::nullable(p.token)}, {"targets", std::move(targets)}, {"unmatched", p.unmatched}};
}

json::Json to_json(const StopResult& r) {
  return Json{{"pid", r.pid}, {"name", r.name}, {"ok", r.ok}, {"detail", r.detail}};
}

json::Json to_json(const std::vector<StopResult>& list) {
  Json out = Json::array();
  for (const auto& r : list) out.push_back(to_json(r));
  return out;
}

// ---- Texts ------------------------------------------------------------------------------------

std::string simulator_lines(const std::vector<caches::Sim>& sims) {
  if (sims.empty()) return {};
  std::string out;
  // Each line starts with its own line break, so the text can directly follow the job's last line.
  // Nine simulators give six lines and "…and 3 more"; exactly six give no such ending.
  for (std::size_t i = 0; i < sims.size() && i < kSimsShown; ++i) {
    out += fmt::format("\n   · {} ({})", util::printable(sims[i].name), util::printable(sims[i].runtime));
  }
  if (sims.size() > kSimsShown) out += fmt::format("\n   …and {} more", sims.size() - kSimsShown);
  return out;
}

Confirmation caches_confirmation(const std::vector<caches::Job>& jobs) {
  std::string paragraphs;
  for (const auto& job : jobs) {
    if (!paragraphs.empty()) paragraphs += "\n\n";
    // The command is shown as it will be read by the person, followed by what it keeps;
    // simulator_lines adds nothing for a job without simulators.
    paragraphs += fmt::format("{}\n   $ {}\n   {}{}", job.label, job.shown, job.keeps, simulator_lines(job.sims));
  }
  std::string message = fmt::format("{}\n\nThere is no undo: caches download again when needed.", paragraphs);
  // With one job the title and the button name it in the singular; otherwise the title gives the
  // number of jobs.
  if (jobs.size() == 1) return {fmt::format("Clear the {}?", jobs.front().label), std::move(message), "Clear it"};
  return {fmt::format("Clear {} caches?", jobs.size()), std::move(message), "Clear them"};
}

Confirmation stop_confirmation(const Env& env, const std::vector<model::Process>& processes) {
  std::string lines;
  // Ten processes give eight lines, while the title still says 10, so the full number is seen even
  // when the list is cut.
  for (std::size_t i = 0; i < processes.size() && i < kStopLinesShown; ++i) {
    if (i > 0) lines += '\n';
    lines += stop_line(env, processes[i]);
  }
  return {fmt::format("Stop {} processes?", processes.size()),
          fmt::format("{}\n\nEach one is checked again first.", lines), "Stop them"};
}

// ---- Caches -----------------------------------------------------------------------------------

Result<CachePreview> caches_preview(App& app, std::vector<std::string> ids) {
  // Refused before the scan is read or a plan made.
  if (ids.size() > kMostCacheIds) return fail("Too many cleaners at once.");
  const auto report = saved_scan(app.env);
  // The plan is shared because the stored action holds it until the run. The preview below gets
  // copies of its lists, so the two don't depend on each other.
  auto plan = std::make_shared<caches::Plan>(caches::plan(app.env, ids, report ? &*report : nullptr));
  CachePreview out;
  out.jobs = plan->jobs;
  out.skipped = plan->skipped;
  out.bytes = plan->bytes();
  // Taken before the call that moves `plan` away: the order in which arguments are evaluated isn't
  // fixed, so testing the plan inside the call could meet an empty pointer.
  const bool has_jobs = !plan->jobs.empty();
  return remember_preview(app, std::move(out), has_jobs, CachesAction{std::move(plan)});
}

jobs::End run_caches(jobs::Job& job, const std::vector<caches::Job>& list) {
  const auto cleared = caches::clear(
      job.env(), list, [&job](const caches::Outcome& outcome) { job.progress(caches::to_json(outcome)); },
      [&job](const caches::Job& next) { job.emit(events::kStarted, Json(next.id)); });
  // Only a failure of the clearing as a whole ends in an error. A single tool that fails is one of
  // the outcomes, counted by caches_done, and the job still ends as done.
  if (!cleared) return job.error(cleared.error());
  auto done = caches_done(cleared->outcomes);
  done.scan_warning = cleared->scan_warning;
  return job.done(to_json(done));
}

namespace {

// The question and the work both read the jobs of the same stored plan, so what the person agrees
// to is what runs.
constexpr RunSpec<CachesAction> kCachesRun{
    JobKind::caches, [](const App&, const CachesAction& a) { return caches_confirmation(a.plan->jobs); },
    kCancelledNothingRun, [](jobs::Job& job, const CachesAction& a) { return run_caches(job, a.plan->jobs); }};

}  // namespace

Outcome<json::Json> caches_run(App& app, std::string token) { return start_run(app, token, kCachesRun); }

// ---- Stopping ---------------------------------------------------------------------------------

Result<StopPreview> stop_preview(App& app, std::vector<std::string> targets) {
  const auto report = saved_scan(app.env);
  auto plan = stop::plan(scan::running(app.env, report ? &*report : nullptr), targets);
  StopPreview out;
  // Copied, not moved, because the action below needs the processes too. They are moved into it
  // last, after `has_targets` has been read.
  out.targets = plan.processes;
  out.unmatched = std::move(plan.unmatched);
  const bool has_targets = !plan.processes.empty();
  return remember_preview(app, std::move(out), has_targets, StopAction{std::move(plan.processes)});
}

namespace {

// After the person said yes: every process checked again and stopped, under the state lock.
Outcome<std::vector<StopResult>> stop_now(App& app, const StopAction& action) {
  const auto& processes = action.processes;
  // `held` lives until the function returns, so the lock covers both the stopping and its log.
  auto held = state::lock(app.env);
  if (!held) return fail(refusal_of(held.error()));
  // Settled before the first process is touched: without a place for the log, nothing is stopped.
  const auto log = state::stops_path(app.env);
  if (!log) return fail(std::string(kNoHomeFolder));

  const auto results = stop::stop_all(app.env, processes, *log, kStopGrace);
  std::vector<StopResult> out;
  // Results are matched to processes by position. A process that couldn't be stopped becomes an
  // entry with `ok` false and its reason; it doesn't turn the whole answer into a refusal.
  for (std::size_t i = 0; i < processes.size() && i < results.size(); ++i) {
    out.push_back({processes[i].pid, processes[i].name, results[i].has_value(), stop_detail(results[i])});
  }
  return out;
}

constexpr HereSpec<StopAction, std::vector<StopResult>, Outcome<std::vector<StopResult>>> kStopRun{
    true, [](const App& app, const StopAction& a) { return stop_confirmation(app.env, a.processes); },
    "Cancelled. Nothing was stopped.", stop_now};

}  // namespace

// The answer comes after the question and the stop, so the caller waits for both.
Outcome<std::vector<StopResult>> stop_run(App& app, std::string token) { return run_here(app, token, kStopRun); }

}  // namespace dustpail::app
