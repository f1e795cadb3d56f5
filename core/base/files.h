// Plain facts about one path: whether it is there, whether it is a folder, its status. They
// never throw; a path that can't be looked at (gone, not allowed, a NUL byte in it) is simply
// not there. Safe on any thread.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

namespace dustpail::files {

namespace fs = std::filesystem;

// Whether a final link is followed.
enum class Links { Follow, NoFollow };

// The path's status: stat(2) with `Links::Follow`, lstat(2) with `Links::NoFollow`.
std::optional<struct stat> status(const fs::path& path, Links links);

// Something is there (a link is followed to what it names).
bool exists(const fs::path& path);

// Something is there, a link counting as itself even when what it names is gone.
bool exists_here(const fs::path& path);

// A folder is there (a link to a folder counts).
bool is_folder(const fs::path& path);

// Reads an open descriptor to its end, or until `max_bytes` were read; nothing on a read
// error. `size_hint` (the file's size, when known) only sizes the buffer.
std::optional<std::string> read_all(int fd, std::uint64_t size_hint,
                                    std::uint64_t max_bytes = std::numeric_limits<std::uint64_t>::max());

}  // namespace dustpail::files
