// The scan: the chosen folders turned into one complete report. Project roots are found,
// each project is scanned on the worker pool (kinds, dates, git facts, regenerable folders,
// worktrees, sizes, state), and the driver adds what needs the whole set: tombstones for dead
// projects, twin groups, running processes, global tool caches, totals and the hoarder score.
//
// A scan never fails: every fact that can't be gathered takes its neutral value. Each call is
// independent; calls may run on several threads at once.
//
// Cancelling: once the stop token of the options' Env fires, discovery and the folder walks
// stop between folders, running git and tool children are killed, no further project is
// started, and `scan` returns an empty report as soon as the work in hand has ended. `run_job`
// then saves nothing.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/cache.h"
#include "core/base/env.h"
#include "core/base/model.h"
#include "core/base/result.h"
#include "core/scan/git.h"
#include "core/scan/size.h"

namespace dustpail::scan {

namespace fs = std::filesystem;

// Called once per project as soon as it is measured (its walk ended; git is asked about it
// afterwards) with (done, total, name, bytes seen so far). It is called from worker threads,
// one call at a time, with `done` counting up by one, so the last call has done == total. The
// bytes of files hard-linked between projects are credited only after every walk, so the
// report's sizes are what counts.
// Core catches what it throws: a callback that threw is not called again and the scan goes on
// (a scan changes nothing, so nothing is left half done).
using Progress =
    std::function<void(std::uint64_t done, std::uint64_t total, std::string_view name, std::uint64_t bytes)>;

// What to scan. Borrowed for the duration of the call.
struct Options {
  Env env;                                      // home, tools, git, clock and birth times
  std::vector<fs::path> roots;                  // in the caller's order; the first one names the disk
  std::vector<fs::path> except;                 // folders discovery leaves out
  Progress progress;                            // may be empty
  const model::ScanReport* previous = nullptr;  // the last report, used only as a size cache
  const size::SizeCache* sizes = nullptr;       // what the last scan kept of the folders the report names
  size::SizeCache* kept_sizes = nullptr;        // receives this scan's, for the next (see `read_sizes`)
  bool global = false;                          // measure the global tool caches
  bool processes = false;                       // list running development processes and mark running projects
};

// One project's result: the record plus what only the driver needs from its git facts.
struct Scanned {
  model::Project project;
  std::vector<std::string> roots;    // root commit hashes
  std::vector<git::Commit> commits;  // newest first, at most 30
  size::SizeCache sizes;             // of a dormant or dead project: its regenerable folders
};

// The sizes a scan kept of dormant and dead projects' regenerable folders, each with the sum of
// the times of the folders beneath it (`size::folder_times`), for the next scan's size cache.
// They live in the state folder; a missing or damaged file reads as nothing, and the folders
// are then measured again. Failures to write are dropped: the file only saves work.
inline constexpr std::string_view kSizesFile = "folder-sizes.json";
size::SizeCache read_sizes(const Env& env);
void save_sizes(const Env& env, const size::SizeCache& sizes);

// The whole scan. Never fails; an empty report when it was cancelled.
model::ScanReport scan(const Options& options);

// What the scan job is asked for.
struct Job {
  // The folders to scan, in order; nothing means the settings' scan roots, worked out now.
  std::optional<std::vector<fs::path>> roots;
  bool processes = true;  // list running development processes and mark running projects
};

inline constexpr std::string_view kCancelledSentence = "The scan was stopped. Nothing was saved.";

// The file a scan writes into the state folder as it starts: its time is that file system's,
// the clock the files' times there are judged by when the scan keeps git answers (Moments).
inline constexpr std::string_view kClockFileName = "scan-clock";

// The time the file system holding `dir` gives a file written there now: a hidden file with a
// name of its own (".dustpail-clock-" and six letters or digits) is made in `dir`, looked at
// and removed at once, and so is any such file an earlier reading left behind (a scan that
// stopped in between); the folder's access and modification times are then put back as they
// were. Nothing when no file can be made there (a read-only file system, a folder the person
// may not write).
std::optional<time::Timestamp> stamp_in(const fs::path& dir);

// The moment a scan starts, as the files' times count it, for each file system the scan meets:
// the earlier of the process's clock and the time that file system gives a file written now.
// File times come from the file system's own clock (a file server's, on a network volume), and
// with the process's clock ahead of it a change made just now would pass for a settled one.
// The state folder's file system is read from the scan's own file there (kClockFileName).
// Every local file system shares this computer's clock, so it takes that reading as well, and
// nothing is written into the person's folders there. A file system whose clock is another
// computer's (`remote`, by default `mounts::on_remote_file_system`) is read once, through
// `stamp`, in the first folder on it that is asked about; a protected project's folder, or any
// folder while the protected list can't be read, is never written into, and takes that file
// system's reading when one was taken, else the state folder's. Where no file can be made,
// the state folder's reading stands, and the process's clock alone when that one is missing
// too. `at` may be called from several threads at once; a file system slow to answer holds
// only the callers asking about folders on it.
class Moments {
 public:
  using Stamp = std::function<std::optional<time::Timestamp>(const fs::path& dir)>;
  using Remote = std::function<bool(const fs::path& dir)>;
  explicit Moments(const Env& env, Stamp stamp = stamp_in, Remote remote = on_remote);
  // The moment for files in `folder` (a project's or scan root's top folder).
  time::Timestamp at(const fs::path& folder) const;

