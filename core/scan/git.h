// The one git runner and the git facts of a folder.
//
// Every repository is treated as untrusted: its configuration can name programs (pagers,
// filters, diff and merge drivers, fsmonitor hooks, signing and credential programs) that git
// would start for us. Each run therefore starts git by absolute path, drops every inherited
// GIT_ variable, prepends fixed neutralising settings, adds overrides computed from the
// repository's own configuration, points git at the folder with "-C", gives it no input and
// kills it (with everything it started) at a deadline.
//
// Fact gathering never fails loudly: a run that fails or passes its limit gives nothing, and
// each fact falls back to a fixed safe value. The git program and its time limit come from the
// Env. No state is kept between calls; every function is safe to call from any number of
// threads at once.
//
// Only the safe runners are here; the ones that take the overrides from the caller live in
// core/scan/git_private.h, for the scan area's own files.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/env.h"
#include "core/base/result.h"
#include "core/base/spawn.h"

namespace dustpail::git {

namespace fs = std::filesystem;

using Args = std::vector<std::string>;
// "-c", "name=value" pairs, inserted into the command line unchanged.
using Overrides = std::vector<std::string>;
// Extra environment entries of one run.
using EnvVars = std::vector<std::pair<std::string, std::string>>;

// ---- Runner ----------------------------------------------------------------------------

// The result of one finished git run. Both texts are the output decoded as UTF-8 (invalid
// bytes replaced by U+FFFD) with trailing white space removed.
struct Output {
  std::string out;
  std::string err;
  std::int32_t code = -1;  // git's exit status, -1 when a signal ended it
};

// How many git processes this process has started so far (every run, the blob reader too).
std::uint64_t processes_started();

// Standard output of a successful run (exit 0, in time) of `env.git` with the folder's
// overrides and the safe flags, under `env.git_timeout` ("worktree remove" gets at least 900
// seconds); nothing otherwise, also when the folder's configuration can't be passed safely.
std::optional<std::string> git(const Env& env, const fs::path& repo, const Args& args);

// The whole result with the caller's limit; the caller judges `code`.
std::optional<Output> git_out(const Env& env, const fs::path& repo, const Args& args, std::chrono::milliseconds limit);

// Receives a run's standard output piece by piece as it arrives; false stops the reading.
using Chunks = std::function<bool(std::string_view chunk)>;

// Like `git_out` for outputs too large to hold: standard output goes to `on_stdout` on the
// calling thread as it arrives, standard error is dropped, and the run ends at `deadline` or
// at the Env's limit, whichever comes first. Git's exit status (-1 for a signal), or nothing
// when the overrides can't be had, git can't start or the run was cut off.
std::optional<int> git_stream(const Env& env, const fs::path& repo, const Args& args,
                              spawn::Clock::time_point deadline, const Chunks& on_stdout);

// Like `git`, with the overrides of every context folder merged (pairs kept once, in order of
// first appearance). Nothing when any context's overrides give nothing.
std::optional<std::string> git_in_contexts(const Env& env, const fs::path& repo, const std::vector<fs::path>& contexts,
                                           const Args& args);

// Whether git's runs in the folder can be made safe: its configuration can be listed and every
// program-running setting in it can be neutralised.
bool settings_safe(const Env& env, const fs::path& repo);

// "show" and "log" get "--no-show-signature" as their second argument.
Args with_safe_flags(Args args);


// ---- Facts -----------------------------------------------------------------------------

// One recent commit of HEAD.
struct Commit {
  std::int64_t time = 0;    // committer time, Unix seconds
  std::string subject;      // control characters shown as "?"
  std::string co_authors;   // Co-authored-by values joined by ","; empty when none
};

// The git facts of one folder. The default value is the answer for a folder without ".git".
struct GitInfo {
  bool git = false;
  bool linked_worktree = false;
  std::vector<Commit> commits;          // newest first, at most 30
  std::vector<std::uint16_t> weekly;    // empty or 26 counts, oldest week first
  std::uint32_t commit_count = 0;
  std::vector<std::string> roots;       // root commit hashes, ascending
  std::optional<std::int64_t> first_commit_at;
  std::uint32_t dirty_files = 0;
  bool unpushed = false;
  bool has_remote = false;
  // Git couldn't read the history, the remotes or whether HEAD's work is pushed (a run failed
  // or was cut off): the commits, their count and times, the roots and `has_remote` are then
  // fallbacks that say nothing about the repository, and `unpushed` is set, as work no remote
  // holds may be there. The dirty count has a fallback of its own (one change).
  bool unread = false;
};

GitInfo info(const Env& env, const fs::path& dir);

// Whether the folder's ".git" is a file naming a linked worktree's entry (not a submodule's
// repository inside its superproject).
bool is_linked_worktree(const fs::path& dir);

// 26 weekly counts anchored at the newest time (position 25 holds the week up to and
// including it), each capped at 65535; empty when there are no times.
std::vector<std::uint16_t> weekly_buckets(const std::vector<std::int64_t>& times);

// Changed tracked files plus untracked entries (an untracked folder counts once); 1 when
// either listing fails or takes longer than 8 seconds.
std::uint32_t count_dirty(const Env& env, const fs::path& dir);

// origin's HEAD branch, else "main" or "master" when it exists; nothing otherwise.
std::optional<std::string> default_branch(const Env& env, const fs::path& repo);

// Whether a branch name can be passed to git and pushed without being read as something else.
bool safe_branch(std::string_view name);

// Paths marked skip-worktree or assume-unchanged, as git prints them.
std::optional<std::vector<std::string>> hidden_changes(const Env& env, const fs::path& repo);

// Ignored entries of `git status`, an ignored folder listed once.
std::optional<std::vector<std::string>> ignored_entries(const Env& env, const fs::path& repo);

// Those of the relative paths that git ignores (without trailing "/"), asked 200 at a time.
std::set<std::string> ignored(const Env& env, const fs::path& repo, const std::vector<std::string>& paths);

// The canonical top folder of the repository holding `dir`; nothing when no ancestor has a
// ".git"; an error fragment when there is one but git can't read it safely.
Result<std::optional<fs::path>> repo_root(const Env& env, const fs::path& dir);

// Records a freshly pushed origin remote for `branch` at `revision`. Errors are lower-case
// fragments for the backup's own sentence.
Result<void> record_remote(const Env& env, const fs::path& repo, std::string_view url, std::string_view branch,
                           std::string_view revision);

}  // namespace dustpail::git
