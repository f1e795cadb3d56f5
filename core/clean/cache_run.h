// Clearing tool caches: one planned job at a time through the cache runner, what each tool's
// cache folder lost, and the cache log "caches.jsonl" in the state folder (a start line before the tool
// runs, an end line after it), read back for the history and the share cards.
//
// The log only grows; its lines are appended without a flush to disk. Appends are serialised
// by the state lock that `clear` holds; readers take no lock and pass over a half-written
// last line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/env.h"
#include "core/base/json.h"
#include "core/base/result.h"
#include "core/base/time.h"
#include "core/clean/cache_plan.h"

namespace dustpail::caches {

namespace fs = std::filesystem;

// What one job did.
struct Outcome {
  std::string id;
  std::string label;
  bool ok = false;                     // every command ran and ended well
  // What the disk got back from the job's cache folder: the files and folders that left it and
  // had no link outside it, read before and after the tool ran (Docker's own figure for
  // Docker); nothing when it could not be measured. The disk's free space is no measure: other
  // programs write to the same disk meanwhile.
  std::optional<std::uint64_t> freed;
  std::string detail;                  // one sentence for the user
  // Not part of the JSON form: the job's cache folder measured by a fresh sizer right before
  // and right after its commands ran; nothing when the job had no folder to measure.
  std::optional<std::uint64_t> folder_before;
  std::optional<std::uint64_t> folder_after;
  // Not part of the JSON form: when the tool ended well but left its cache as it was, what is
  // still there. Such a job is not ok, yet it finished.
  std::optional<std::uint64_t> left_as_it_was;
};

// Keys id, label, ok, freed, detail.
json::Json to_json(const Outcome& outcome);

inline constexpr std::string_view kStart = "start";
inline constexpr std::string_view kEnd = "end";

// One line of the log.
struct LogLine {
  time::Timestamp ts{};
  std::string run;
  std::string id;
  std::string phase;                   // "start" or "end"
  std::optional<bool> ok;
  std::optional<std::uint64_t> freed;
  std::optional<std::string> detail;   // the job's shown commands on a start line
  // On an end line whose tool ended well but left its cache as it was: what is still there.
  std::optional<std::uint64_t> left;

  bool operator==(const LogLine&) const = default;
};

// Keys ts (offset written "+00:00"), run, id, phase, ok, freed, detail; absent values as null;
// then left, only when there is a value.
json::Json to_json(const LogLine& line);

// Strict on ts, run, id and phase; ok, freed, detail and left may be absent or null.
Result<LogLine> log_line_from_json(const json::Json& v);

// One clearing run rebuilt from the log's counted lines (end lines with ok true).
struct CacheRun {
  std::string run;
  time::Timestamp ts{};           // of its first counted line
  std::vector<std::string> ids;   // in log order, repeats kept
  std::uint64_t freed = 0;
};

// Keys run, ts, ids, freed.
json::Json to_json(const CacheRun& run);

// Runs one job and logs it under the run id; never fails: every problem is in the outcome.
// Once `env.stop` fires the tool's process group is killed and the outcome says so.
Outcome run(const Env& env, const Job& job, std::string_view run_id, const fs::path& log_file);

// Appends one line to the log (mode 0600 when created, never through a link, no flush).
Result<void> log(const fs::path& log_file, const LogLine& line);

// "caches.jsonl" in the state folder; the state folder's sentence when there is none.
Result<fs::path> log_path(const Env& env);

// The freed bytes of every counted line; 0 without a log.
std::uint64_t freed_total(const Env& env);

// The runs, newest first (equal times keep their order of first appearance); empty without a
// log.
std::vector<CacheRun> runs(const Env& env);

// What the latest clearing of the cache `id` left of it when its tool ended well but left the
// cache as it was; nothing when its latest end line says otherwise, or there is none.
std::optional<std::uint64_t> left_as_it_was(const Env& env, std::string_view id);

// The bytes one line of Docker's output reports as reclaimed ("Total reclaimed space: 1.5GB",
// "Total: 0B"), or nothing.
std::optional<std::uint64_t> docker_freed(std::string_view line);

// What a confirmed clearing did.
struct Cleared {
  std::string run;
  std::vector<Outcome> outcomes;  // in job order
  // The sentence that says the saved scan still counts the cleared caches, when lowering it
  // couldn't be saved.
  std::optional<std::string> scan_warning;
};

inline constexpr std::string_view kCancelledSentence = "Cancelled. Nothing more was run.";

// Called on the calling thread after each job. Core catches what it throws: no further job
// starts, and the clearing answers `Other` with the fault sentence.
using ClearProgressFn = std::function<void(const Outcome&)>;
// Called on the calling thread right before each job runs; a throw ends the clearing the same way.
using ClearStartFn = std::function<void(const Job&)>;

// The whole clearing after the user confirmed: takes the state lock (`Busy` when it is held),
// finds the log, makes one run id; runs the jobs in order, telling `progress` after each; then
// brings the saved scan's matching global findings down to what is left of each job's folder
// other than Docker's (`left_in_finding`); a lowered scan that can't be saved is said in
// `scan_warning`. Once `env.stop` fires the running tool is killed and no further job starts;
// the saved scan is still lowered by the jobs that ran, and the clearing answers `Cancelled`
// (also when the stop came during the last job), followed by the warning when there is one.
// `started` hears of each job before it runs.
// What a global finding of `finding_bytes` holds after the job: the folder measured afresh
// after the run, but no more than the finding less what the folder lost (the scan counted
// files shared with projects once, in the projects, so its figure can be below a fresh
// measurement). A job without a measured folder lowers the finding by what it freed when it
// ended well; otherwise the finding stays.
std::uint64_t left_in_finding(std::uint64_t finding_bytes, const Outcome& outcome);

JobResult<Cleared> clear(const Env& env, const std::vector<Job>& jobs, const ClearProgressFn& progress = {},
                         const ClearStartFn& started = {});

}  // namespace dustpail::caches
