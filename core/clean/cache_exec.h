// The one way cache clearing runs another maker's tool (package managers, xcrun, docker): by
// absolute path, without a shell, in an empty run folder of the program's own, with a cleared
// environment, a hard time limit, output kept up to a bound, and the tool's whole process
// group killed when it does not finish.
//
// Every call owns its child, its pipes and its run folder; calls may run on any threads at
// once.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/env.h"
#include "core/base/json.h"
#include "core/base/remove.h"
#include "core/base/result.h"

namespace dustpail::caches {

namespace fs = std::filesystem;

// What one run of a tool gave.
struct Ran {
  // Standard output followed directly by standard error, each invalid UTF-8 replaced; empty
  // after a time-out; the system's error text when the tool could not be started.
  std::string text;
  bool ok = false;         // it ended by itself with exit status 0 before the limit
  bool timed_out = false;  // the limit ran out and the tool was killed
};

// Keys text, ok, timed_out.
json::Json to_json(const Ran& ran);

// At most this many bytes of each stream are kept.
inline constexpr std::size_t kKeptOutput = 65'536;

// Runs `tool` (an absolute path) with `args` in `cwd`. The environment holds only
// `util::tool_environment`: HOME, USER, LOGNAME and TMPDIR of `env` (each when set), the
// variables that say where tools keep their files, PATH (the tool's own folder, then the tool
// folders of `env`), LANG and the variables that keep tools quiet. At the limit the group gets
// SIGTERM, 3 seconds to end, then SIGKILL; after the tool ended its pipes get 5 seconds before
// the group is killed. Never fails: everything is told by the Ran.
Ran exec(const Env& env, const fs::path& tool, const std::vector<std::string>& args,
         std::chrono::milliseconds limit, const fs::path& cwd);

// A temporary folder "run-{pid}-{nanoseconds}" in the state folder, made empty with mode 0700;
// what killed processes left in the state folder is swept first (`state::sweep_leftovers`).
// Dropping it removes the folder and its content through the remover, only while the path is
// still that very folder (a link or another folder in its place is left alone). Move-only.
class RunDir {
 public:
  // The state folder's sentence when there is none, or "can't make a run folder ({})".
  static Result<RunDir> make(const Env& env);

  RunDir(RunDir&& other) noexcept;
  RunDir& operator=(RunDir&& other) noexcept;
  RunDir(const RunDir&) = delete;
  RunDir& operator=(const RunDir&) = delete;
  ~RunDir();

  const fs::path& path() const { return path_; }

 private:
  RunDir(fs::path path, remove::Identity identity) : path_(std::move(path)), identity_(identity) {}
  void drop();

  fs::path path_;
  std::optional<remove::Identity> identity_;
};

}  // namespace dustpail::caches
