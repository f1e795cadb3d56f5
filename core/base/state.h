// The private state folder: where it is, its safety checks, private reads, atomic private
// writes, the one cross-process lock of the destructive jobs, the waiting change locks of the
// files that are loaded, changed and saved, and the sweep of what killed processes left there
// (state_leftovers.cpp).
//
// Nothing is cached: every call re-checks the folder the Env names. All
// functions may run on any thread at the same time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/env.h"
#include "core/base/fd.h"
#include "core/base/result.h"

namespace dustpail::state {

namespace fs = std::filesystem;

// `DUSTPAIL_STATE` verbatim, else `HOME`/.dustpail; nothing when neither is set.
std::optional<fs::path> dir(const Env& env);

// The folder after it was found or created (mode 0700) and checked: a real folder of the
// effective user; loose permissions are tightened. Otherwise a sentence.
Result<fs::path> secure_dir(const Env& env);

// `secure_dir(env)` joined with a file name; nothing when the folder is refused.
std::optional<fs::path> file(const Env& env, std::string_view name);

// The same, with the state folder's own sentence when it is missing or refused, for callers
// that must tell the user why nothing was read or written.
Result<fs::path> locate(const Env& env, std::string_view name);
// The cleaning journal and the stop log, found the same way.
Result<fs::path> journal_path(const Env& env);
Result<fs::path> stops_path(const Env& env);

inline constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

// The whole file, only when it is a regular file of the effective user, not reached through a
// final link, no larger than `max_bytes`, and valid UTF-8.
std::optional<std::string> read_private(const fs::path& path, std::uint64_t max_bytes = kNoLimit);

// The same checks without the UTF-8 test, for files read line by line where one bad line
// must not cost the others.
std::optional<std::string> read_private_bytes(const fs::path& path, std::uint64_t max_bytes = kNoLimit);

// The end of a log file, with the checks of `read_private_bytes`: the whole file when it is no
// larger than `max_bytes`, else the lines that start in its last `max_bytes` bytes (the oldest
// are left out, the one cut in two too).
std::optional<std::string> read_private_tail(const fs::path& path, std::uint64_t max_bytes);

// A private file that is there but may not be read (a link, another user's, not a regular
// file, not UTF-8) tells apart from one that is missing.
enum class FileState { Absent, Readable, Unreadable };
struct PrivateText {
  FileState state = FileState::Absent;
  std::string text;  // when readable
};
PrivateText read_private_text(const fs::path& path, std::uint64_t max_bytes = kNoLimit);

// Whether a final link at a state file's place may lead to the file: never, or when it ends at
// a regular file of the effective user inside the home folder (a dotfile manager's link).
enum class LinkRule { Refuse, InHome };

// A state file the person (or another program) may have written, read for a load that must
// tell a missing file, one that may not be read, and one whose bytes are in hand apart.
struct StateFile {
  FileState state = FileState::Absent;
  // Readable: every byte, UTF-8 not tested (a damaged file is copied aside byte for byte).
  std::string bytes;
  // Where the content lives and where a save writes it: the path, or the file a followed link
  // leads to.
  fs::path place;
  // Unreadable: why, as a clause ("it belongs to another user").
  std::string why;
};

// Reads the state file at `path`: nothing there (a final link that leads nowhere counts as
// something there) gives `Absent`; a regular file of the effective user no larger than
// `max_bytes`, opened without following a final link (or through one `links` allows), gives
// `Readable`; anything else `Unreadable` with its reason. Never waits on a special file and
// never reads more than `max_bytes` + 1 bytes.
StateFile read_state_file(const Env& env, const fs::path& path, std::uint64_t max_bytes, LinkRule links);

// Keeps the bytes of a damaged file beside it as "<name>.bad-YYYY-MM-DD-HHMMSS" (local time;
// "-2", "-3", … for further copies of one second), unless a copy of that file already holds
// exactly these bytes. None is written over; past `kKeptBadCopies` dated copies the oldest go but
// the first (other names, "<name>.bad" or "<name>.bad-notes", never go). Gives the copy used.
inline constexpr std::size_t kKeptBadCopies = 8;
FileResult<fs::path> keep_bad_copy(const Env& env, const fs::path& path, std::string_view bytes);

// A name for a further copy of the damaged file at `path` that nothing has yet, in the form
// `keep_bad_copy` uses; nothing when every name of this second is taken.
std::optional<fs::path> free_bad_copy_name(const Env& env, const fs::path& path);

// A copy of the damaged file at `path` (any name "<name>.bad…" beside it) other than `except`
// that holds exactly these bytes.
std::optional<fs::path> bad_copy_holding(const fs::path& path, std::string_view bytes, const fs::path& except = {});

// Why a file in the folder couldn't be written, for the sentence that says so, and what the
// person can do: the disk is full (no space left, the quota or the file size limit reached),
// the folder can't be written (no permission, a read-only file system), or else the error's
// own words and nothing to do.
struct Unwritten {
  std::string because;  // after "couldn't save it": " because the disk is full", " (…)"
  std::string fix;      // "Free some disk space", "Make that folder writable", or empty
};
Unwritten unwritten(const FileError& error, const fs::path& folder);

// Replaces the target atomically (hidden temp file, mode 0600, flushed, renamed, the folder
// flushed after the rename). A link at the target is replaced by a regular file; what it
// pointed to is never touched.
FileResult<void> write_private(const fs::path& path, std::string_view bytes);

// `write_private` unless the file already reads (by `read_private_bytes`) as exactly these
// bytes.
FileResult<void> write_private_if_changed(const fs::path& path, std::string_view bytes);

// Whether an appended line reaches the disk before `append_line` returns.
enum class Sync { No, Yes };

// Appends one line (the caller's text, line break included) to a log file: missing parent
// folders are created (default permissions), the file is created with mode 0600 when missing,
// never opened through a final link, refused unless it is a regular file, written whole, and
// flushed to disk when asked. The line always starts at a line boundary (a file not ending in
// a line break gets one first), and a failed append cuts the file back to where it was, so a
// torn line never runs into the next one.
FileResult<void> append_line(const fs::path& path, std::string_view line, Sync sync);

// Holding it is holding the lock; destroying it releases the lock. Move-only.
class LockHandle {
 public:
  explicit LockHandle(UniqueFd fd) : fd_(std::move(fd)) {}

