// The git cache kept in the state folder ("git-facts.json"), so that the first scan of a new
// process (the app after a restart, every `dpcore scan`) reuses the configuration listings and
// git facts of repositories that didn't change since an earlier process gathered them.
//
// Each entry keeps the state of every file it rests on, and the cache uses it again only while
// all of them still look exactly as they did (core/scan/git_cache.h): a kept entry is never
// trusted on its own. The file also names the world it was written in (the git program and its
// file, HOME, XDG_CONFIG_HOME); written in another one, it is not used. A file that doesn't
// read whole as this format is copied aside (`state::keep_bad_copy`) and nothing of it is used: the
// scan is then a cold one, never one with a wrong fact. Entries whose text isn't valid UTF-8
// are not kept.
//
// The file is private and replaced atomically (core/base/state.h); the last writer wins. It
// keeps nothing of repositories outside the scanned folders or inside folders the person
// excluded, and a file larger than `kMaxFileBytes` is not read (nor written: the file is
// removed instead).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/env.h"
#include "core/scan/git_cache.h"

namespace dustpail::git::store {

inline constexpr std::string_view kFileName = "git-facts.json";
inline constexpr std::uint64_t kMaxFileBytes = 32u << 20;

// Which repositories the file may keep anything of: those under one of `roots` and under none
// of `excluded`, by path components, as their paths stand or resolved.
struct Scope {
  std::vector<fs::path> roots;
  std::vector<fs::path> excluded;
};

// Reads the kept file into the cache, once per cache (later calls do nothing): what the cache
// already holds stays. A missing, unreadable or foreign file adds nothing.
void restore(const Env& env, Cache& cache);

// Replaces the kept file with the cache's contents, leaving out the folders that are no
// longer repositories or lie outside `scope`. Failures are dropped: the file only saves work.
void save(const Env& env, const Cache& cache, const Scope& scope);

// The file's text for these contents, written in the Env's world.
std::string to_text(const Env& env, const Cache::Contents& contents);

// The contents of a file's text. Nothing when it isn't this format or names another world;
// `foreign` tells the first apart (a text that is no file of this format at all).
std::optional<Cache::Contents> from_text(const Env& env, std::string_view text, bool& foreign);

}  // namespace dustpail::git::store
