// Reading and writing the user's own files (a project's agent instructions, its rules file).
//
// Every write starts at a root folder the caller trusts (the project folder) and walks down to
// the file with openat(O_NOFOLLOW|O_DIRECTORY), one component at a time, so no link below the
// root is ever followed, not even one swapped in after the caller's checks. Files are never
// opened through a link either.
//
// Nothing is kept between calls; every function may run on any thread at once.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace dustpail::userfile {

namespace fs = std::filesystem;

// The part of `target` below `root`, compared whole component by whole component (repeated
// and trailing "/" ignored); nothing when the target does not lie under the root. The root
// itself gives an empty path.
std::optional<fs::path> below(const fs::path& root, const fs::path& target);

// The guard before writing `target` inside the folder `root`: nothing, or the sentence that
// refuses the write ("Outside the project.", "The project folder is a link.", "{} is a link,
// so DustPail won't write through it."). Parts of the target that don't exist yet pass.
Result<void> no_links(const fs::path& root, const fs::path& target);

// Creates the folder `relative` below `root` and every missing folder above it (mode 0777
// before the process's file-creation mask). Never follows a link; ".." is refused.
FileResult<void> make_folders(const fs::path& root, const fs::path& relative);

// The stage at which a write failed.
enum class Step { Folder, Create, Write, Rename };

struct WriteError {
  Step step = Step::Folder;
  FileError error;
};

template <class T>
using WriteResult = std::expected<T, WriteError>;

// Replaces `root`/`relative` so that it holds either its old or its new content: a temp file
// named `temp_name` in the same folder (a leftover of that name is removed first) is created
// exclusively without following a link, given the old file's permission bits (0644 when there
// is no regular file yet), written, flushed to disk and renamed over the target; then the
// folder is flushed. A link at the target is refused. On failure the temp file is removed and
// the target is unchanged.
WriteResult<void> replace(const fs::path& root, const fs::path& relative, std::string_view bytes,
                          std::string_view temp_name);

// Creates `root`/`relative` only when nothing exists by that name (exclusive, no link
// followed), with `mode` before the file-creation mask, writes and flushes it. A failed write
// removes the half-written file.
WriteResult<void> create_new(const fs::path& root, const fs::path& relative, std::string_view bytes,
                             mode_t mode = 0644);

enum class Links { Follow, Refuse };
enum class Oversize { Refuse, Prefix };

// A regular file's bytes, read without ever waiting on a special file (the open is
// non-blocking and only a regular file is read): nothing when it can't be opened (or is a
// final link under `Links::Refuse`), isn't a regular file, or fails to read. A file larger
// than `max_bytes` gives nothing under `Oversize::Refuse` and its first `max_bytes` bytes
// under `Oversize::Prefix`; no more than `max_bytes` are ever read.
std::optional<std::string> read_bounded(const fs::path& path, std::uint64_t max_bytes, Links links,
                                        Oversize oversize = Oversize::Refuse);

}  // namespace dustpail::userfile
