// The cleaning guards: the tests a clean applies again to every project and folder at the
// moment of removal. Each guard lets the folder pass (nothing) or refuses it with one short
// lower-case reason that the journal and the interface show unchanged.
//
// In doubt a folder stays: a fact a guard cannot get (a git failure, an unreadable folder, no
// lsof answer) is a refusal, never an error. The walks keep an explicit stack, never follow a
// link and stop at the first refusal.
//
// All guards may run on any thread at once; only `OpenPaths` is shared, behind its own lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/cache.h"
#include "core/base/remove.h"
#include "core/base/result.h"
#include "core/clean/item.h"
#include "core/clean/rules.h"

namespace dustpail::clean {

namespace fs = std::filesystem;

// ---- Open files ---------------------------------------------------------------------------

// A file or folder that one of the user's processes holds open (its working folder included).
struct OpenPath {
  std::uint32_t pid = 0;
  std::string path;
};
using OpenPathList = std::vector<OpenPath>;

inline constexpr std::string_view kOpenPathsUnknown = "can't see which programs are running";

// The open paths of lsof's "-F pn" output: "p" lines set the process, "n" lines starting
// with "/" add a path (lsof's escapes undone).
OpenPathList parse_lsof(std::string_view output);

// The open paths of every process of the real user, from lsof (120 seconds at most), or
// `kOpenPathsUnknown` when lsof gave nothing.
Result<OpenPathList> user_open_paths(const Env& env);

// One run's shared view of the open paths: a list taken less than 2 seconds ago is reused,
// otherwise lsof runs again while the lock is held (others wait and then share the result).
// A failure is answered and not stored. Safe for concurrent use.
class OpenPaths {
 public:
  using List = std::shared_ptr<const OpenPathList>;
  using Lister = std::function<Result<OpenPathList>()>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit OpenPaths(const Env& env);
  // For tests: where the list comes from and what time it is.
  OpenPaths(Lister lister, Clock clock);

  Result<List> get();

 private:
  std::mutex lock_;
  Lister lister_;
  Clock clock_;
  std::optional<std::chrono::steady_clock::time_point> taken_;
  List list_;
};

// The process that holds open the folder or something inside it (first in list order).
std::optional<std::uint32_t> busy(std::string_view folder, const OpenPathList& open);

// "a program is using it (pid N)".
std::string busy_reason(std::uint32_t pid);

// ---- Place and content tests --------------------------------------------------------------

// True when the path or a folder above it belongs to a sync service (marker files, provider
// attributes or the service's folder name).
bool synced_folder(const fs::path& path);

// True for system folders, the volume roots, trash and cloud folders, and the home folder's
// own top folders; folders deeper inside the home folder are allowed.
bool forbidden_root(const Env& env, const fs::path& path);

// ---- Project, folder and worktree checks ----------------------------------------------------

// The project-level test, once per project with folders to delete, with the largest minimum
// idle days of its items.
// Idle days count to `env.now()`.
Refusal check_project(const Env& env, const fs::path& project, const OpenPathList& open,
                      const state::ProtectedSet& protected_set, std::int64_t min_idle_days);

// The folder test of an item to delete. On a pass, the identity of the folder it checked, so
// the removal can make sure it deletes that very folder.
std::expected<remove::Identity, std::string> check_item_seen(const Env& env, const Item& item);
Refusal check_item(const Env& env, const Item& item);

// The test of a linked worktree to remove; idle days count to `env.now()`.
Refusal check_worktree(const Env& env, const Item& item, const OpenPathList& open);

}  // namespace dustpail::clean
