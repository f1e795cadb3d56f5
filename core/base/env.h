// The outside world as core sees it: the home folder, the state folder, where tools live, the
// git program and its time limit, the model server's port, the environment variables core may
// read, a clock and the birth-time reader.
//
// Core never reads the process environment or the wall clock itself: every operation that
// needs one of these takes an `Env`. The program builds one at start-up with `from_process()`;
// tests build their own around a temp folder with `for_home()` and set the fields they need.
//
// An Env is a plain value. Reading it from many threads at once is safe; the clock and the
// birth-time reader it holds must be safe to call from any thread.
//
// Its kept readings (what git runs and the listing of the running processes may reuse) are
// made by the layer that knows them and handed in: every named way to make an Env asks for
// them, a world's Env gets a fresh set (`scan::fresh_readings()`, core/scan/kept.h), and one
// made without them says so (`KeptReadings::none()`).
//
// It also carries the stop token of the job it is handed to. A job thread copies the
// program's Env and sets `stop`; every operation given that Env then ends early once the token
// fires: programs it started (git, tools) are killed with their process groups, walks and runs
// stop between folders and items. What each operation leaves behind then is said in its header.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/priority.h"
#include "core/base/time.h"

namespace dustpail {

namespace git {
class Cache;
}
namespace processes {
struct ActivityCache;
}

namespace fs = std::filesystem;

// The readings an Env keeps for later operations given it or a copy of it (copies share them).
// Every world's Env (the program's, the command-line tools', a test's) is made with a fresh set
// of its own (`scan::fresh_readings()`), so they all keep them alike.
struct KeptReadings {
  KeptReadings(std::shared_ptr<git::Cache> git, std::shared_ptr<processes::ActivityCache> activity)
      : git(std::move(git)), activity(std::move(activity)) {}

  // None: every run lists the configuration again, a scan keeps nothing and every reading of
  // the running processes asks again.
  static KeptReadings none() { return {nullptr, nullptr}; }

  std::shared_ptr<git::Cache> git;
  std::shared_ptr<processes::ActivityCache> activity;
};

struct Env {
  // HOME; nothing when it is unset (an empty value is kept as an empty path).
  std::optional<fs::path> home;
  // DUSTPAIL_STATE verbatim, else HOME/.dustpail; nothing when neither is set.
  std::optional<fs::path> state_dir;
  // Where developer tools are looked for, in order.
  std::vector<fs::path> tool_dirs;
  // Where system tools are looked for, in order: /usr/bin, /bin, /usr/sbin, /sbin.
  std::vector<fs::path> system_dirs;
  // The git program every repository command runs.
  fs::path git = "/usr/bin/git";
  // The time limit of one git command (DUSTPAIL_GIT_TIMEOUT_SECS in production);
  // milliseconds::max() means none.
  std::chrono::milliseconds git_timeout{std::chrono::seconds(60)};
  // How long a change of a state file waits for its change lock while another thread or
  // process holds it (DUSTPAIL_LOCK_WAIT_SECS in production, so a test of that wait need not
  // last half a minute).
  std::chrono::milliseconds change_wait{std::chrono::seconds(30)};
  // The readings kept for later operations given this Env or a copy of it (`KeptReadings`);
  // none in an Env made field by field. The command layer keeps other readings of its own
  // (app/state/app_state.h).
  //
  // Configuration listings and git facts that later git runs may reuse while the files they
  // came from are unchanged (core/scan/git_cache.h); a re-scan reuses what didn't change.
  // Emptied by a caller: every run lists the configuration again and a scan keeps nothing.
  std::shared_ptr<git::Cache> git_cache;
  // The project folders found recently worked in, kept for a while (core/scan/running.h).
  // Emptied by a caller: every reading of the running processes asks again.
  std::shared_ptr<processes::ActivityCache> activity_cache;
  // The local model server's port on the loopback interface.
  std::uint16_t model_port = 11434;
  // The priority of background work: utility, unless DUSTPAIL_BACKGROUND_PRIORITY=normal.
  // The test suite asks for normal: at nice 10, on a machine busy with other work, a job gets a
  // few percent of a core and every wait of a test would measure the load.
  Background background = Background::utility;
  // The process environment's variables that core may consult (agents' log folders and the
  // like). Only `var()` reads it.
  using Vars = std::map<std::string, std::string, std::less<>>;
  Vars vars;
  // The wall clock; empty means the real one.
  std::function<time::Timestamp()> clock;
  // Creation time of a path in Unix seconds, links followed; empty means the real reader.
  std::function<std::optional<std::int64_t>(const fs::path&)> birth_time_reader;
  // The stop token of the job this Env serves; the default one never fires.
  std::stop_token stop;

  bool stopped() const { return stop.stop_requested(); }

  time::Timestamp now() const;
  std::optional<std::int64_t> birth_time(const fs::path& path) const;
  // The variable's value, or nothing when it is not set.
  std::optional<std::string> var(std::string_view name) const;
  // The state folder joined with a name, without checking the folder (see state::file for the
  // checked form).
  std::optional<fs::path> state_file(std::string_view name) const;

  // Everything from the running process: its environment, the real clock and file system.
  static Env from_process(KeptReadings kept);

  // What `from_process` derives from these variables instead of the process environment:
  // HOME, DUSTPAIL_STATE, the tool folders, DUSTPAIL_GIT_TIMEOUT_SECS (whole seconds, one
  // optional leading "+"; anything else keeps 60 seconds) and DUSTPAIL_BACKGROUND_PRIORITY.
  static Env from_vars(Vars vars, KeptReadings kept);

  // A world around one home folder: state folder HOME/.dustpail unless given, the tool folders
  // derived from that home as production derives them, system folders as production has them,
  // no variables, the real clock, background work at the caller's priority (what runs on it is
  // measured or waited for, not left to run beside the person's work). For tests and tools that
  // must not see the real home.
  static Env for_home(const fs::path& home, KeptReadings kept, std::optional<fs::path> state_dir = std::nullopt);
};

// The tool folders production derives from a home folder (Homebrew's, the user's own bin
// folders, the node version folders newest first, pnpm's home, Go's bin folder, pyenv's and
// asdf's shims, Go's own installation, snap's, /usr/bin, /bin).
std::vector<fs::path> tool_dirs_for(const std::optional<fs::path>& home);

// /usr/bin, /bin, /usr/sbin, /sbin.
std::vector<fs::path> default_system_dirs();

}  // namespace dustpail
