// Reading the cleaning journal back: a summary per run, the entries of each run, and the undo
// of a run (its folders' restore commands, run one by one, after which the run is marked
// "restored" in the journal). Nothing is copied back; folders without a restore command come
// back with the project's next build or run.
//
// `runs`, `by_run` and `undo_plan` only read and may run on any thread. `run_step` and
// `mark_restored` run on the undo's job thread while it holds the state lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/env.h"
#include "core/base/result.h"
#include "core/base/time.h"
#include "core/clean/item.h"
#include "core/clean/journal.h"

namespace dustpail::clean {

namespace fs = std::filesystem;

// One cleaning run as the journal tells it.
struct RunSummary {
  std::string run;
  time::Timestamp when{};   // the ts of the run's first line
  std::uint64_t folders = 0;  // "done" lines, and "planned" lines left without an outcome
  std::uint64_t bytes = 0;    // their items' bytes
  bool undone = false;        // at least one "restored" line

  bool operator==(const RunSummary&) const = default;
};

// One command of an undo.
struct Step {
  std::string project;            // the item's project name
  std::string dir;                // the item's restore folder
  std::vector<std::string> args;  // program first

  bool operator==(const Step&) const = default;
};

struct UndoPlan {
  std::string run;
  std::vector<Step> steps;  // in the order they run, each once
  std::vector<Item> items;  // folders without a restore command: they come back by themselves
};

// Runs that removed something, newest first.
std::vector<RunSummary> runs(const std::vector<JournalEntry>& entries);

// The journal's lines of its newest `count` runs that removed something (fewer when it holds
// fewer), in file order, read from its end: a run writes its own lines together under the state
// lock, so a run's lines are all read once a line of an older run comes. The "restored" lines
// an undo appended later for an older run may be among them; `runs` lists no run for those.
std::vector<JournalEntry> newest_runs(const fs::path& journal, std::size_t count);

// The newest runs History lists and `dpcore journal` prints unless told another number.
inline constexpr std::size_t kNewestRunsShown = 100;

// The journal's lines that `undo_plan` needs for the undo of `run`, or without one of the
// newest run that removed something, in file order, read from its end: that run's lines, its
// "restored" lines, and the newer runs' lines read on the way.
std::vector<JournalEntry> lines_for_undo(const fs::path& journal, const std::optional<std::string>& run);

// Each run's entries in file order.
std::map<std::string, std::vector<JournalEntry>> by_run(const std::vector<JournalEntry>& entries);

// The undo of the given run, or of the newest run with a "done" line; nothing only when no
// run was given and none removed anything. A "planned" line that no "done" or "failed" line
// follows (the run stopped before it could write the outcome) counts as a folder that may be
// gone, like a "failed" one.
std::optional<UndoPlan> undo_plan(const std::vector<JournalEntry>& entries, const std::optional<std::string>& run);

// Why a restore command can't run in `dir`, as far as that can be told before anything runs:
// - `not_installed`: its program, a bare name, isn't installed where DustPail looks for tools;
// - `path_misread`: its program isn't git and the folder's path isn't valid UTF-8. Install
//   tools read such a path as text with U+FFFD in place of the odd bytes: npm then works in
//   the look-alike folder of that name (another project, or a new folder), pip and cargo fail.
// A program inside the folder ("venv/bin/pip") is only looked at when it runs, since an
// earlier command may make it.
enum class Blocker { not_installed, path_misread };
std::optional<Blocker> blocker(const Env& env, std::string_view dir, const Command& command);

// A restore Undo can't run now, told before anything is deleted: one per project and reason,
// with the number of its folders that it keeps from coming back.
struct UndoGap {
  std::string project_path;
  std::string reason;  // "uv isn't installed, so Undo can't run `uv sync --locked` until it is."
  std::uint64_t folders = 0;
  bool operator==(const UndoGap&) const = default;
};

// The gaps of the items' restores (each item's first blocked command), in the items' order.
std::vector<UndoGap> undo_gaps(const Env& env, const std::vector<Item>& items);

// The folders the gaps keep from coming back.
std::uint64_t folders_without_undo(const std::vector<UndoGap>& gaps);

// The sentence a step fails with before anything is started, when that can be told now: it
// has no command, its folder is gone, or it has a `blocker`. Nothing when it may run.
std::optional<std::string> step_refusal(const Env& env, const Step& step);

// Runs one step to its end: git through the safe runner, other programs found in
// `env.tool_dirs`; first `step_refusal`. The error is a sentence for the user.
Result<void> run_step(const Env& env, const Step& step);

// Runs every step in order (also after one failed), telling `on_step` each outcome, and only
// when all succeeded reads the journal again and marks the run restored. Gives the number of
// failed steps, or, when the "restored" lines couldn't be written (a full disk), the sentence
// that says the commands ran but the undo may be offered again. The caller holds the state
// lock.
//
// Once `env.stop` fires the running step's program is killed and no further step starts; a
// step that didn't run counts as failed, so a stopped undo marks nothing restored. `on_step` is
// called on the calling thread; core catches what it throws and then stops the same way.
using StepFn = std::function<void(const Step&, const Result<void>&)>;
Result<std::uint64_t> undo_all(const Env& env, const fs::path& journal, const UndoPlan& plan, const StepFn& on_step);

inline constexpr std::string_view kNothingToUndoSentence = "There's nothing to undo.";
inline constexpr std::string_view kUndoCancelledSentence = "Cancelled. Nothing more was run.";

// Puts the folders of the run `run` that are back on the disk into the saved scan, measured now,
// so the screens show what came back before the next scan; a folder still missing stays out.
// Nothing, or the sentence that says the saved scan couldn't be updated.
std::optional<std::string> remember_restored(const Env& env, std::string_view run,
                                             const std::vector<JournalEntry>& entries);

// The undo job, after the user confirmed: a plan without steps answers `NothingToDo`; then it
// takes the state lock (`Busy` when it is held), finds the journal and runs `undo_all` (its
// sentence answers `Other`). An undo whose `env.stop` fired before every step ran answers
// `Cancelled`. The lock is released on return. The folders that came
// back go into the saved scan (`remember_restored`).
JobResult<std::uint64_t> undo_job(const Env& env, const UndoPlan& plan, const StepFn& on_step);

// Appends a "restored" line for every "done" line of the run (and every "planned" line left
// without an outcome). The lines carry `env.now()`. Stops at the first failed append and gives
// its error.
FileResult<void> mark_restored(const Env& env, const fs::path& journal, std::string_view run,
                               const std::vector<JournalEntry>& entries);

}  // namespace dustpail::clean
