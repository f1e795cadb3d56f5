// Operations over tool caches: one tool through the cache runner, the plan, the clearing run
// and its log. "--tools DIR" right after the operation's name makes DIR the only folder tools
// are looked for in.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "core/base/cache.h"
#include "core/base/env.h"
#include "core/clean/cache_exec.h"
#include "core/clean/cache_plan.h"
#include "core/clean/cache_run.h"
#include "tools/dpcore/ops.h"

using dustpail::Result;
using nlohmann::ordered_json;
namespace caches = dustpail::caches;
namespace fs = std::filesystem;

namespace {

// Shared by caches-plan and caches-run, so both choose jobs by the same rule. Without a saved scan
// the planner gets a null report. The report is a local that must stay alive through the call,
// because only its address is passed.
caches::Plan plan_ids(const dustpail::Env& env, const dpcore::Args& ids) {
  const auto report = dustpail::state::read_cache(env);
  return caches::plan(env, ids, report ? &*report : nullptr);
}

}  // namespace

// From here on the operation uses w->env and w->rest, not env and a; otherwise "--tools" would
// have no effect and would be counted as an argument.
DPCORE_OP("cache-exec", "[--tools DIR] SECONDS TOOL [ARG...]", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  auto w = dpcore::with_tools(env, a, "cache-exec");
  if (!w) return dustpail::fail(w.error());
  if (w->rest.size() < 2) return dpcore::usage("cache-exec");
  auto seconds = dpcore::number_arg(w->rest[0]);
  if (!seconds) return dustpail::fail(seconds.error());
  // Made after the arguments are checked and kept in a local, so its path stays usable until exec
  // has returned.
  auto run_dir = caches::RunDir::make(w->env);
  if (!run_dir) return dustpail::fail(run_dir.error());
  const dpcore::Args args(w->rest.begin() + 2, w->rest.end());
  // number_arg allows 19 digits, too many seconds for a 64-bit count of nanoseconds. A billion
  // seconds is 10^18 nanoseconds, which still fits below about 9.2 * 10^18.
  const auto limit = std::chrono::seconds(std::min<unsigned long long>(*seconds, 1'000'000'000ULL));
  return dpcore::json_text(caches::to_json(caches::exec(w->env, w->rest[1], args, limit, run_dir->path())));
});

// "--tools" is recognised only in front; after an ID it would be passed to the planner as another
// ID.
DPCORE_OP("caches-plan", "[--tools DIR] ID...", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  auto w = dpcore::with_tools(env, a, "caches-plan");
  if (!w) return dustpail::fail(w.error());
  return dpcore::json_text(caches::to_json(plan_ids(w->env, w->rest)));
});

// Makes a fresh plan from the saved scan as it is now, then clears that plan's jobs, so the result
// can differ from an earlier caches-plan.
DPCORE_OP("caches-run", "[--tools DIR] ID...", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  auto w = dpcore::with_tools(env, a, "caches-run");
  if (!w) return dustpail::fail(w.error());
  const auto plan = plan_ids(w->env, w->rest);
  auto cleared = caches::clear(w->env, plan.jobs);
  if (!cleared) return dpcore::job_error(cleared.error());
  ordered_json outcomes = ordered_json::array();
  for (const auto& o : cleared->outcomes) outcomes.push_back(caches::to_json(o));
  // "skipped" is lifted from the plan's own JSON, so it has the same shape as in caches-plan.
  ordered_json out = {{"run", cleared->run}, {"outcomes", outcomes}, {"skipped", caches::to_json(plan)["skipped"]}};
  // As the app tells it: the saved scan still counts what was cleared.
  if (cleared->scan_warning) out["scan_warning"] = *cleared->scan_warning;
  return dpcore::json_text(out);
});

DPCORE_OP("caches-log", "", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  if (!a.empty()) return dpcore::usage("caches-log");
  ordered_json runs = ordered_json::array();
  for (const auto& r : caches::runs(env)) runs.push_back(caches::to_json(r));
  // The nested braces become a JSON object, because each inner pair begins with a string.
  return dpcore::json_text({{"runs", runs}, {"freed_total", caches::freed_total(env)}});
});