 private:
  UniqueFd fd_;
};

inline constexpr std::string_view kLockedSentence =
    "DustPail is already cleaning, stopping or undoing something. Try again when it's done.";

// The exclusive, non-waiting lock on "lock" in the state folder. Held by someone else: `Busy`
// with `kLockedSentence`; a refused state folder or an unusable lock file: `Other` with its
// sentence.
JobResult<LockHandle> lock(const Env& env);

// Holding it is holding the change lock of one state file; destroying it releases the lock.
// Move-only.
class ChangeLock {
 public:
  ChangeLock(std::unique_lock<std::timed_mutex> in_process, UniqueFd file)
      : in_process_(std::move(in_process)), file_(std::move(file)) {}

 private:
  // Released in reverse order: the file lock first, then the process's own.
  std::unique_lock<std::timed_mutex> in_process_;
  UniqueFd file_;
};

inline constexpr std::string_view kStillSavingSentence =
    "DustPail is still saving another change. Try again in a moment.";

// The exclusive lock around one load-change-save of the state file `name`, across threads and
// processes: a waiting lock on "<name>.lock" in the state folder (mode 0600, opened for reading
// and writing, as a lock on a network file system needs), into which each holder writes its
// process id. Waits at most `env.change_wait` (30 seconds unless told otherwise), then fails
// with a sentence that names the process holding it and says when that process is stopped, or
// with `kStillSavingSentence` when the holder can't be named (another thread of this process,
// or one that just let go); a refused state folder or an unusable lock file fails with its
// sentence. It waits on the calling thread, so never take it on one that must not wait (the
// window's). Taking it again on a thread that holds it waits out the limit, so no holder calls
// anything that takes it.
Result<ChangeLock> lock_change(const Env& env, std::string_view name);

// ---- What killed processes leave behind ------------------------------------------------------

// An entry the program makes in the state folder for a while, named after the process that
// made it.
struct Leftover {
  std::uint32_t pid = 0;
  bool folder = false;  // a work folder; otherwise a regular file
};

// The entry a name is, in exactly the shape the program writes it, or nothing: the temporary
// file of `write_private` (".<target>.<pid>.<clock>.<serial>.tmp"), the folder of a cache run
// ("run-<pid>-<clock>"), the work folder of a backup's copy ("backup-<pid>-<clock>-<serial>")
// and an update's download (".update-<pid>-" and twelve lowercase hex digits). Numbers are
// plain decimals, a clock reading has ten digits or more, so no date, note or version in a
// name is read as a process.
std::optional<Leftover> leftover_of(std::string_view name);

// How far behind this machine's clock the file system's may be (a file server whose clock
// lags) before an entry's time says more than its maker's start does.
inline constexpr std::int64_t kClockSlack = 3600;

// True when the process that made an entry last changed at `changed` (Unix seconds on the file
// system's clock) is gone: no process has the id now, or the one that has it started more than
// `kClockSlack` after the change (the id was given again). This process itself is never gone,
// and one that can't be looked at counts as there.
bool owner_gone(std::uint32_t pid, std::int64_t changed);

// Removes, in `folder`, the entries `leftover_of` names whose owner is gone: folders with the
// program's own remover (links never followed), files unlinked; an entry whose kind differs
// from its name's, and every other name, is left alone. Failures are skipped. The one sweep of
// the state folder: at start, before a cache run makes its folder, before an update downloads
// and in the backup preview.
void sweep_leftovers(const fs::path& folder);

// The same for the state folder the Env names, when it can be had.
void sweep_leftovers(const Env& env);

}  // namespace dustpail::state
