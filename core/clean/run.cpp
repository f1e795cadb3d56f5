/*
 * Carries out a cleaning plan and keeps a journal of it. Neighbouring items of one project form a
 * group, and each group is a task of its own. Within a group the items go one after another:
 * checked again, measured, journaled as planned, removed, then journaled with the result. The
 * tasks meet in one shared record that holds the outcome and a stop flag, which they read between
 * steps. The job entry point wraps this in the state lock and afterwards takes the removed folders
 * out of the saved scan. A separate check runs the same guards on one folder and removes nothing.
 */
#include "core/clean/run.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <span>

#include <fmt/format.h>

#include "core/base/files.h"
#include "core/base/pool.h"
#include "core/base/remove.h"
#include "core/base/state.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "core/base/util.h"
#include "core/clean/journal.h"
#include "core/scan/git.h"
#include "core/scan/size.h"
#include "core/scan/worktrees.h"

namespace dustpail::clean {
namespace {

// What the group tasks of one run share. Each mutable part has its own lock.
struct Shared {
  const Env& env;
  std::string run;
  const fs::path& journal;
  const state::ProtectedSet& protected_set;
  const ProgressFn& progress;
  OpenPaths& open_paths;

  std::mutex outcome_lock;
  Outcome outcome;
  // Keeps the lines of groups running at the same time from being appended at once.
  std::mutex journal_lock;
  // No further removal starts: a failed journal write, a cancel or a failed callback.
  std::atomic<bool> stop{false};
  // These two say why the run stopped. A failed journal write sets only `stop`, so such a run
  // still hands back its outcome, with the item among the failed ones.
  std::atomic<bool> cancelled{false};
  std::atomic<bool> progress_failed{false};
};

// True once the run must start no further removal; notes a cancel on the way.
bool stopped(Shared& s) {
  if (s.env.stopped()) {
    s.cancelled.store(true);
    s.stop.store(true);
  }
  return s.stop.load();
}

FileResult<void> write_line(Shared& s, std::string_view status, const Item& item,
                            std::optional<std::string> reason = std::nullopt) {
  // The time is taken under the lock too, so the lines stand in the file in the order their times
  // were read.
  std::lock_guard hold(s.journal_lock);
  return append(s.journal, JournalEntry{s.run, s.env.now(), std::string(status), item, std::move(reason)});
}

// A callback that throws gets no further event and stops the run; the item in hand still gets
// its journal line and its place in the outcome.
void tell(Shared& s, const Progress& p) {
  // No lock is held around the callback, so groups running side by side may call it at the same
  // moment.
  if (!s.progress || s.progress_failed.load()) return;
  try {
    s.progress(p);
  } catch (...) {
    s.progress_failed.store(true);
    s.stop.store(true);
  }
}

void add_skipped(Shared& s, const Item& item, const std::string& reason) {
  std::lock_guard hold(s.outcome_lock);
  s.outcome.skipped.emplace_back(item, reason);
}

void add_failed(Shared& s, const Item& item, const std::string& reason) {
  std::lock_guard hold(s.outcome_lock);
  s.outcome.failed.emplace_back(item, reason);
}

void add_done(Shared& s, const Item& item) {
  std::lock_guard hold(s.outcome_lock);
  s.outcome.done.push_back(item);
}

// Succeeds only when git reports success and the folder is gone. Without `--force` git itself
// refuses a worktree with modified or untracked files. When the folder is still there, git's
// worktree list decides between the two messages: an entry that is gone from the list means git
// let go of the worktree but left files behind.
Result<void> remove_worktree(const Env& env, const Item& item) {
  const auto out = git::git_in_contexts(env, item.project_path, {item.project_path, item.path},
                                        {"worktree", "remove", item.path});
  const bool left = files::exists_here(item.path);
  if (out && !left) return {};
  if (left) {
    const auto listed = git::worktrees(env, item.project_path);
    const bool still = std::any_of(listed.begin(), listed.end(),
                                   [&](const git::Worktree& w) { return util::same_path(w.path, item.path); });
    if (!still) {
      return fail("partly deleted: git dropped the worktree but files are left. Move the folder aside, then use Undo");
    }
    return fail("git refused or timed out, nothing removed");
  }
  return fail("git failed or timed out, but the folder is gone; check the worktree list with git");
}

// Works through one project's items in order. The group must not be empty, since the project's
// name and path come from its first item. A stop leaves the remaining items out of the outcome
// altogether, neither skipped nor failed.
void run_group(Shared& s, std::span<const Item> group) {
  if (stopped(s)) return;
  const std::string& project = group.front().project_name;
  auto open = s.open_paths.get();
  // A check cut short by a stop says nothing true about the folder: nothing is recorded.
  if (stopped(s)) return;
  if (!open) {
    tell(s, ProjectSkipped{project, open.error()});
    for (const auto& item : group) add_skipped(s, item, open.error());
    return;
  }

  // The project is checked once for all its Delete items, against the strictest idle limit among
  // them: items asking for 30 and 60 days are checked with 60. A group of worktrees only leaves
  // `min_idle` empty and skips this check, as worktrees have their own in `guard_item`.
  std::optional<std::string> project_refusal;
  std::optional<std::int64_t> min_idle;
  for (const auto& item : group) {
    if (item.method == Method::Delete) min_idle = std::max(min_idle.value_or(item.min_idle_days), item.min_idle_days);
  }
  if (min_idle) {
    project_refusal = check_project(s.env, group.front().project_path, **open, s.protected_set, *min_idle);
    if (stopped(s)) return;
    if (project_refusal) tell(s, ProjectSkipped{project, *project_refusal});
  }

  for (const auto& planned : group) {
    if (stopped(s)) return;
    // What goes is measured as it goes: the plan's figure may be older than the folder.
    Item item = planned;
    // The project's refusal was already told as one event, so its items only join the skipped
    // list, without a journal line or an event each. Worktree items of the same group still go on.
    if (item.method == Method::Delete && project_refusal) {
      add_skipped(s, item, *project_refusal);
      continue;
    }
    // Guarded here, just before the removal and not once for the whole group, because removing the
    // earlier items takes time in which this folder may change.
    auto passed = guard_item(s.env, item, s.protected_set, s.open_paths);
    if (stopped(s)) return;
    if (!passed) {
      (void)write_line(s, kSkipped, item, passed.error());
      tell(s, Skipped{item, passed.error()});
      add_skipped(s, item, passed.error());
      continue;
    }
    // The disk gets back the folders' own blocks too, but nothing still linked from elsewhere.
    item.bytes = size::reclaimable(item.path);
    // The planned line has to be written before anything is deleted. If that fails, nothing of
    // this item has been touched yet and the whole run stops.
    if (auto written = write_line(s, kPlanned, item); !written) {
      s.stop.store(true);
      const std::string reason = fmt::format("journal can't be written ({}), stopping", written.error().text);
      tell(s, Failed{item, reason});
      add_failed(s, item, reason);
      return;
    }
    const Result<void> removed =
        item.method == Method::Delete ? remove::tree(item.path, *passed) : remove_worktree(s.env, item);
    const auto outcome_written =
        removed ? write_line(s, kDone, item) : write_line(s, kFailed, item, removed.error());
    if (!outcome_written) {
      // The journal no longer tells what happened: stop, as for a "planned" line. Undo reads
      // the "planned" line without an outcome as a folder that may be gone.
      s.stop.store(true);
      const std::string reason =
          removed ? fmt::format("removed, but the journal can't be written ({}), stopping", outcome_written.error().text)
                  : fmt::format("{}; the journal can't be written ({}), stopping", removed.error(),
                                outcome_written.error().text);
      tell(s, Failed{item, reason});
      // Counted as failed even when the folder is gone, so its bytes stay out of `freed()` and the
      // saved scan keeps listing it.
      add_failed(s, item, reason);
      return;
    }
    if (removed) {
      tell(s, Done{item});
      add_done(s, item);
    } else {
      tell(s, Failed{item, removed.error()});
      add_failed(s, item, removed.error());
    }
  }
}

}  // namespace

// Gives the reason as the error when the item must stay. A Delete that passes gives the identity
// of the folder as it was checked, which the removal then receives; a worktree that passes gives
// an empty optional. The protected test works both ways: "/p/web/dist" is refused for an entry
// "/p/web" as well as for "/p/web/dist/keep".
std::expected<std::optional<remove::Identity>, std::string> guard_item(const Env& env, const Item& item,
                                                                        const state::ProtectedSet& protected_set,
                                                                        OpenPaths& open_paths) {
  if (item.method == Method::Delete) {
    if (is_protected(item.path, protected_set)) return std::unexpected(std::string("protected"));
    auto seen = check_item_seen(env, item);
    if (!seen) return std::unexpected(seen.error());
    auto open = open_paths.get();
    if (!open) return std::unexpected(open.error());
    if (const auto pid = busy(item.path, **open)) return std::unexpected(busy_reason(*pid));
    return *seen;
  }
  auto open = open_paths.get();
  if (!open) return std::unexpected(open.error());
  // Both paths are tested because a worktree may lie outside its project's folder.
  if (is_protected(item.project_path, protected_set) || is_protected(item.path, protected_set)) {
    return std::unexpected(std::string("protected"));
  }
  if (auto refusal = check_worktree(env, item, **open)) return std::unexpected(*refusal);
  return std::nullopt;
}

// Fills the project's and the item's refusal independently, so a caller can see both at once; an
// empty one means that check passed.
Result<FolderCheck> check_folder(const Env& env, const model::ScanReport& report,
                                 const state::ProtectedSet& protected_set, const std::string& path) {
  // The project of the report that holds the folder (the innermost one).
  const model::Project* project = nullptr;
  for (const auto& p : report.projects) {
    // The longest path wins: for "/w/app/sub/dist", project "/w/app/sub" beats "/w/app". A
    // project's own folder doesn't count as inside it.
    if (inside(path, p.path) && (!project || p.path.size() > project->path.size())) project = &p;
  }
  if (!project) return fail("That folder isn't inside a project of the last scan.");
  Item item;
  item.project_id = project->id;
  item.project_name = project->name;
  item.project_path = project->path;
  item.path = path;
  item.label = text::path_text(fs::path(path).filename());
  item.restore_dir = project->path;
  // A folder that no finding names keeps its file name as the label and the default method.
  for (const auto& f : project->findings) {
    if (f.path != path) continue;
    item.label = f.label;
    item.bytes = f.bytes;
    if (f.detector == "worktree") {
      item.kind = "worktree";
      item.method = Method::RemoveWorktree;
      if (f.branch) item.restore = {{"git", "worktree", "add", path, *f.branch}};
    }
  }

  FolderCheck out;
  OpenPaths open_paths(env);
  if (item.method == Method::Delete) {
    auto open = open_paths.get();
    if (!open) out.project = open.error();
    else out.project = check_project(env, project->path, **open, protected_set, kDeadIdleDays);
  }
  if (auto passed = guard_item(env, item, protected_set, open_paths); !passed) out.item = passed.error();
  return out;
}

JobResult<Outcome> run_job(const Env& env, const Plan& plan, const ProgressFn& progress) {
  // Held until the function returns, so it also covers the update of the saved scan.
  auto held = state::lock(env);
  if (!held) return std::unexpected(held.error());
  const auto journal = state::journal_path(env);
  if (!journal) return job_fail(JobError::Kind::Other, journal.error());
  // Read again under the lock: the list may have changed since the plan was made.
  auto protected_set = protected_folders(env);
  if (!protected_set) return job_fail(JobError::Kind::Other, protected_set.error());

  Outcome outcome = execute(env, plan, *journal, *protected_set, progress);
  // Done before the outcome is judged: a cancelled or faulted run may already have removed
  // folders, and the scan must stop listing them.
  if (auto report = state::read_cache(env)) {
    forget_cleaned(*report, outcome.done);
    outcome.scan_warning = state::save_changed_cache(env, *report, "lists the folders that were removed");
  }
  const auto& warning = outcome.scan_warning;
  if (outcome.progress_failed) return job_fail(JobError::Kind::Other, state::with_warning(kFaultSentence, warning));
  if (outcome.cancelled) return job_fail(JobError::Kind::Cancelled, state::with_warning(kCancelledSentence, warning));
  return outcome;
}

std::uint64_t Outcome::freed() const {
  std::uint64_t sum = 0;
  for (const auto& i : done) sum += i.bytes;
  return sum;
}

Outcome execute(const Env& env, const Plan& plan, const fs::path& journal, const state::ProtectedSet& protected_set,
                const ProgressFn& progress) {
  OpenPaths open_paths(env);
  return execute(env, plan, journal, protected_set, progress, open_paths);
}

Outcome execute(const Env& env, const Plan& plan, const fs::path& journal, const state::ProtectedSet& protected_set,
                const ProgressFn& progress, OpenPaths& open_paths) {
  // The braces fill the first members in the order they are declared, so reordering `Shared` means
  // changing this line.
  Shared s{env, new_run_id(env), journal, protected_set, progress, open_paths};
  s.outcome.run = s.run;

  // Only neighbours are joined, so the plan must keep a project's items together: projects A, A,
  // B, A would give three groups, and two tasks could work on A at once. The spans point into
  // `plan.items`, which must not change while the tasks run.
  std::vector<std::span<const Item>> groups;
  const auto& items = plan.items;
  for (std::size_t start = 0; start < items.size();) {
    std::size_t end = start + 1;
    while (end < items.size() && items[end].project_path == items[start].project_path) ++end;
    groups.emplace_back(items.data() + start, end - start);
    start = end;
  }
  if (!groups.empty()) {
    pool::scope([&](tbb::task_group& tasks) {
      // The group is copied but `s` is held by reference, so the scope must not end before its
      // tasks do.
      for (const auto group : groups) tasks.run([&s, group] { run_group(s, group); });
    });
  }
  std::lock_guard hold(s.outcome_lock);
  s.outcome.cancelled = s.cancelled.load();
  s.outcome.progress_failed = s.progress_failed.load();
  return std::move(s.outcome);
}

// Uses two measures: the project totals shrink by what the scan had counted, while the free disk
// space grows by what was measured at removal.
void forget_cleaned(model::ScanReport& report, const std::vector<Item>& done) {
  std::set<std::string> removed;
  std::uint64_t all = 0;
  for (const auto& i : done) {
    removed.insert(i.path);
    all += i.bytes;
  }
  // Stops at 0, as an unsigned difference such as 5 - 8 would wrap to a huge number.
  const auto minus = [](std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; };
  std::uint64_t freed_all = 0;
  std::uint64_t freed_quiet = 0;
  for (auto& p : report.projects) {
    const std::uint64_t old = p.reclaimable_bytes;
    // The project's total counts as the scan counts, without the folders' own blocks that the
    // freed figures hold: what the scan counted of the folders goes.
    std::uint64_t mine = 0;
    // Summed before the findings are erased, since their sizes are lost afterwards.
    for (const auto& f : p.findings) {
      if (f.path && removed.contains(*f.path)) mine += f.bytes;
    }
    std::erase_if(p.findings, [&](const model::Finding& f) { return f.path && removed.contains(*f.path); });
    p.total_bytes = minus(p.total_bytes, mine);
    std::uint64_t reclaimable = 0;
    for (const auto& f : p.findings) {
      if (f.tier == model::Tier::Regenerable) reclaimable += f.bytes;
    }
    p.reclaimable_bytes = reclaimable;
    // With regenerable findings of 300 and 200 and another tier's of 100, removing the 300 and the
    // 100 lowers the total by 400, but the reclaimable figure falls from 500 to 200, so only 300
    // counts as freed here.
    const std::uint64_t freed = minus(old, reclaimable);
    freed_all += freed;
    if (p.state != model::State::Alive) freed_quiet += freed;
  }
  auto& sum = report.summary;
  sum.reclaimable_bytes = minus(sum.reclaimable_bytes, freed_all);
  sum.reclaimable_by_tier.regenerable = minus(sum.reclaimable_by_tier.regenerable, freed_all);
  sum.reclaimable_dead_bytes = minus(sum.reclaimable_dead_bytes, freed_quiet);
  report.machine.disk_free_bytes += all;
}

}  // namespace dustpail::clean