  // `mounts::on_remote_file_system` of the folder.
  static bool on_remote(const fs::path& dir);

 private:
  // One file system's reading, taken once.
  struct Reading {
    std::once_flag once;
    std::atomic<bool> taken{false};
    time::Timestamp moment{};
  };
  bool protected_folder(const fs::path& folder) const;

  time::Timestamp now_;
  time::Timestamp state_moment_;
  std::optional<dev_t> state_device_;
  std::optional<state::ProtectedSet> protected_;  // nothing: the list can't be read
  Stamp stamp_;
  Remote remote_;
  mutable std::mutex lock_;  // around the map only, never a file system call
  mutable std::map<dev_t, std::shared_ptr<Reading>> by_device_;
};

// The scan job, as the program's scan thread runs it: reads the settings (excluded folders,
// whether to measure the global caches) and the saved report (the size cache) again, scans,
// and saves the new report as the scan cache. Settings that stand in for unreadable ones are
// said in the report's notices. A save that failed answers `Other` with a
// sentence that says so (cleaning would plan from the older report). The git runs'
// cache is the Env's (one is made when it holds none); what the state folder kept of earlier
// processes' git runs is read into it once (core/scan/git_store.h), and it is kept there again
// after the scan. A scan whose `env.stop` fired saves nothing and answers `Cancelled`.
JobResult<model::ScanReport> run_job(const Env& env, const Job& job, const Progress& progress);

// Scans one project root with the scan's sizer; `discovered` holds every root of this scan
// (linked worktrees that are projects of their own give no worktree finding). Never fails.
Scanned scan_project(const Env& env, const fs::path& root, const size::Sizer& sizer,
                     const std::set<fs::path>& discovered);

// Running development processes for the projects of a report (or of none).
std::vector<model::Process> running(const Env& env, const model::ScanReport* report);

// ---- Pieces of the driver, exposed for their own tests ---------------------------------

// What the last scan kept (`sizes`) of the regenerable folders of the previous report's dormant
// and dead projects: path -> (folder modification time, bytes, the times of the folders beneath).
size::SizeCache size_cache(const model::ScanReport* previous, const size::SizeCache* sizes);

// Projects in report order: most reclaimable bytes first, then by path bytes.
void sort_projects(std::vector<Scanned>& scanned);

// Fills every dead project's tombstone (successor: a differently named project born within
// three days after the dead one's last activity, first in report order).
void add_tombstones(std::vector<Scanned>& scanned);

// Counts, sums and the hoarder score over the finished lists.
model::Summary summarize(const std::vector<model::Project>& projects, const std::vector<model::TwinGroup>& twins,
                         const std::vector<model::Finding>& global, const std::vector<model::Process>& processes);

// The sentence that tells the person which projects git couldn't read (their history and
// whether their work is pushed are unknown, so they are left alone); nothing when git read
// them all. The first three names, and how many more.
std::optional<std::string> unread_notice(const std::vector<model::Project>& projects);

// The score (0-100) and title for a summary's counts.
model::Hoarder hoarder(const model::Summary& summary);

// Age in seconds -> state: below 15 days alive, below 46 days dormant, otherwise dead.
model::State state_for_age(std::int64_t age_secs);

}  // namespace dustpail::scan
