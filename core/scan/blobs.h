// The blob reader: many objects of one repository through a single "git cat-file --batch".
//
// The git process gets the runner's program, fixed settings, the repository's driver
// overrides and environment rules; the ids are fed on its standard input while its output is
// parsed as it arrives, so neither side waits on a full pipe, and git (with everything it
// started) is killed at the deadline. Calls share nothing and may run in parallel.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/env.h"
#include "core/base/spawn.h"

namespace dustpail::git {

// Called on the calling thread, in git's output order, with a blob's id and its exact content
// (NUL bytes and line feeds kept, without the line feed git adds after it).
using BlobMatcher = std::function<void(std::string_view id, std::string_view content)>;

// Reads the objects `ids` (ids that are not all hexadecimal digits are left out) and hands
// every blob of at most `cap` bytes to `matcher`; larger blobs are streamed past unread.
// True only when all of git's output was read without a format error, git exited with 0 and
// the deadline has not passed. What the matcher saw before a false result stays seen.
bool cat_blobs(const Env& env, const std::filesystem::path& repo, const std::vector<std::string>& ids, std::uint64_t cap,
               spawn::Clock::time_point deadline, const BlobMatcher& matcher);

}  // namespace dustpail::git
