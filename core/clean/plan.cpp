/*
 * Turns a scan report into the list of folders a clean would remove. Each project that was asked
 * for goes through two separate passes: its linked worktrees, checked one by one against the disk
 * and git, then its regenerable folders, admitted or refused by the state of the whole project.
 * Both passes fill the same plan, either with items or with reasons for leaving something out.
 * Sizes, order and undo gaps are worked out last, from the finished items.
 */
#include "core/clean/plan.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "core/base/files.h"
#include "core/base/settings.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "core/base/util.h"
#include "core/scan/last_work.h"
#include "core/scan/git.h"
#include "core/scan/worktrees.h"
#include "core/scan/regen.h"
#include "core/scan/size.h"

namespace dustpail::clean {
namespace {

// Equal ignoring the case of ASCII letters only.
bool equal_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Bytes outside A to Z compare as they are, so "App" equals "aPP", but an accented capital
    // doesn't equal its small letter.
    const auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// True when the name given for a project is its path: the folder's bytes, or their record text
// as the page has it.
bool names_path(std::string_view name, const std::string& path) {
  return name == path || text::path_from_record(name) == path;
}

// Fills only what both kinds of item share; the caller adds the kind, restore commands, method and
// idle limit. `f.path` is dereferenced here, so callers must check it first.
Item item_for(const model::Project& p, const model::Finding& f) {
  Item item;
  item.project_id = p.id;
  item.project_name = p.name;
  item.project_path = p.path;
  item.path = *f.path;
  item.label = f.label;
  item.bytes = f.bytes;
  return item;
}

// The worktree findings of one project, planned or held.
void plan_worktrees(const Env& env, const model::Project& project, std::int64_t now, Plan& plan) {
  for (const auto& f : project.findings) {
    if (f.detector != "worktree" || f.tier != model::Tier::Regenerable || f.bytes == 0 || !f.path || !f.branch) {
      continue;
    }
    const fs::path folder(*f.path);
    if (!files::exists(folder)) continue;
    const auto hold = [&](std::string reason) { plan.held_worktrees.emplace_back(f.label, std::move(reason)); };
    if (!inside(*f.path, project.path)) {
      hold(fmt::format("it's outside {} (made by hand?), remove it yourself", project.name));
      continue;
    }
    const auto [newest, capped] = scan::newest_source_mtime_capped(folder, kWalkCap);
    // The walk stopped at its cap, so a newer file may lie in the part it didn't reach. The
    // worktree is counted as recent rather than judged by an incomplete answer.
    if (capped) {
      ++plan.recent_worktrees;
      continue;
    }
    // A branch with commits of its own needs one idle day, any other needs seven. After three idle
    // days the first goes on to the git checks and the second is counted as recent.
    const std::int64_t threshold = git::branch_has_own_commits(env, project.path, *f.branch) ? 1 : 7;
    if (idle_days(now, newest.value_or(0)) < threshold) {
      ++plan.recent_worktrees;
      continue;
    }
    const auto hidden = git::hidden_changes(env, folder);
    // No answer from git is a reason to hold, just like a change it reports: not knowing must not
    // pass for nothing to lose. The two checks after this one follow the same pattern.
    if (!hidden) {
      hold("can't ask git about its files");
      continue;
    }
    if (!hidden->empty()) {
      hold(hidden_reason(*hidden));
      continue;
    }
    const auto keepers = ignored_keepers(env, folder);
    if (!keepers) {
      hold("can't list its ignored files");
      continue;
    }
    if (!keepers->empty()) {
      hold(keepers_reason(*keepers));
      continue;
    }
    const auto submodule = git::holds_submodule(env, folder);
    if (!submodule) {
      hold("can't ask git about its files");
      continue;
    }
    if (*submodule) {
      hold("it holds a submodule, and git won't remove a worktree that does");
      continue;
    }
    Item item = item_for(project, f);
    item.kind = "worktree";
    // The branch is checked out again at the same path. The command runs in the main project,
    // because the worktree's own folder will be gone by then.
    item.restore = {{"git", "worktree", "add", *f.path, *f.branch}};
    item.restore_dir = project.path;
    item.method = Method::RemoveWorktree;
    item.min_idle_days = kDeadIdleDays;
    plan.items.push_back(std::move(item));
  }
}

}  // namespace

std::uint64_t Plan::bytes() const {
  std::uint64_t sum = 0;
  for (const auto& i : items) sum += i.bytes;
  return sum;
}

bool installs_packages(const fs::path& folder) {
  // Only the last part of the path counts: "app/env" matches, "app/env/lib" doesn't. A path with a
  // trailing slash has an empty file name and matches nothing.
  const std::string name = text::path_text(folder.filename());
  return name == "node_modules" || name == "Pods" || name == ".dart_tool" || name == "env" || name == "venv" ||
         name == ".venv";
}

std::vector<Command> restore_commands(const Env& env, const fs::path& folder, const fs::path& project,
                                      const std::optional<std::string>& chosen) {
  if (!installs_packages(folder)) return {};
  if (chosen) {
    if (auto commands = regen::commands_of_line(folder, project, *chosen)) return std::move(*commands);
  }
  return regen::restore_commands(folder, project, regen::installed_tools(env));
}

Plan plan_with(const Env& env, const model::ScanReport& report, const std::vector<std::string>& names,
               const state::ProtectedSet& protected_set, bool worktrees, bool sleeping) {
  const std::int64_t now = time::unix_seconds(env.now());
  Plan plan;
  for (const auto& project : report.projects) {
    const bool taken = names.empty() || std::any_of(names.begin(), names.end(), [&](const std::string& n) {
                         return equal_ascii_ci(n, project.name) || names_path(n, project.path);
                       });
    if (!taken) continue;

    // Stands before the state checks, so worktrees can be planned for an active project too, or
    // for one whose history git couldn't read.
    if (worktrees && !is_protected(project.path, protected_set)) plan_worktrees(env, project, now, plan);

    // When it was last worked on rests on its history, which git couldn't read.
    if (project.flags.git_unknown) {
      if (!names.empty()) plan.skipped.push_back({project.name, "git couldn't read it, so its last work is unknown"});
      continue;
    }
    // Stays empty when the project may not be cleaned. A sleeping project gets a limit only if
    // `sleeping` is set and one of the names is its absolute path; a match on the project's name
    // isn't enough.
    std::optional<std::int64_t> min_idle;
    if (project.state == model::State::Dead) {
      min_idle = kDeadIdleDays;
    } else if (project.state == model::State::Dormant && sleeping &&
               std::any_of(names.begin(), names.end(),
                           [&](const std::string& n) { return names_path(n, project.path) && n.starts_with('/'); })) {
      min_idle = kSleepingIdleDays;
    }
    if (!min_idle) {
      // Without names the project is left out silently, unlike the protected and running ones
      // below, which are reported either way.
      if (!names.empty()) {
        const char* what = project.state == model::State::Alive ? "active" : "sleeping";
        plan.skipped.push_back({project.name, fmt::format("is {}: only dead projects are cleaned", what)});
      }
      continue;
    }

    std::vector<const model::Finding*> candidates;
    for (const auto& f : project.findings) {
      if (f.detector == "regenerable_dir" && f.tier == model::Tier::Regenerable) candidates.push_back(&f);
    }
    // Tested before protection, so a protected project with nothing to remove isn't listed as
    // skipped.
    if (candidates.empty()) continue;
    if (is_protected(project.path, protected_set)) {
      plan.skipped.push_back({project.name, "protected"});
      continue;
    }
    if (project.flags.running) {
      plan.skipped.push_back({project.name, "something is running in it"});
      continue;
    }
    for (const auto* f : candidates) {
      if (!f->path) continue;
      Item item = item_for(project, *f);
      item.kind = f->note.value_or("");
      const fs::path folder(*f->path);
      fs::path parent = folder.parent_path();
      // A path with no parent to run commands in, such as "build" or "/", uses the project folder
      // instead.
      if (!folder.has_relative_path() || parent.empty()) parent = project.path;
      item.restore_dir = parent.native();
      item.restore = restore_commands(env, folder, project.path, f->restore_command);
      item.method = Method::Delete;
      item.min_idle_days = *min_idle;
      plan.items.push_back(std::move(item));
    }
  }

  // What the sheet offers is measured now, as the clean will measure what it removes: the
  // scan's figure may be days old, and a folder can have grown deep inside since.
  for (auto& i : plan.items) i.bytes = size::reclaimable(i.path);
  // Summed from the new sizes, so projects are ordered by all they would free, not by their
  // largest folder. With folders of 40 and 30 in one project and one of 50 in another, the total
  // of 70 puts both of the first project's folders ahead.
  std::map<std::string, std::uint64_t> totals;
  for (const auto& i : plan.items) totals[i.project_path] += i.bytes;
  std::stable_sort(plan.items.begin(), plan.items.end(), [&](const Item& a, const Item& b) {
    const auto ta = totals.at(a.project_path);
    const auto tb = totals.at(b.project_path);
    if (ta != tb) return ta > tb;
    // On equal totals the path decides before the folder sizes do; otherwise the folders of two
    // projects would be mixed together.
    if (a.project_path != b.project_path) return a.project_path < b.project_path;
    return a.bytes > b.bytes;
  });
  plan.undo_gaps = undo_gaps(env, plan.items);
  return plan;
}

Result<state::ProtectedSet> protected_folders(const Env& env) {
  auto set = state::load_protected(env);
  if (!set) return fail(set.error());
  auto settings = state::load_settings_checked(env);
  if (settings.problem) return fail(std::move(*settings.problem));
  // Excluded folders join the same set, so a check against it can't tell them from protected ones.
  for (const auto& folder : settings.settings.excluded) set->insert(folder);
  return *set;
}

}  // namespace dustpail::clean
