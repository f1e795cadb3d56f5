// The commit guard: git hook scripts in the state folder's "hooks" folder, and git's global
// `core.hooksPath` pointed at it, so that every commit on this machine is checked for secrets
// before git records it.
//
// Every script hands over to the repository's own hook of its name afterwards, so a
// repository behaves as before; "pre-commit" and "pre-merge-commit" first run the check,
// which stops a commit that adds a secret-looking file or a line matching a High key pattern
// and appends a line to "guard.log" beside the hooks folder. The guard never replaces
// a global hooks folder that isn't its own.
//
// The global configuration is read and written only through `git_global`, which runs the
// Env's git with the Env's home folder; nothing here uses the repository git runner. No
// function takes a lock; each may run on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/env.h"
#include "core/base/json.h"
#include "core/base/result.h"

namespace dustpail::guard {

namespace fs = std::filesystem;

// Opens the second line of every script; a script whose second line begins with it is ours.
inline constexpr std::string_view kMarker = "# DustPail leak guard";

// One git hook the guard writes a script for.
struct Hook {
  std::string_view name;
  bool check = false;  // runs the secret check first
  bool lfs = false;    // hands over to git-lfs in an LFS repository without a hook of its own
};

// The 25 hooks in the order of writing and checking.
extern const std::array<Hook, 25> HOOKS;

// What the guard looks like now.
struct Status {
  bool on = false;                                  // the global hooks folder is ours
  std::optional<std::string> other;                 // the global hooks folder when it isn't ours
  std::uint64_t blocked = 0;                        // lines in guard.log
  std::optional<std::array<std::string, 3>> last;   // time, repository, entries of the last line
  bool damaged = false;                             // on, and a script isn't what we'd write now
};

json::Json to_json(const Status& status);

// git's answer to one run on the global configuration.
struct GitAnswer {
  int code = -1;      // exit status; -1 when a signal ended git
  std::string out;    // standard output, decoded leniently, surrounding white space removed
};

// Runs `env.git` with the arguments, no inherited GIT_ variable, no prompt, the Env's home
// folder and variables, and no time limit. Nothing when git can't be started.
std::optional<GitAnswer> git_global(const Env& env, const std::vector<std::string>& args);

// git's global `core.hooksPath` (the last value when there are several), or nothing.
std::optional<std::string> global_hooks_path(const Env& env);

// Whether the path names the state folder's "hooks" folder: equal component by component
// (a trailing "/" or a "." doesn't matter), or the same folder once links are resolved.
bool is_ours(const Env& env, const fs::path& path);

// The text of one hook's script for the given hooks folder.
std::string hook_script(std::string_view hook, const fs::path& hooks_dir);

// The shell functions of the check, logging to `log`.
std::string check_script(const fs::path& log);

// Writes all 25 scripts (mode 0700) into the folder, creating it; a folder that is a link is
// refused. Scripts written before a failure stay.
Result<void> write_hooks(const fs::path& hooks_dir);

// Never fails: what can't be read counts as off, empty or damaged.
Status status(const Env& env);

// Writes the scripts and points the global setting at them; refuses a global hooks folder
// that isn't ours, writing nothing.
Result<Status> turn_on(const Env& env);

// Removes the global setting when it is ours; the scripts stay.
Result<Status> turn_off(const Env& env);

// Rewrites the scripts when the guard is on and they differ from ours; true when it did.
Result<bool> repair_if_needed(const Env& env);

}  // namespace dustpail::guard
