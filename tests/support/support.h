// Fixture builders shared by the tests: temp folders, worlds around them, files, commands
// and git repositories. Every test builds its own world; nothing touches the real home.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/env.h"

namespace dustpail::testing {

namespace fs = std::filesystem;

// A fresh folder under the system temp folder, removed (links not followed) on destruction.
class TempDir {
 public:
  TempDir();
  // A fresh folder under `parent` instead.
  explicit TempDir(const fs::path& parent);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& rel) const { return path_ / rel; }

 private:
  fs::path path_;
};

// A TempDir that is the home folder of its own Env, whose state folder is HOME/.dustpail.
// Tests change the Env's fields to build the situation they need; nothing reaches the
// process environment.
class World {
 public:
  World();
  const fs::path& home() const { return dir_.path(); }
  fs::path state() const { return dir_.path() / ".dustpail"; }
  Env& env() { return env_; }
  const Env& env() const { return env_; }
  // HOME and DUSTPAIL_STATE naming this world, for a child program (dpcore) that builds its
  // own Env from its environment.
  std::vector<std::pair<std::string, std::string>> child_env() const;

 private:
  TempDir dir_;
  Env env_;
};

// A world around a home folder that doesn't exist: system folders only, no state folder's
// content, the real clock. For tests that need an Env but no home of their own.
const Env& plain_env();

// A copy of `env` whose clock stands still at the given Unix second.
Env at_time(Env env, std::int64_t unix_seconds);

// Writes a file, creating parent folders.
void write_file(const fs::path& path, const std::string& content, unsigned mode = 0644);
std::string read_file(const fs::path& path);
// Appends text to a file, creating it (and its parent folders) when missing.
void append_file(const fs::path& path, const std::string& content);

// The inode of a path (links not followed), 0 when it is missing; a changed inode shows that
// an atomic write replaced the file.
ino_t inode_of(const fs::path& path);

// The copies of a damaged state file kept beside it ("<name>.bad…"), by name.
std::vector<fs::path> bad_copies(const fs::path& file);

// The text of the one copy of a damaged state file; empty, with a failure, when there isn't
// exactly one.
std::string only_bad_copy(const fs::path& file);

// The permission bits of a path itself (links not followed); fails the test when it is missing.
unsigned mode_of(const fs::path& path);

// The names in a folder, sorted, so a test can see that nothing else was left there.
std::vector<std::string> names_in(const fs::path& dir);

// Sets a file's (or link's own) access and modification times to a Unix second.
void set_mtime(const fs::path& path, std::int64_t unix_seconds);

struct CommandResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// This program's environment with `set` added (replacing the same names) and the names in
// `drop` left out, as "NAME=value" entries for a child the test starts itself: the test's own
// environment stays as it is.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& set,
                                           const std::vector<std::string>& drop = {});

// The entries as the null-ended array execve and posix_spawn take; valid while `entries` lives
// unchanged.
std::vector<char*> envp_of(std::vector<std::string>& entries);

// Runs a program (no shell) with extra environment entries; fails the test when it cannot start.
CommandResult run_command(const std::vector<std::string>& argv, const std::optional<fs::path>& cwd = std::nullopt,
                          const std::vector<std::pair<std::string, std::string>>& env = {});

// The same, leaving out the inherited variables for which `drop` says yes (the entries of
// `env` are still added).
CommandResult run_command_without(const std::vector<std::string>& argv,
                                  const std::function<bool(std::string_view name)>& drop,
                                  const std::optional<fs::path>& cwd = std::nullopt,
                                  const std::vector<std::pair<std::string, std::string>>& env = {});

// Runs `sh -c script` in a folder; ASSERT-style failure when the exit code is not 0.
std::string sh(const std::string& script, const std::optional<fs::path>& cwd = std::nullopt);

// A git repository with a fixed identity and dates; commits at given Unix times.
class GitRepo {
 public:
  explicit GitRepo(fs::path dir, const std::string& branch = "main");
  // An existing repository or linked worktree, not initialised again.
  static GitRepo existing(fs::path dir);
  const fs::path& path() const { return dir_; }
  std::string git(const std::vector<std::string>& args) const;  // output; fails the test on error
  // Writes the files, stages everything and commits with both dates set to `when`.
  std::string commit(const std::string& message, std::int64_t when,
                     const std::map<std::string, std::string>& files = {});
  // Appends text to the repository's own .git/config.
  void configure(const std::string& text) const;

 private:
  struct Existing {};
  GitRepo(fs::path dir, Existing) : dir_(std::move(dir)) {}
  fs::path dir_;
};

// A git program for tests: a shell script at `path` that notes the folder of every run (the
// value after "-C") as a line of `log`, runs the shell text `before` (where $dir holds that
// folder) and then hands the same arguments to /usr/bin/git.
void write_git_wrapper(const fs::path& path, const fs::path& log, const std::string& before = "");

// How many runs `log` noted per folder.
std::map<std::string, int> git_runs(const fs::path& log);

// Environment entries that give git a fixed identity and no user or system config.
std::vector<std::pair<std::string, std::string>> git_env(std::optional<std::int64_t> when = std::nullopt);

// The error sentence of a result, or "" when it holds a value.
template <class T, class E>
std::string error_of(const std::expected<T, E>& r) {
  if (r) return std::string();
  if constexpr (requires { r.error().text; }) {
    return r.error().text;  // a refusal or a job error: its sentence
  } else {
    return std::string(r.error());
  }
}

// Unix seconds of now.
std::int64_t now_seconds();

// Waits until the file system holding `folder` gives a file written there a time at least
// `seconds` later than one written when the call began (it writes a probe file there and reads
// its time back), so that whatever was changed before the call is that much older by the file
// system's own clock. Fails the test, naming the times it saw, when a minute isn't enough.
void wait_for_file_clock(const fs::path& folder, std::int64_t seconds = 3);

// True once the process has ended (gone, or a zombie nobody reaped yet). Waits for a kill
// that was already sent to land, at most about ten seconds.
bool ended(pid_t pid);

// True when the process runs as root (some permission tests need another user then).
bool is_root();

// The id of a process that has ended: a child of this program, started and waited for.
std::uint32_t gone_pid();

// Runs `body` in a forked child with a mount namespace of its own (mount propagation to the
// rest of the system off), so mounts it makes vanish with it. The child's exit code is the
// body's answer (0 for success; the body prints what went wrong to standard error); nothing
// when this system doesn't allow such a namespace (the caller skips then).
std::optional<int> in_own_mounts(const std::function<int()>& body);

// While it lives, no file of this process (or of the children it starts) may grow past
// `bytes`: a write beyond fails with EFBIG, as on a full disk, instead of raising SIGXFSZ.
// `set` moves the limit; destruction lifts it and restores SIGXFSZ.
class FileSizeLimit {
 public:
  FileSizeLimit();
  explicit FileSizeLimit(std::uint64_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  void set(std::uint64_t bytes);

 private:
  std::uint64_t old_soft_ = 0;
  void (*old_handler_)(int) = nullptr;
};

}  // namespace dustpail::testing
