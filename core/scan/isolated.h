// An isolated bare copy of one branch of a project's repository.
//
// The copy lives in its own working folder under a base folder the caller gives (the backup
// passes the state folder). Every git command for it runs with no global or system
// configuration, no hook templates, no system attributes and exactly one transport protocol,
// so nothing of the project's configuration, hooks, remotes or other branches plays a part.
// Discarding an Isolated removes its working folder.
//
// One Isolated is used by one thread at a time; separate copies may be used in parallel.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/env.h"
#include "core/base/result.h"
#include "core/scan/git.h"

namespace dustpail::git {

class Isolated {
 public:
  // Makes the working folder and clones `branch` of `repo` into it (bare, that branch only,
  // no tags). A failed copy leaves no working folder behind.
  static Result<Isolated> copy(const Env& env, const fs::path& repo, const std::string& branch, const fs::path& base);

  Isolated(Isolated&& other) noexcept;
  Isolated& operator=(Isolated&& other) noexcept;
  Isolated(const Isolated&) = delete;
  Isolated& operator=(const Isolated&) = delete;
  ~Isolated();

  // Pushes the branch to the same branch at `url` (https on GitHub only; anything else is
  // refused without running git), with `helper` as the only credential helper. The pushed
  // commit id.
  Result<std::string> push(std::string_view url, std::string_view helper) const;

  // Every file path touched by any commit of the branch, merge commits included.
  Result<std::vector<std::string>> names() const;
  // Paths whose content changes on the branch match the extended regular expression.
  Result<std::vector<std::string>> content_matches(std::string_view pattern) const;
  // "commit message {short id}" for each commit whose message matches, newest first.
  Result<std::vector<std::string>> message_matches(std::string_view pattern) const;

  // Pieces of a listing split at NUL and line feed, empty ones dropped, sorted, unique.
  static std::vector<std::string> files(std::string_view listing);

  const fs::path& work() const { return work_; }
  const fs::path& bare() const { return bare_; }
  const fs::path& templates() const { return templates_; }
  const std::string& branch() const { return branch_; }

 private:
  Isolated() = default;
  static Result<Output> run(const Env& env, const fs::path& templates, const fs::path& folder,
                            const std::vector<std::string>& settings, std::string_view protocols, const Args& args,
                            std::chrono::milliseconds limit);
  Result<Output> log(const Args& args) const;
  void discard() noexcept;

  Env env_;
  fs::path work_;
  fs::path bare_;
  fs::path templates_;
  std::string branch_;
};

}  // namespace dustpail::git
