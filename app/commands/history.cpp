/*
 * Lists past runs and undoes clean ones. history merges journal runs and cache runs into one list,
 * newest first. An undo takes two calls: undo_preview plans the steps and hands them to
 * remember_preview as an UndoAction, then undo_run passes the token and kUndoRun to start_run.
 * kUndoRun ties the confirmation text to the job body, and both work from an UndoAction, so the
 * commands shown and the commands run come from the same kind of record.
 */
#include "app/commands/history.h"

#include <algorithm>
#include <map>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "app/app.h"
#include "app/commands/texts.h"
#include "app/jobs/job.h"
#include "app/state/guards.h"
#include "core/base/plural.h"
#include "core/base/state.h"
#include "core/base/time.h"
#include "core/base/util.h"
#include "core/clean/cache_run.h"

namespace dustpail::app {
namespace {

using json::Json;

// Limits the commands listed in the confirmation; the preview carries every step.
constexpr std::size_t kStepsShown = 8;
constexpr std::size_t kRunNamesShown = 3;  // projects named in a past run

// For display only. Arguments are joined without quoting, so one that contains a space looks like
// two; the job is given the step itself, not this text.
std::string command_text(const clean::Step& step) { return fmt::format("{}", fmt::join(step.args, " ")); }

// Adds up the finished entries per project to choose which names to show. Entries with another
// status count neither towards a project's bytes nor as worktrees, while the run's own totals come
// from its summary.
PastRun past_clean(const clean::RunSummary& run, const std::vector<clean::JournalEntry>& entries) {
  std::map<std::string, std::uint64_t> per_project;
  std::uint64_t worktrees = 0;
  for (const auto& e : entries) {
    if (e.status != clean::kDone) continue;
    per_project[e.item.project_name] += e.item.bytes;
    if (e.item.method == clean::Method::RemoveWorktree) ++worktrees;
  }
  std::vector<std::pair<std::string, std::uint64_t>> ranked(per_project.begin(), per_project.end());
  // Largest first. The map delivers names in order and the sort is stable, so projects with equal
  // bytes stay alphabetical.
  std::ranges::stable_sort(ranked, std::greater{}, &std::pair<std::string, std::uint64_t>::second);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < ranked.size() && i < kRunNamesShown; ++i) names.push_back(ranked[i].first);
  // Worktrees are reported apart from folders: 5 folders with 2 worktrees give 3 and 2. The min
  // keeps the unsigned subtraction from wrapping when the entries hold more worktrees than the
  // summary has folders. With 5 projects, 3 are named and "more" is 2.
  return {run.run,
          time::rfc3339(run.when),
          run.folders - std::min(worktrees, run.folders),
          run.bytes,
          run.undone,
          "clean",
          std::move(names),
          ranked.size() > kRunNamesShown ? ranked.size() - kRunNamesShown : 0,
          worktrees};
}

PastRun past_caches(const caches::CacheRun& run) {
  return {run.run, time::rfc3339_offset(run.ts), 0, run.freed, false, "caches", run.ids, 0, 0};
}

}  // namespace

json::Json to_json(const PastRun& run) {
  return Json{{"run", run.run},     {"when", run.when},   {"folders", run.folders},
              {"bytes", run.bytes}, {"undone", run.undone}, {"kind", run.kind},
              {"names", run.names}, {"more", run.more},   {"worktrees", run.worktrees}};
}

json::Json to_json(const UndoPreview& preview) {
  Json steps = Json::array();
  for (const auto& step : preview.steps) {
    steps.push_back(Json{{"project", step.project},
                         {"command", step.command},
                         {"dir", json::path_value(step.dir)},
                         {"blocked", json::nullable(step.blocked)}});
  }
  return Json{{"token", json::nullable(preview.token)},
              {"run", json::nullable(preview.run)},
              {"steps", std::move(steps)},
              {"rebuild_on_their_own", preview.rebuild_on_their_own}};
}

json::Json to_json(const UndoProgress& step) {
  return Json{{"project", step.project},
              {"command", step.command},
              {"ok", step.ok},
              {"detail", json::nullable(step.detail)}};
}

