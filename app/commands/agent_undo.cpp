/*
 * Plans, confirms and runs the undo of recent agent work in a project, and puts the last undo
 * back. The preview stores its plan under a token, and the run uses that token to ask about and
 * apply the stored plan, so no new plan is made in between. Putting back needs no token: it looks
 * for an undo record, asks, then restores.
 */
#include "app/commands/agent_undo.h"

#include <algorithm>
#include <filesystem>
#include <memory>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/app.h"
#include "app/commands/texts.h"
#include "app/state/guards.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "core/base/util.h"
#include "core/platform/words.h"

namespace dustpail::app {
namespace {

std::string pushed_note() {
  return fmt::format("Some of these commits are already pushed. Undo only changes this {}; GitHub keeps them.",
                     platform::words().machine);
}

Result<std::string> undo_now(App& app, const AgentUndoAction& action) {
  // The time comes from Env's clock, the same one the preview measures its window from.
  auto record = undo_agent::apply(app.env, *action.plan, time::unix_seconds(app.env.now()));
  if (!record) return fail(std::move(record.error()));
  return std::string("Undone. \"Put it back\" restores it.");
}

constexpr HereSpec<AgentUndoAction, std::string> kAgentUndoRun{true, ask_with<agent_undo_confirmation>,
                                                               kCancelledNothingChanged, undo_now};

// Putting back the last undo of a project, which holds one to put back.
struct RestoreAction {
  std::string project;
};

Confirmation restore_confirmation(const RestoreAction&) {
  return {"Put it back?",
          "The branch goes back to where it was before the undo, and the stashed changes come back into your files.",
          "Put it back"};
}

Result<std::string> restore_now(App& app, const RestoreAction& action) {
  return undo_agent::restore(app.env, action.project);
}

constexpr HereSpec<RestoreAction, std::string> kRestoreRun{true, ask_with<restore_confirmation>,
                                                           kCancelledNothingChanged, restore_now};

}  // namespace

json::Json to_json(const AgentUndoPreview& p) {
  return json::Json{{"token", p.token ? json::Json(*p.token) : json::Json(nullptr)},
                    {"plan", undo_agent::to_json(p.plan)}};
}

// 0 becomes 5 and 20000 becomes 10080, which is seven days.
std::uint32_t undo_window(std::uint32_t minutes) { return std::clamp<std::uint32_t>(minutes, 5, 10080); }

Confirmation agent_undo_confirmation(const AgentUndoAction& action) {
  const auto& plan = *action.plan;
  std::vector<std::string> parts;
  // Commits count only when the plan has a base. Three commits and one change read "3 commits and
  // 1 uncommitted change"; when one part is missing, the other stands alone without the "and".
  if (plan.base) {
    parts.push_back(plan.commits.size() == 1 ? std::string("1 commit") : fmt::format("{} commits", plan.commits.size()));
  }
  if (plan.change_count > 0) {
    parts.push_back(plan.change_count == 1 ? std::string("1 uncommitted change")
                                           : fmt::format("{} uncommitted changes", plan.change_count));
  }
  const std::string what = fmt::format("{}", fmt::join(parts, " and "));
  const std::string folder =
      util::printable(text::path_text(std::filesystem::path(plan.path).filename()));
  const std::string note = plan.base && plan.pushed ? fmt::format("\n\n{}", pushed_note()) : std::string();
  return {fmt::format("Undo {} in {}?", what, folder),
          fmt::format("{} in {} go back. Every uncommitted change in the project goes into git's stash, not only the "
                      "agent's. Nothing is deleted: commits stay on a backup branch, and Put it back in DustPail "
                      "restores both.\n\nIgnored files like .env are never touched.{}",
                      what, folder, note),
          "Undo"};
}

Result<json::Json> agent_undo_last(App& app, std::string path) {
  // A project without an undo record answers JSON null, not an error.
  const auto record = undo_agent::last(app.env, path);
  return record ? undo_agent::to_json(*record) : json::Json(nullptr);
}

Result<AgentUndoPreview> agent_undo_preview(App& app, std::string path, std::uint32_t minutes) {
  auto project = known_project(app.env, path);
  if (!project) return fail(std::move(project.error()));
  // For 30 minutes the window starts 1800 seconds before now. The minutes are widened to 64 bits
  // before the subtraction, so the whole sum is signed.
  const std::int64_t since = time::unix_seconds(app.env.now()) - 60 * static_cast<std::int64_t>(undo_window(minutes));
  AgentUndoPreview out{std::nullopt, undo_agent::plan(app.env, project->path, since)};
  // A blocked plan goes back without a token: the page gets the plan, but nothing it could run.
  if (out.plan.blocked) return out;
  // The action needs its own copy, because the preview holding the first one is moved away in the
  // next call.
  auto kept = std::make_shared<const undo_agent::Plan>(out.plan);
  return remember_preview(app, std::move(out), true, AgentUndoAction{std::move(kept)});
}

Outcome<std::string> agent_undo_run(App& app, std::string token) { return run_here(app, token, kAgentUndoRun); }

Outcome<std::string> agent_undo_restore(App& app, std::string path) {
  auto project = known_project(app.env, path);
  if (!project) return fail(std::move(project.error()));
  // The question takes a RestoreAction, so this has to succeed before anything is asked. A project
  // with nothing to put back ends in the error without a dialog.
  return act_here(app, kRestoreRun, [&]() -> Result<RestoreAction> {
    if (!undo_agent::last(app.env, project->path)) return fail("Nothing to put back in this project.");
    return RestoreAction{project->path};
  });
}

}  // namespace dustpail::app
