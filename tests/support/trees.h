// Fixture helpers for scanned trees: ages of whole folders and files with allocated space.
#pragma once

#include <cstdint>
#include <filesystem>

namespace dustpail::testing {

// Sets the modification time of the folder and of everything below it (links themselves,
// never their targets).
void set_tree_mtime(const std::filesystem::path& dir, std::int64_t unix_seconds);

// Creates a file whose `bytes` are allocated on disk (fallocate, nothing written).
void allocate_file(const std::filesystem::path& path, std::uint64_t bytes);

// Creates a sparse file of `length` bytes with nothing allocated.
void sparse_file(const std::filesystem::path& path, std::uint64_t length);

}  // namespace dustpail::testing
