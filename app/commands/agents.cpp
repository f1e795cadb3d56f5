#include "app/commands/agents.h"

#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "app/app.h"
#include "app/state/guards.h"
#include "core/agents/agents.h"
#include "core/base/util.h"
#include "core/platform/platform.h"
#include "core/scan/scan.h"

namespace dustpail::app {
namespace {

constexpr auto kAgentDataLife = std::chrono::seconds(600);

// The last measurement of the agents' data folders. `generation` grows with every measurement,
// so a caller that waited for another's measurement can tell it was taken after it began.
struct AgentDataKeep {
  std::mutex counting;  // held while measuring; always taken before `mutex`
  std::mutex mutex;     // held only to read, store or empty what follows
  std::optional<Clock::time_point> measured_at;
  std::vector<agents::DataItem> items;
  std::uint64_t generation = 0;
};

AgentDataKeep& agent_data_keep() {
  static AgentDataKeep keep;
  return keep;
}

// Measures on a thread of its own at utility priority, so no shared thread is slowed for good.
std::vector<agents::DataItem> measure_agent_data(const Env& env) {
  std::vector<agents::DataItem> items;
  try {
    std::thread worker([&] {
      platform::set_utility_priority();
      try {
        items = agents::data(env);
      } catch (const std::exception&) {
        items.clear();
      }
    });
    worker.join();
  } catch (const std::system_error&) {
    // No thread to be had: measure here, at the caller's own priority.
    try {
      items = agents::data(env);
    } catch (const std::exception&) {
      items.clear();
    }
  }
  return items;
}

std::vector<agents::DataItem> agent_data_now(App& app, bool fresh) {
  auto& keep = agent_data_keep();
  const Clock& clock = app.services.clock;
  std::uint64_t seen = 0;
  {
    std::lock_guard lock(keep.mutex);
    if (!fresh && keep.measured_at && clock.now() - *keep.measured_at < kAgentDataLife) return keep.items;
    seen = keep.generation;
  }
  std::lock_guard counting(keep.counting);
  {
    std::lock_guard lock(keep.mutex);
    // Another caller measured while this one waited: its measurement is newer than the wait.
    if (keep.measured_at && keep.generation != seen) return keep.items;
  }
  auto items = measure_agent_data(app.env);
  std::lock_guard lock(keep.mutex);
  keep.measured_at = clock.now();
  keep.items = items;
  ++keep.generation;
  return items;
}

void forget_agent_data() {
  auto& keep = agent_data_keep();
  std::lock_guard lock(keep.mutex);
  keep.measured_at.reset();
  keep.items.clear();
}

Result<json::Json> move_agent_data(App& app, const TrashAction& action) {
  agents::Plan plan;
  plan.reserve(action.items.size());
  for (const auto& item : action.items) plan.emplace_back(item.path, item.bytes);
  const auto moved = agents::move_all(app.env, plan);
  forget_agent_data();
  if (moved.left == 0) return json::Json(fmt::format("Moved {} to the Trash.", util::human_bytes(moved.bytes)));
  return json::Json(fmt::format("Moved {} ({} items) to the Trash. {} were left: in use again, or changed.",
                                util::human_bytes(moved.bytes), moved.moved, moved.left));
}

constexpr HereSpec<TrashAction, json::Json> kTrashRun{true, trash_confirmation, "Cancelled. Nothing was moved.",
                                                      move_agent_data};

}  // namespace

json::Json to_json(const TrashPreview& p) {
  return json::Json{{"token", json::nullable(p.token)}, {"count", p.count}, {"bytes", p.bytes}};
}

Result<json::Json> agents_get(App& app, std::optional<bool> fresh) {
  std::vector<agents::ProjectEntry> projects;
  auto report = last_scan(app.env);
  if (report) {
    for (const auto& p : report->projects) {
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
    out.bytes += bytes;
  }
  out.count = plan.size();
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

Result<json::Json> agents_trash_run(App& app, std::string token) { return run_here(app, token, kTrashRun); }

}  // namespace dustpail::app
