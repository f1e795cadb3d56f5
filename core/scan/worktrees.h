// Linked worktrees of a repository and the commits that would be lost with one.
//
// Every git run goes through git::git. Plain functions without shared state; safe to call
// from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/env.h"

namespace dustpail::git {

// One linked worktree. `dirty` and `merged` are filled only for worktrees that are not gone.
struct Worktree {
  std::string path;                   // as git lists it
  std::optional<std::string> branch;  // without "refs/heads/"; none for a detached HEAD
  bool gone = false;                  // prunable, or its folder no longer exists
  bool dirty = false;                 // uncommitted or untracked changes (or unreadable)
  bool merged = false;                // branch merged into the default branch, and not it
};

// The repository's linked worktrees in git's order (the main working tree left out); empty
// when git fails. Worktrees are checked in parallel on the shared worker pool.
std::vector<Worktree> worktrees(const Env& env, const std::filesystem::path& repo);

// Commits of the worktree's HEAD history that no branch, tag or remote reaches and whose
// change the default branch doesn't hold, newest first; nothing when that can't be worked out.
std::optional<std::vector<std::string>> worktree_only_commits(const Env& env, const std::filesystem::path& repo,
                                                              const std::filesystem::path& worktree);

// Whether git would refuse to remove the worktree because it holds a submodule; nothing when
// that can't be read.
std::optional<bool> holds_submodule(const Env& env, const std::filesystem::path& worktree);

// Whether the branch's reflog holds a commit made on it (not only creation, resets, rebases).
bool branch_has_own_commits(const Env& env, const std::filesystem::path& repo, std::string_view branch);

}  // namespace dustpail::git
