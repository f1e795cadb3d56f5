// The git runners that take the overrides from the caller, and the pieces every run is built
// from. Only the scan area's own files include this header: everyone else runs git through
// `git::git`, `git::git_out` or `git::git_in_contexts`, which always apply the repository's
// own overrides.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/base/env.h"
#include "core/base/spawn.h"
#include "core/scan/git.h"

namespace dustpail::git {

// The limit `raw` uses for these arguments: `env.git_timeout`, raised to 900 seconds for
// "worktree remove".
std::chrono::milliseconds time_limit(const Env& env, const Args& args);

// Standard output of a successful run with the given overrides and the Env's limit.
std::optional<std::string> raw(const Env& env, const fs::path& repo, const Overrides& overrides, const Args& args);

// The one place where git is started. Nothing when it can't start or passes its limit.
std::optional<Output> raw_full(const Env& env, const fs::path& repo, const Overrides& overrides, const Args& args,
                               std::chrono::milliseconds limit, const EnvVars& extra_env);

// Overrides that neutralise every program-running setting of the folder's configuration, or
// nothing when the configuration can't be listed or names such a setting in a form that can't
// be passed back safely (a "=", a control character or invalid UTF-8 in the name).
std::optional<Overrides> driver_overrides(const Env& env, const fs::path& folder);

// For the blob reader, which starts its own long-lived git: `env.git`, the fixed settings, the
// overrides, "-C repo" and the arguments, with the inherited GIT_ variables dropped and the
// fixed lock/replace/prompt variables set. The caller adds pipes and a deadline.
spawn::Options command(const Env& env, const fs::path& repo, const Overrides& overrides, const Args& args);

// `info`, with `complete` set when every git run it made ended on its own; a run that couldn't
// start, passed its limit, was stopped or was ended by a signal leaves it clear, and the facts
// then hold fallbacks that say nothing about the repository.
GitInfo info(const Env& env, const fs::path& dir, bool& complete);

// `ignored`, and whether git answered about every path: a run that was cut off or failed
// (exit status other than 0, or 1 for "none of these") adds nothing and leaves `answered`
// clear.
struct IgnoreAnswer {
  std::set<std::string> ignored;
  bool answered = true;
};
IgnoreAnswer check_ignore(const Env& env, const fs::path& repo, const std::vector<std::string>& paths);

// spawn::run, counted in `processes_started`.
std::optional<spawn::Outcome> start(const spawn::Options& options);

}  // namespace dustpail::git
