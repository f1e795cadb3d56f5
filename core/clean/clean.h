// Cleaning: the functions that the cleaning guards share with the rest of the program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

namespace dustpail::clean {

namespace fs = std::filesystem;

// The newest modification time (whole seconds) of the project's own files under `dir`, and
// whether the walk stopped because it had counted `cap` files (then the tree is at least that
// big and the time is only the newest seen so far).
//
// Depth first; ".git" and installed-dependency folders aren't entered; links are neither
// followed nor counted; ".DS_Store" and "*.log" files are ignored. Every other regular file
// counts toward the cap, also when its time can't be read. Unreadable folders and entries are
// passed over; an unreadable `dir` gives (none, false). Shares nothing; any thread may call it.
std::pair<std::optional<std::int64_t>, bool> newest_source_mtime_capped(const fs::path& dir, std::uint64_t cap);

}  // namespace dustpail::clean
