#include "core/clean/run.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <span>

#include <fmt/format.h>

#include "core/base/pool.h"
#include "core/base/remove.h"
#include "core/base/time.h"
#include "core/base/util.h"
#include "core/clean/journal.h"
#include "core/scan/git.h"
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
  std::mutex journal_lock;
  std::atomic<bool> stop{false};
};

FileResult<void> write_line(Shared& s, std::string_view status, const Item& item,
                            std::optional<std::string> reason = std::nullopt) {
  std::lock_guard hold(s.journal_lock);
  return append(s.journal, JournalEntry{s.run, s.env.now(), std::string(status), item, std::move(reason)});
}

void tell(const Shared& s, Progress p) {
  if (s.progress) s.progress(p);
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

bool exists_nofollow(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

// The guards of one item in the run's order. A pass gives, for a folder to delete, the
// identity of the folder the guards saw.
std::expected<std::optional<remove::Identity>, std::string> guard_item(Shared& s, const Item& item) {
  if (item.method == Method::Delete) {
    if (is_protected(item.path, s.protected_set)) return std::unexpected(std::string("protected"));
    auto seen = check_item_seen(s.env, item);
    if (!seen) return std::unexpected(seen.error());
    auto open = s.open_paths.get();
    if (!open) return std::unexpected(open.error());
    if (const auto pid = busy(item.path, **open)) return std::unexpected(busy_reason(*pid));
    return *seen;
  }
  auto open = s.open_paths.get();
  if (!open) return std::unexpected(open.error());
  if (is_protected(item.project_path, s.protected_set) || is_protected(item.path, s.protected_set)) {
    return std::unexpected(std::string("protected"));
  }
  if (auto refusal = check_worktree(s.env, item, **open)) return std::unexpected(*refusal);
  return std::nullopt;
}

Result<void> remove_worktree(const Env& env, const Item& item) {
  const auto out = git::git_in_contexts(env, item.project_path, {item.project_path, item.path},
                                        {"worktree", "remove", item.path});
  const bool left = exists_nofollow(item.path);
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

void run_group(Shared& s, std::span<const Item> group) {
  if (s.stop.load()) return;
  const std::string& project = group.front().project_name;
  auto open = s.open_paths.get();
  if (!open) {
    tell(s, ProjectSkipped{project, open.error()});
    for (const auto& item : group) add_skipped(s, item, open.error());
    return;
  }

  std::optional<std::string> project_refusal;
  std::optional<std::int64_t> min_idle;
  for (const auto& item : group) {
    if (item.method == Method::Delete) min_idle = std::max(min_idle.value_or(item.min_idle_days), item.min_idle_days);
  }
  if (min_idle) {
    project_refusal = check_project(s.env, group.front().project_path, **open, s.protected_set, *min_idle);
    if (project_refusal) tell(s, ProjectSkipped{project, *project_refusal});
  }

  for (const auto& item : group) {
    if (s.stop.load()) return;
    if (item.method == Method::Delete && project_refusal) {
      add_skipped(s, item, *project_refusal);
      continue;
    }
    auto passed = guard_item(s, item);
    if (!passed) {
      (void)write_line(s, kSkipped, item, passed.error());
      tell(s, Skipped{item, passed.error()});
      add_skipped(s, item, passed.error());
      continue;
    }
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
  Shared s{env, new_run_id(env), journal, protected_set, progress, open_paths};
  s.outcome.run = s.run;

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
      for (const auto group : groups) tasks.run([&s, group] { run_group(s, group); });
    });
  }
  std::lock_guard hold(s.outcome_lock);
  return std::move(s.outcome);
}

void forget_cleaned(model::ScanReport& report, const std::vector<Item>& done) {
  std::set<std::string> removed;
  std::uint64_t all = 0;
  for (const auto& i : done) {
    removed.insert(i.path);
    all += i.bytes;
  }
  const auto minus = [](std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; };
  std::uint64_t freed_all = 0;
  std::uint64_t freed_quiet = 0;
  for (auto& p : report.projects) {
    const std::uint64_t old = p.reclaimable_bytes;
    std::erase_if(p.findings, [&](const model::Finding& f) { return f.path && removed.contains(*f.path); });
    std::uint64_t mine = 0;
    for (const auto& i : done) {
      if (i.project_id == p.id) mine += i.bytes;
    }
    p.total_bytes = minus(p.total_bytes, mine);
    std::uint64_t reclaimable = 0;
    for (const auto& f : p.findings) {
      if (f.tier == model::Tier::Regenerable) reclaimable += f.bytes;
    }
    p.reclaimable_bytes = reclaimable;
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
