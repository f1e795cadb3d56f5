// When a project was last worked on: the newest modification time of its own files and the
// time of its last commit. Shares nothing; any thread may call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

#include "core/base/env.h"

namespace dustpail::scan {

namespace fs = std::filesystem;

// The newest modification time (whole seconds) of the project's own files under `dir`, and
// whether the walk stopped because it had counted `cap` files (then the tree is at least that
// big and the time is only the newest seen so far).
//
// Depth first; ".git" and installed-dependency folders aren't entered; links are neither
// followed nor counted; ".DS_Store" and "*.log" files are ignored. Every other regular file
// counts toward the cap, also when its time can't be read. Unreadable folders and entries are
// passed over; an unreadable `dir` gives (none, false).
std::pair<std::optional<std::int64_t>, bool> newest_source_mtime_capped(const fs::path& dir, std::uint64_t cap);

struct LastWork {
  // The later of HEAD's committer time and the newest source time; nothing when neither is
  // known.
  std::optional<std::int64_t> at;
  // The source walk stopped at its cap (`at` is then only a lower bound).
  bool capped = false;
};

// The last work in `dir`: its newest source time (capped walk) and its last commit.
LastWork last_work(const Env& env, const fs::path& dir, std::uint64_t cap);

}  // namespace dustpail::scan
