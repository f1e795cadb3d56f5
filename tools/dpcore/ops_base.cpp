// Operations over the state folder, tool runners and text helpers.
#include <chrono>
#include <thread>

#include "core/base/state.h"
#include "core/base/text.h"
#include "core/base/util.h"
#include "tools/dpcore/ops.h"

using dustpail::Result;
using nlohmann::ordered_json;
namespace state = dustpail::state;
namespace util = dustpail::util;
namespace text = dustpail::text;

// Prints the folder that secure_dir returns; its failure sentence is passed on unchanged.
DPCORE_OP("state-dir", "", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  if (!a.empty()) return dpcore::usage("state-dir");
  auto dir = state::secure_dir(env);
  if (!dir) return dustpail::fail(dir.error());
  return dpcore::json_text(ordered_json{{"dir", text::path_text(*dir)}});
});

// Keeps the state lock for a set time, so that another process can be watched while it meets a
// held lock. SECONDS is read first, so a bad number fails before the lock is touched.
DPCORE_OP("lock-hold", "SECONDS", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  if (a.size() != 1) return dpcore::usage("lock-hold");
  auto secs = dpcore::number_arg(a[0]);
  if (!secs) return dustpail::fail(secs.error());
  auto handle = state::lock(env);
  // This lock fails with a JobError, not a plain sentence, so job_error takes out its text.
  if (!handle) return dpcore::job_error(handle.error());
  // The local handle lives through the sleep and is destroyed on return. main prints only after
  // that, so the line of output marks the end of the hold, not its start.
  std::this_thread::sleep_for(std::chrono::seconds(*secs));
  return dpcore::json_text(ordered_json{{"held_seconds", *secs}});
});

// The same wait as lock-hold, but over lock_change for the named file. The lock's error is already
// a sentence here, so it needs no unwrapping.
DPCORE_OP("change-lock-hold", "FILE SECONDS", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  if (a.size() != 2) return dpcore::usage("change-lock-hold");
  auto secs = dpcore::number_arg(a[1]);
  if (!secs) return dustpail::fail(secs.error());
  auto held = state::lock_change(env, a[0]);
  if (!held) return dustpail::fail(held.error());
  std::this_thread::sleep_for(std::chrono::seconds(*secs));
  return dpcore::json_text(ordered_json{{"held_seconds", *secs}});
});

// number_arg refuses signs, decimal points and units, so "1.5" or "10MB" fails with a sentence
// before any formatting.
DPCORE_OP("human-bytes", "N", [](const dustpail::Env&, const dpcore::Args& a) -> Result<std::string> {
  if (a.size() != 1) return dpcore::usage("human-bytes");
  auto n = dpcore::number_arg(a[0]);
  if (!n) return dustpail::fail(n.error());
  return dpcore::json_text(util::human_bytes(*n));
});

DPCORE_OP("human-duration", "SECONDS", [](const dustpail::Env&, const dpcore::Args& a) -> Result<std::string> {
  if (a.size() != 1) return dpcore::usage("human-duration");
  auto n = dpcore::number_arg(a[0]);
  if (!n) return dustpail::fail(n.error());
  return dpcore::json_text(util::human_duration(*n));
});

// Lists the folders in the order the environment holds them, which is the list find-tool searches.
// Arguments are ignored rather than refused.
DPCORE_OP("tool-dirs", "", [](const dustpail::Env& env, const dpcore::Args&) -> Result<std::string> {
  ordered_json out = ordered_json::array();
  for (const auto& d : env.tool_dirs) out.push_back(text::path_text(d));
  return dpcore::json_text(out);
});

// Only the environment's tool folders are passed to the search. When nothing is found, the
// sentence from find_in becomes the operation's error.
DPCORE_OP("find-tool", "NAME", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  if (a.size() != 1) return dpcore::usage("find-tool");
  auto found = util::find_in(env.tool_dirs, a[0]);
  if (!found) return dustpail::fail(found.error());
  return dpcore::json_text(ordered_json{{"path", text::path_text(*found)}});
});

// Prints the path the check returned, not the argument as typed.
DPCORE_OP("trusted-bin", "PATH", [](const dustpail::Env&, const dpcore::Args& a) -> Result<std::string> {
  if (a.size() != 1) return dpcore::usage("trusted-bin");
  auto ok = util::trusted_bin(a[0]);
  if (!ok) return dustpail::fail(ok.error());
  return dpcore::json_text(ordered_json{{"path", text::path_text(*ok)}});
});

DPCORE_OP("tilde", "TEXT", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  if (a.size() != 1) return dpcore::usage("tilde");
  return dpcore::json_text(util::tilde(env, a[0]));
});

DPCORE_OP("id-for", "PATH", [](const dustpail::Env&, const dpcore::Args& a) -> Result<std::string> {
  if (a.size() != 1) return dpcore::usage("id-for");
  return dpcore::json_text(util::id_for(a[0]));
});

// The pair holds the total first and the free bytes second; swapping them would still compile, as
// both are plain numbers.
DPCORE_OP("disk-usage", "PATH", [](const dustpail::Env&, const dpcore::Args& a) -> Result<std::string> {
  if (a.size() != 1) return dpcore::usage("disk-usage");
  auto du = util::disk_usage(a[0]);
  if (!du) return dustpail::fail("Couldn't read that volume's capacity.");
  return dpcore::json_text(ordered_json{{"total_bytes", du->first}, {"free_bytes", du->second}});
});

// A run that yields no output value prints null and still ends with status 0, so a caller must
// look at the JSON and not at the exit status. Only a bad argument list or number gives status 1.
DPCORE_OP("run-limited", "SECONDS TOOL [ARG...]", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  if (a.size() < 2) return dpcore::usage("run-limited");
  auto secs = dpcore::number_arg(a[0]);
  if (!secs) return dustpail::fail(secs.error());
  // The tool's own arguments start at the third place; the length check above makes this range
  // valid, and it is empty when only SECONDS and TOOL are given.
  const std::vector<std::string> args(a.begin() + 2, a.end());
  auto out = util::run_limited_env(env, a[1], args, {}, std::chrono::seconds(*secs));
  return dpcore::json_text(out ? ordered_json(*out) : ordered_json(nullptr));
});
