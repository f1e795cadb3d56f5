/*
 * Builds the agents' report and moves their old data to the Trash. The report joins the projects
 * of the last scan, the running processes and the cached folder sizes. A trash preview stores its
 * items under a token, and the run asks about those items and moves them. Both sides meet in the
 * size cache: a move forgets it, so the next report measures again.
 */
#include "app/commands/agents.h"

#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "app/app.h"
#include "app/jobs/utility.h"
#include "app/state/guards.h"
#include "core/agents/agents.h"
#include "core/base/plural.h"
#include "core/base/util.h"
#include "core/platform/platform.h"
#include "core/scan/scan.h"

namespace dustpail::app {
namespace {

// The agents' data folders with their sizes, measured at most every 600 seconds unless
// `fresh`; a measurement that fails answers none.
std::vector<agents::DataItem> agent_data_now(App& app, bool fresh) {
  return app.state.agent_data().get(
      [&app] {
        return at_utility_priority(app.env.background, [&app]() -> std::vector<agents::DataItem> {
          // Caught inside the measuring work itself, so a failure becomes an empty list and the
          // rest of the report is still built.
          try {
            return agents::data(app.env);
          } catch (const std::exception&) {
            return {};
          }
        });
      },
      fresh);
}

Result<json::Json> move_agent_data(App& app, const TrashAction& action) {
  agents::Plan plan;
  plan.reserve(action.items.size());
  for (const auto& item : action.items) plan.emplace_back(item.path, item.bytes);
  const auto moved = agents::move_all(app.env, plan);
  // Forgotten even when items were left, since some may have moved and the cached sizes would
  // still count them.
  app.state.agent_data().forget();
  if (moved.left == 0) return json::Json(fmt::format("Moved {} to the Trash.", util::human_bytes(moved.bytes)));
  // With 3 items moved and 2 left, this ends "(3 items) to the Trash. 2 were left: in use again,
  // or changed."
  return json::Json(fmt::format("Moved {} ({}) to the Trash. {} {} left: in use again, or changed.",
                                util::human_bytes(moved.bytes), text::count(moved.moved, "item"), moved.left,
                                text::agrees(moved.left, "was", "were")));
}

constexpr HereSpec<TrashAction, json::Json> kTrashRun{true, ask_with<trash_confirmation>, "Cancelled. Nothing was moved.",
                                                      move_agent_data};

}  // namespace

json::Json to_json(const TrashPreview& p) {
  return json::Json{{"token", json::nullable(p.token)}, {"count", p.count}, {"bytes", p.bytes}};
}

Result<json::Json> agents_get(App& app, std::optional<bool> fresh) {
  std::vector<agents::ProjectEntry> projects;
  // A missing scan is not an error here: the project list stays empty and the process lookup gets
  // a null report.
  auto report = last_scan(app.env);
  if (report) {
    for (const auto& p : report->projects) {
      // A linked worktree is a second checkout of a repository, not a project of its own.
      if (p.flags.linked_worktree) continue;
      projects.push_back({p.name, p.path, p.state != model::State::Dead});
    }
  }
  const auto processes = scan::running(app.env, report ? &*report : nullptr);
  const auto items = agent_data_now(app, fresh.value_or(false));
  return agents::to_json(agents::report_with(app.env, projects, processes, items));
}

Result<TrashPreview> agents_trash_preview(App& app, std::vector<std::string> ids) {
  const auto plan = agents::trash_plan(app.env, ids);
  TrashAction action;
  TrashPreview out;
  for (const auto& [path, bytes] : plan) {
    action.items.push_back({path.string(), bytes});
    // Summed from the same items the action stores, so the preview and the dialog, which adds them
    // up again, show the same size.
    out.bytes += bytes;
  }
  out.count = plan.size();
  // An empty plan has nothing to confirm, and its preview then carries no token.
  const bool has_items = !plan.empty();
  return remember_preview(app, std::move(out), has_items, std::move(action));
}

Confirmation trash_confirmation(const TrashAction& action) {
  std::uint64_t bytes = 0;
  for (const auto& item : action.items) bytes += item.bytes;
  return {fmt::format("Move {} to the Trash?", util::human_bytes(bytes)),
          fmt::format("{} unused items from your AI agents' folders. They stay in the Trash until you empty it.",
                      action.items.size()),
          "Move to Trash"};
}

Outcome<json::Json> agents_trash_run(App& app, std::string token) { return run_here(app, token, kTrashRun); }

}  // namespace dustpail::app
