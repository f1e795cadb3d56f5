// The private state folder: where it is, its safety checks, private reads, atomic private
// writes and the one cross-process lock of the destructive jobs.
//
// Nothing is cached: every call re-checks the folder the Env names. All
// functions may run on any thread at the same time.
#pragma once

#include <filesystem>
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

// The whole file, only when it is a regular file of the effective user, not reached through a
// final link, and valid UTF-8.
std::optional<std::string> read_private(const fs::path& path);

// The same checks without the UTF-8 test, for files read line by line where one bad line
// must not cost the others.
std::optional<std::string> read_private_bytes(const fs::path& path);

// A private file that is there but may not be read (a link, another user's, not a regular
// file, not UTF-8) tells apart from one that is missing.
enum class FileState { Absent, Readable, Unreadable };
struct PrivateText {
  FileState state = FileState::Absent;
  std::string text;  // when readable
};
PrivateText read_private_text(const fs::path& path);

// Keeps the text of a damaged file in "<name>.bad" beside it, unless that copy already holds
// exactly this text.
FileResult<void> keep_bad_copy(const fs::path& path, std::string_view text);

// Replaces the target atomically (hidden temp file, mode 0600, flushed, renamed, the folder
// flushed after the rename). A link at the target is replaced by a regular file; what it
// pointed to is never touched.
FileResult<void> write_private(const fs::path& path, std::string_view bytes);

// `write_private` unless the file already reads (by `read_private`) as exactly these bytes.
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

inline constexpr std::string_view kBusySentence =
    "DustPail is already cleaning, stopping or undoing something. Try again when it's done.";

// The exclusive, non-waiting lock on "lock" in the state folder. Held by someone else: `Busy`
// with `kBusySentence`; a refused state folder or an unusable lock file: `Other` with its
// sentence.
JobResult<LockHandle> lock(const Env& env);

}  // namespace dustpail::state