// Without a journal path the clean runs are skipped and the cache runs are still listed;
// undo_preview treats the same case as an error.
Result<json::Json> history(App& app) {
  std::vector<PastRun> list;
  if (const auto journal = state::journal_path(app.env)) {
    const auto entries = clean::newest_runs(*journal, clean::kNewestRunsShown);
    const auto lines = clean::by_run(entries);
    for (const auto& run : clean::runs(entries)) {
      const auto found = lines.find(run.run);
      // A run with no lines of its own still gets a row, with no names and zero worktrees.
      list.push_back(past_clean(run, found == lines.end() ? std::vector<clean::JournalEntry>{} : found->second));
    }
  }
  for (const auto& run : caches::runs(app.env)) list.push_back(past_caches(run));
  // Stable, so a clean run and a cache run with equal times keep the order they were added in,
  // clean first.
  std::ranges::stable_sort(list, std::greater{}, &PastRun::when);
  Json out = Json::array();
  for (const auto& run : list) out.push_back(to_json(run));
  return out;
}

Result<UndoPreview> undo_preview(App& app, std::optional<std::string> run) {
  const auto journal = state::journal_path(app.env);
  if (!journal) return fail(std::string(kNoHomeFolder));
  UndoPreview out;
  auto plan = clean::undo_plan(clean::lines_for_undo(*journal, run), run);
  // Nothing to undo is a success: the page gets a null token, a null run and no steps.
  if (!plan) return out;
  out.run = plan->run;
  bool any_runs = false;
  for (const auto& step : plan->steps) {
    auto blocked = clean::step_refusal(app.env, step);
    // True once a single step is free to run. With 3 steps of which 2 are blocked it is true, and
    // the blocked ones stay in the action too, each with its reason in the preview.
    any_runs = any_runs || !blocked;
    out.steps.push_back({step.project, command_text(step), step.dir, std::move(blocked)});
  }
  out.rebuild_on_their_own = plan->items.size();
  // The steps are moved out of the plan here, so whatever the preview needs from them has to be
  // copied before this call.
  return remember_preview(app, std::move(out), any_runs, UndoAction{plan->run, std::move(plan->steps)});
}

namespace {

constexpr RunSpec<UndoAction> kUndoRun{
    JobKind::undo, [](const App&, const UndoAction& a) { return undo_confirmation(a.steps); }, kCancelledNothingRun,
    [](jobs::Job& job, const UndoAction& a) { return run_undo(job, a.run, a.steps); }};

}  // namespace

Outcome<json::Json> undo_run(App& app, std::string token) { return start_run(app, token, kUndoRun); }

// The title counts all the steps, while the message lists only the first few: for 11 commands, 8
// lines are followed by "…and 3 more".
Confirmation undo_confirmation(const std::vector<clean::Step>& steps) {
  std::vector<std::string> all;
  for (const auto& step : steps) all.push_back(fmt::format("{}: {}", step.project, command_text(step)));
  const auto first = first_names(all, kStepsShown);
  const std::string lines = fmt::format("{}", fmt::join(first.shown, "\n"));
  const std::string more = first.more > 0 ? fmt::format("\n…and {} more", first.more) : std::string();
  return Confirmation{
      fmt::format("Run {}?", text::count(steps.size(), "command")),
      fmt::format("{}{}\n\nInstalls download packages and run each project's own install scripts. Only undo projects "
                  "you trust.",
                  lines, more),
      "Run them"};
}

// A step that fails is reported as progress with its reason and doesn't by itself end the job in
// error; only a failure of undo_job as a whole does. Otherwise the job ends with the number
// undo_job returned.
jobs::End run_undo(jobs::Job& job, const std::string& run, const std::vector<clean::Step>& steps) {
  const auto failed = clean::undo_job(job.env(), clean::UndoPlan{run, steps, {}},
                                      [&job](const clean::Step& step, const Result<void>& r) {
                                        job.progress(UndoProgress{step.project, command_text(step), r.has_value(),
                                                                  r ? std::nullopt : std::optional(r.error())});
                                      });
  if (!failed) return job.error(failed.error());
  return job.done(static_cast<std::int32_t>(*failed));
}

}  // namespace dustpail::app
