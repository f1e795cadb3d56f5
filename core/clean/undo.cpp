/*
 * Brings removed folders back by running the restore commands that the journal recorded with them.
 * Journal lines go through `undo_plan`, which boils them down to distinct steps; `undo_job` holds
 * the state lock while `undo_all` passes these to `run_step` one by one. When no step fails,
 * "restored" lines are appended to the journal, which is how `runs` later knows that a run was
 * undone. Whatever the outcome of the steps, folders that are back are then added to the saved
 * scan. Counting, planning and marking share one rule: a "planned" line without an outcome may
 * stand for a removed folder.
 */
#include "core/clean/undo.h"

#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "core/base/cache.h"
#include "core/base/files.h"
#include "core/base/spawn.h"
#include "core/base/state.h"
#include "core/base/text.h"
#include "core/base/util.h"
#include "core/scan/git.h"
#include "core/scan/regen.h"
#include "core/scan/size.h"

namespace dustpail::clean {
namespace {

// Folders that share a project, a restore folder and a command need that command once: two folders
// brought back by the same install give one step. Steps keep the order in which they first appear.
void add_steps(const Item& item, std::vector<Step>& steps) {
  for (const auto& command : item.restore) {
    if (command.empty()) continue;
    Step step{item.project_name, item.restore_dir, command};
    if (std::find(steps.begin(), steps.end(), step) == steps.end()) steps.push_back(std::move(step));
  }
}

// A program path the undo may run: relative, made of plain names only.
bool plain_relative(std::string_view program) {
  // Joining an absolute path to the project folder would replace the folder altogether, and a ".."
  // part could climb out of it. For "tools/../x" the loop looks at "tools", then meets ".." and
  // refuses.
  if (program.starts_with('/') || program.starts_with("./")) return false;
  std::size_t pos = 0;
  while (pos <= program.size()) {
    const std::size_t slash = program.find('/', pos);
    const std::string_view part = program.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    if (part == "..") return false;
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  return true;
}

// "exit status: N" or "signal: N (SIGNAME)".
std::string status_text(const spawn::Outcome& o) {
  if (o.term_signal != 0) {
    // The abbreviation comes without its prefix, "KILL" for 9, and is null for an unknown number,
    // which is then shown bare.
    const char* abbrev = ::sigabbrev_np(o.term_signal);
    return abbrev ? fmt::format("signal: {} (SIG{})", o.term_signal, abbrev) : fmt::format("signal: {}", o.term_signal);
  }
  return fmt::format("exit status: {}", o.exit_code);
}

// Why an install refused its lock file: the first output line that reports an error about it
// (npm, pnpm, yarn, bun and uv all name the lock file there), else the last line.
std::string lock_reason(const std::string& output) {
  for (const auto line : text::lines(output)) {
    const std::string lower = text::lower(line);
    if (lower.find("err") != std::string::npos && lower.find("lock") != std::string::npos) {
      return util::last_line(line);
    }
  }
  return util::last_line(output);
}

// The (run, folder) pairs whose removal has an outcome line ("done" or "failed").
using Settled = std::set<std::pair<std::string_view, std::string_view>>;
// The set holds views into `entries`, so it must not outlive them, nor may they change while it is
// in use.
Settled settled(const std::vector<JournalEntry>& entries) {
  Settled out;
  for (const auto& e : entries) {
    if (e.status == kDone || e.status == kFailed) out.emplace(e.run, e.item.path);
  }
  return out;
}

// A "planned" line without an outcome: the run stopped between the removal and its outcome
// line (a journal write that failed, a crash), so the folder may be gone.
bool unsettled(const Settled& known, const JournalEntry& e) {
  // After the lines planned A, done A, planned B of one run, B alone is unsettled.
  return e.status == kPlanned && !known.contains({e.run, e.item.path});
}

// Why Undo leaves a folder whose path isn't valid UTF-8 to the person.
constexpr std::string_view kPathMisread =
    "the folder's path isn't valid UTF-8, and install tools misread such a path (npm works in a look-alike folder "
    "instead)";

std::string not_installed(std::string_view program, std::string_view command, std::string_view shown_dir) {
  return fmt::format("{} isn't installed where DustPail can find it. Run `{}` yourself in {}.", program, command,
                     shown_dir);
}

}  // namespace

std::vector<RunSummary> runs(const std::vector<JournalEntry>& entries) {
  const Settled known = settled(entries);
  std::vector<RunSummary> out;
  // Holds positions in `out`, not pointers, because `out` grows and may move its elements.
  std::map<std::string, std::size_t> index;
  for (const auto& e : entries) {
    auto [it, fresh] = index.try_emplace(e.run, out.size());
    if (fresh) out.push_back(RunSummary{e.run, e.ts, 0, 0, false});
    RunSummary& r = out[it->second];
    if (e.status == kRestored) {
      r.undone = true;
    } else if (e.status == kDone || unsettled(known, e)) {
      // A folder with both a "planned" and a "done" line counts once: the planned line has an
      // outcome and is passed over, so 500 bytes stay 500 and don't become 1000.
      ++r.folders;
      r.bytes += e.item.bytes;
    }
  }
  // Drops runs that removed nothing, and runs known here just by a "restored" line, as happens
  // when the journal was read back only part of the way.
  std::erase_if(out, [](const RunSummary& r) { return r.folders == 0; });
  // Runs are ordered by their id as text, greatest first. `undo_plan` takes the front one when no
  // run is named, so newer runs need greater ids.
  std::stable_sort(out.begin(), out.end(), [](const RunSummary& a, const RunSummary& b) { return a.run > b.run; });
  return out;
}

namespace {

// The journal read from its end, newest line first, until `done(run, removed)` says yes of a run
// whose lines have all been read (`removed`: it has a "done" or "planned" line). The lines read,
// in file order; the older run's line that told the run was whole is not among them.
std::vector<JournalEntry> read_back_until(const fs::path& journal,
                                          const std::function<bool(const std::string&, bool)>& done) {
  std::vector<JournalEntry> back;
  std::string current;  // the run of the newest line read that is not a "restored" line
  bool removed = false;
  read_journal_backward(journal, [&](JournalEntry&& e) {
    // A line of another run shows that the current run is whole, which relies on a run's own lines
    // standing together. "Restored" lines are exempt because they are appended later, behind other
    // runs. For r1 done, r2 planned, r2 done, r1 restored, reading back reaches "r1 done", asks
    // about r2 and, on a yes, returns the last three lines. The oldest run is never asked about:
    // the reading simply ends with the file.
    if (e.status != kRestored && e.run != current) {
      if (!current.empty() && done(current, removed)) return false;
      current = e.run;
      removed = false;
    }
    if (e.run == current && (e.status == kDone || e.status == kPlanned)) removed = true;
    back.push_back(std::move(e));
    return true;
  });
  std::reverse(back.begin(), back.end());
  return back;
}

}  // namespace

std::vector<JournalEntry> newest_runs(const fs::path& journal, std::size_t count) {
  // The counter is raised before it is compared, so it would not match zero and the whole journal
  // would be read.
  if (count == 0) return {};
  std::size_t found = 0;
  return read_back_until(journal, [&](const std::string&, bool removed) { return removed && ++found == count; });
}

// Without a named run, reading stops after the newest run that removed something. With one, it
// goes back as far as that run, or to the start of the journal if the run isn't there.
std::vector<JournalEntry> lines_for_undo(const fs::path& journal, const std::optional<std::string>& run) {
  return read_back_until(journal,
                         [&](const std::string& whole, bool removed) { return run ? whole == *run : removed; });
}

std::map<std::string, std::vector<JournalEntry>> by_run(const std::vector<JournalEntry>& entries) {
  std::map<std::string, std::vector<JournalEntry>> out;
  for (const auto& e : entries) out[e.run].push_back(e);
  return out;
}

std::optional<UndoPlan> undo_plan(const std::vector<JournalEntry>& entries, const std::optional<std::string>& run) {
  UndoPlan plan;
  if (run) {
    // The name isn't checked here. An unknown run gives a plan without steps, which `undo_job`
    // turns down as nothing to do.
    plan.run = *run;
  } else {
    const auto summaries = runs(entries);
    if (summaries.empty()) return std::nullopt;
    plan.run = summaries.front().run;
  }
  const Settled known = settled(entries);
  for (const auto& e : entries) {
    if (e.run != plan.run) continue;
    if (e.status == kDone) {
      // Without a restore command there is nothing to run, so the folder is listed as an item
      // instead of a step. With one, a folder that exists again needs no step.
      if (e.item.restore.empty()) plan.items.push_back(e.item);
      else if (!files::exists(e.item.path)) add_steps(e.item, plan.steps);
    } else if (e.status == kFailed || unsettled(known, e)) {
      // Here the folder's presence proves nothing, since a removal that failed or broke off may
      // have left it half empty. The command is therefore planned without checking whether the
      // folder exists.
      if (e.item.restore.empty()) plan.items.push_back(e.item);
      else add_steps(e.item, plan.steps);
    }
  }
  return plan;
}

std::optional<Blocker> blocker(const Env& env, std::string_view dir, const Command& command) {
  // The checks below are about install tools. Git goes another way in `run_step`, through
  // `git_in_contexts`.
  if (command.empty() || command.front() == "git") return std::nullopt;
  if (!text::valid_utf8(dir)) return Blocker::path_misread;
  const std::string& program = command.front();
  // A program given with a slash isn't searched for; `run_step` checks that file itself before
  // starting it.
  if (program.find('/') == std::string::npos && !util::find_tool(env, program)) return Blocker::not_installed;
  return std::nullopt;
}

std::vector<UndoGap> undo_gaps(const Env& env, const std::vector<Item>& items) {
  std::vector<UndoGap> gaps;
  for (const auto& item : items) {
    for (const auto& command : item.restore) {
      const auto why = blocker(env, item.restore_dir, command);
      if (!why) continue;
      const std::string line = regen::command_line(item.restore);
      const std::string reason =
          *why == Blocker::not_installed
              ? fmt::format("{} isn't installed, so Undo can't run `{}` until it is.", command.front(), line)
              : fmt::format("Undo won't run `{}` here: {}.", line, kPathMisread);
      // Folders of one project with the same reason share an entry: three folders waiting for the
      // same missing tool and command make one gap that counts 3.
      const auto same = std::find_if(gaps.begin(), gaps.end(), [&](const UndoGap& g) {
        return g.project_path == item.project_path && g.reason == reason;
      });
      if (same != gaps.end()) ++same->folders;
      else gaps.push_back({item.project_path, reason, 1});
      // One blocked command is enough to spoil the folder's undo. Going on could count the same
      // folder twice in `folders_without_undo`.
      break;
    }
  }
  return gaps;
}

std::uint64_t folders_without_undo(const std::vector<UndoGap>& gaps) {
  std::uint64_t n = 0;
  for (const auto& g : gaps) n += g.folders;
  return n;
}

// Runs nothing; no value means the step may be tried. The folder is checked before the tool, so a
// vanished folder is the reason given even if the tool is missing too.
std::optional<std::string> step_refusal(const Env& env, const Step& step) {
  if (step.args.empty()) return "This step has no command, so nothing was run.";
  const std::string shown_dir = util::tilde(env, step.dir);
  if (!step.dir.starts_with('/') || !files::is_folder(step.dir)) {
    return fmt::format("{} isn't there any more, so nothing was run.", shown_dir);
  }
  const auto why = blocker(env, step.dir, step.args);
  if (!why) return std::nullopt;
  const std::string joined = regen::command_line({step.args});
  if (*why == Blocker::not_installed) return not_installed(step.args.front(), joined, shown_dir);
  return fmt::format("Not run: {}. Rename it so its path is valid UTF-8, then run `{}` yourself there.", kPathMisread, joined);
}

Result<void> run_step(const Env& env, const Step& step) {
  if (auto refused = step_refusal(env, step)) return fail(std::move(*refused));
  const std::string joined = regen::command_line({step.args});
  const std::string shown_dir = util::tilde(env, step.dir);
  const std::string hint = fmt::format("Run `{}` yourself in {}.", joined, shown_dir);
  const std::string& program = step.args.front();
  const std::vector<std::string> rest(step.args.begin() + 1, step.args.end());

  if (program == "git") {
    if (git::git_in_contexts(env, step.dir, {step.dir}, rest)) return {};
    return fail(fmt::format("Git refused, or the repo can't be read safely. {}", hint));
  }

  fs::path file;
  if (program.find('/') != std::string::npos) {
    if (!plain_relative(program)) return fail(fmt::format("`{}` isn't a program DustPail runs. {}", program, hint));
    file = fs::path(step.dir) / program;
    if (auto trusted = util::trusted_bin(file); !trusted) {
      return fail(fmt::format("Not run: {}. {}", trusted.error(), hint));
    }
  } else {
    const auto found = util::find_tool(env, program);
    // Looked up again although `step_refusal` found it a moment ago: the path is needed here, and
    // the tool may have gone in between.
    if (!found) return fail(not_installed(program, joined, shown_dir));
    file = *found;
  }

  spawn::Options o;
  o.program = file.string();
  o.args = rest;
  o.cwd = fs::path(step.dir);
  // Helpers that the tool starts by name are searched for on this path, which is built from the
  // tool's own place and the tool folders.
  o.set_env = {{"PATH", util::child_path(file, env.tool_dirs)}};
  o.capture_stdout = true;
  o.capture_stderr = true;
  o.stop = env.stop;
  const auto r = spawn::run_or_errno(o);
  if (!r) return fail(fmt::format("{} couldn't start ({}). {}", program, os_error_text(r.error()), hint));
  if (r->exited_ok()) return {};
  // Standard error goes last because `last_line` looks at the end, so an error message is
  // preferred over ordinary output.
  const std::string output = text::lossy(r->out) + "\n" + text::lossy(r->err);
  // An install that keeps the lock file as it is refuses when the lock file is out of date:
  // its reason, and the plain install that would update the lock file, to run by hand.
  if (const auto plain = regen::by_hand(step.args)) {
    const std::string reason = lock_reason(output);
    return fail(fmt::format("{} Run `{}` yourself in {}.",
                            reason.empty() ? fmt::format("{} failed ({}).", program, status_text(*r)) : reason,
                            regen::command_line({*plain}), shown_dir));
  }
  const std::string said = util::last_line(output);
  if (!said.empty()) return fail(said);
  return fail(fmt::format("{} failed ({}).", program, status_text(*r)));
}

Result<std::uint64_t> undo_all(const Env& env, const fs::path& journal, const UndoPlan& plan, const StepFn& on_step) {
  std::uint64_t failed = 0;
  bool stop = false;
  for (std::size_t i = 0; i < plan.steps.size(); ++i) {
    if (stop || env.stopped()) {
      // Steps that didn't run count as failed. With five steps, one failure and a stop noticed
      // before the third, the result is 1 + 3 = 4.
      failed += plan.steps.size() - i;
      break;
    }
    const auto r = run_step(env, plan.steps[i]);
    if (!r) ++failed;
    if (!on_step) continue;
    try {
      on_step(plan.steps[i], r);
    } catch (...) {
      // A callback that throws ends the undo before the next step. The step just run keeps its
      // result, and a throw after the last step changes nothing.
      stop = true;
    }
  }
  // Any failure leaves the run unmarked in the journal, so it can be undone again.
  if (failed > 0) return failed;
  if (auto marked = mark_restored(env, journal, plan.run, lines_for_undo(journal, plan.run)); !marked) {
    const auto why = state::unwritten(marked.error(), journal.parent_path());
    const std::string next = why.fix.empty() ? std::string() : fmt::format(" {} before you undo anything else.", why.fix);
    return fail(fmt::format("The commands ran, but DustPail couldn't write the undo into its history{}, so it may "
                            "offer this undo again.{}",
                            why.because, next));
  }
  return failed;
}

std::optional<std::string> remember_restored(const Env& env, std::string_view run,
                                             const std::vector<JournalEntry>& entries) {
  auto report = state::read_cache(env);
  if (!report) return std::nullopt;
  // The sizes are unsigned, so a plain subtraction below zero would wrap to a huge number: 3 minus
  // 5 gives 0 here.
  const auto minus = [](std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; };
  const size::Sizer sizer;
  bool changed = false;
  for (const auto& e : entries) {
    const Item& item = e.item;
    if (e.run != run || e.status != kDone || item.method != Method::Delete) continue;
    struct stat st{};
    // `lstat` doesn't follow links, so a symbolic link now standing at the path isn't taken for
    // the folder.
    if (::lstat(item.path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    const auto p = std::find_if(report->projects.begin(), report->projects.end(),
                                [&](const model::Project& candidate) { return candidate.id == item.project_id; });
    if (p == report->projects.end()) continue;
    // Keeps a folder from being counted twice, whether the scan still lists it or an earlier entry
    // of this loop has just added it.
    if (std::any_of(p->findings.begin(), p->findings.end(), [&](const model::Finding& f) { return f.path == item.path; })) {
      continue;
    }
    model::Finding f;
    f.id = util::id_for(fs::path(item.path));
    f.detector = "regenerable_dir";
    f.tier = model::Tier::Regenerable;
    // Measured anew, because a fresh install need not be as large as what was removed.
    f.bytes = sizer.size_path(item.path);
    f.label = item.label;
    f.path = item.path;
    if (!item.restore.empty()) f.restore_command = regen::command_line(item.restore);
    if (!item.kind.empty()) f.note = item.kind;
    f.dir_mtime = st.st_mtim.tv_sec;
    // Copied out because `f` is moved away next. The project's totals, the summary, its tier and
    // the free disk space must all shift by this same amount to stay in step.
    const std::uint64_t bytes = f.bytes;
    p->findings.push_back(std::move(f));
    p->total_bytes += bytes;
    p->reclaimable_bytes += bytes;
    auto& sum = report->summary;
    sum.reclaimable_bytes += bytes;
    sum.reclaimable_by_tier.regenerable += bytes;
    if (p->state != model::State::Alive) sum.reclaimable_dead_bytes += bytes;
    report->machine.disk_free_bytes = minus(report->machine.disk_free_bytes, bytes);
    changed = true;
  }
  if (!changed) return std::nullopt;
  return state::save_changed_cache(env, *report, "lists the folders that came back without them");
}

JobResult<std::uint64_t> undo_job(const Env& env, const UndoPlan& plan, const StepFn& on_step) {
  if (plan.steps.empty()) return job_fail(JobError::Kind::NothingToDo, std::string(kNothingToUndoSentence));
  // Held until the function returns, so the steps, the journal marks and the saved scan are
  // covered by one lock.
  auto held = state::lock(env);
  if (!held) return std::unexpected(held.error());
  const auto journal = state::journal_path(env);
  if (!journal) return job_fail(JobError::Kind::Other, journal.error());
  const auto failed = undo_all(env, *journal, plan, on_step);
  // The folders that came back are measured now, failed steps or not, for the screens to show.
  (void)remember_restored(env, plan.run, read_journal(*journal));
  if (!failed) return job_fail(JobError::Kind::Other, failed.error());
  // A stop request that arrives after the last step succeeded isn't a cancellation, since nothing
  // was left out.
  if (*failed > 0 && env.stopped()) return job_fail(JobError::Kind::Cancelled, std::string(kUndoCancelledSentence));
  return *failed;
}

FileResult<void> mark_restored(const Env& env, const fs::path& journal, std::string_view run,
                               const std::vector<JournalEntry>& entries) {
  const Settled known = settled(entries);
  for (const auto& e : entries) {
    // Marks the same folders that `runs` counts: those done and those planned without an outcome.
    // Failed removals get no line.
    if (e.run != run || (e.status != kDone && !unsettled(known, e))) continue;
    auto written = append(journal, JournalEntry{e.run, env.now(), std::string(kRestored), e.item, std::nullopt});
    // Ends at the first line that can't be written; lines already appended stay.
    if (!written) return written;
  }
  return {};
}

}  // namespace dustpail::clean
