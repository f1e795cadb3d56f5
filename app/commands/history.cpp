#include "app/commands/history.h"

#include <algorithm>
#include <map>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "app/app.h"
#include "app/jobs/job.h"
#include "app/state/guards.h"
#include "core/base/state.h"
#include "core/base/time.h"
#include "core/base/util.h"
#include "core/clean/cache_run.h"

namespace dustpail::app {
namespace {

using json::Json;

constexpr std::size_t kStepsShown = 8;

std::string command_text(const clean::Step& step) { return fmt::format("{}", fmt::join(step.args, " ")); }

Json past_clean(const clean::RunSummary& run, const std::vector<clean::JournalEntry>& entries) {
  std::map<std::string, std::uint64_t> per_project;
  std::uint64_t worktrees = 0;
  for (const auto& e : entries) {
    if (e.status != clean::kDone) continue;
    per_project[e.item.project_name] += e.item.bytes;
    if (e.item.method == clean::Method::RemoveWorktree) ++worktrees;
  }
  std::vector<std::pair<std::string, std::uint64_t>> ranked(per_project.begin(), per_project.end());
  std::ranges::stable_sort(ranked, std::greater{}, &std::pair<std::string, std::uint64_t>::second);
  Json names = Json::array();
  for (std::size_t i = 0; i < ranked.size() && i < 3; ++i) names.push_back(ranked[i].first);
  return Json{{"run", run.run},
              {"when", json::time_value(run.when)},
              {"folders", run.folders - std::min(worktrees, run.folders)},
              {"bytes", run.bytes},
              {"undone", run.undone},
              {"kind", "clean"},
              {"names", std::move(names)},
              {"more", ranked.size() > 3 ? ranked.size() - 3 : 0},
              {"worktrees", worktrees}};
}

Json past_caches(const caches::CacheRun& run) {
  return Json{{"run", run.run},
              {"when", time::rfc3339_offset(run.ts)},
              {"folders", 0},
              {"bytes", run.freed},
              {"undone", false},
              {"kind", "caches"},
              {"names", run.ids},
              {"more", 0},
              {"worktrees", 0}};
}

}  // namespace

Result<json::Json> history(App& app) {
  std::vector<Json> list;
  if (const auto journal = state::journal_path(app.env)) {
    const auto entries = clean::read_journal(*journal);
    const auto lines = clean::by_run(entries);
    for (const auto& run : clean::runs(entries)) {
      const auto found = lines.find(run.run);
      list.push_back(past_clean(run, found == lines.end() ? std::vector<clean::JournalEntry>{} : found->second));
    }
  }
  for (const auto& run : caches::runs(app.env)) list.push_back(past_caches(run));
  std::ranges::stable_sort(list, std::greater{}, [](const Json& j) { return j["when"].get_ref<const std::string&>(); });
  return Json(std::move(list));
}

Result<json::Json> undo_preview(App& app, std::optional<std::string> run) {
  const auto journal = state::journal_path(app.env);
  if (!journal) return fail("No home folder.");
  Json out{{"token", nullptr}, {"run", nullptr}, {"steps", Json::array()}, {"rebuild_on_their_own", 0}};
  auto plan = clean::undo_plan(clean::read_journal(*journal), run);
  if (!plan) return out;
  out["run"] = plan->run;
  for (const auto& step : plan->steps) {
    out["steps"].push_back(Json{{"project", step.project}, {"command", command_text(step)}, {"dir", step.dir}});
  }
  out["rebuild_on_their_own"] = plan->items.size();
  if (!plan->steps.empty()) {
    auto token = app.state.remember(UndoAction{plan->run, std::move(plan->steps)});
    if (!token) return fail(std::move(token.error()));
    out["token"] = std::move(*token);
  }
  return out;
}

Result<json::Json> undo_run(App& app, std::string token) {
  return start_run<UndoAction>(app, token, "undo", [](jobs::Job& job, const UndoAction& action) {
    return run_undo(job, action.run, action.steps);
  });
}

Confirmation undo_confirmation(const std::vector<clean::Step>& steps) {
  std::string lines;
  for (std::size_t i = 0; i < steps.size() && i < kStepsShown; ++i) {
    if (i > 0) lines += '\n';
    lines += util::printable(fmt::format("{}: {}", steps[i].project, command_text(steps[i])));
  }
  const std::string more =
      steps.size() > kStepsShown ? fmt::format("\n…and {} more", steps.size() - kStepsShown) : std::string();
  return Confirmation{
      fmt::format("Run {} commands?", steps.size()),
      fmt::format("{}{}\n\nInstalls download packages and run each project's own install scripts. Only undo projects "
                  "you trust.",
                  lines, more),
      "Run them"};
}

jobs::End run_undo(jobs::Job& job, const std::string& run, const std::vector<clean::Step>& steps) {
  const auto ask = undo_confirmation(steps);
  if (!confirm_native(job.app(), ask.title, ask.message, ask.button)) return job.error("Cancelled. Nothing was run.");
  const auto failed = clean::undo_job(job.env(), clean::UndoPlan{run, steps, {}},
                                      [&job](const clean::Step& step, const Result<void>& r) {
                                        job.emit("progress", Json{{"project", step.project},
                                                                  {"command", command_text(step)},
                                                                  {"ok", r.has_value()},
                                                                  {"detail", r ? Json(nullptr) : Json(r.error())}});
                                      });
  if (!failed) return job.error(failed.error().text);
  return job.done(static_cast<std::int32_t>(*failed));
}

}  // namespace dustpail::app
