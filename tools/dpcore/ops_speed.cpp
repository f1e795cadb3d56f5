// Operations over the speed report: memory, the whole report, the local model server's
// models, and backup exclusions. Right after the operation's name, "--tools DIR" makes DIR the
// only tool folder and the first system folder, and "--port N" sets the model server's port,
// where the operation takes them.
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/base/cache.h"
#include "core/base/env.h"
#include "core/clean/speed.h"
#include "tools/dpcore/ops.h"

using dustpail::Result;
using nlohmann::ordered_json;
namespace speed = dustpail::speed;

namespace {

// Both default to false, so an operation names only the flags it takes. One that isn't allowed is
// left among the arguments for the operation's own checks.
struct Flags {
  bool tools = false;
  bool port = false;
};

// The process's world with the allowed flags taken from the front of the arguments; the
// arguments left over stay in `a`.
Result<dustpail::Env> world(const dustpail::Env& base, dpcore::Args& a, Flags allowed, const std::string& op) {
  // Works on a copy, so the overrides hold for this one operation and the caller's environment
  // stays as it was.
  auto env = base;
  while (!a.empty()) {
    const bool tools = allowed.tools && a.front() == "--tools";
    const bool port = allowed.port && a.front() == "--port";
    // Stops at the first argument that isn't an allowed flag, so flags count only at the front.
    // For model-unload, "NAME --port 9" leaves three arguments and gives the usage error.
    if (!tools && !port) break;
    if (a.size() < 2) return dpcore::usage(op);
    if (tools) {
      // The tool folders are replaced, while the system folders keep their entries and get DIR in
      // front. Given twice, the last --tools is the only tool folder and comes first among the
      // system folders, ahead of the earlier one.
      env.tool_dirs = {a[1]};
      env.system_dirs.insert(env.system_dirs.begin(), a[1]);
    } else {
      const auto n = dpcore::number_arg(a[1]);
      if (!n) return dustpail::fail(n.error());
      // Checked before the cast to 16 bits, which would turn 65536 into 0 and 65537 into 1.
      if (*n == 0 || *n > 65535) return dustpail::fail(fmt::format("{} isn't a port number.", *n));
      env.model_port = static_cast<std::uint16_t>(*n);
    }
    // Drops the flag together with its value. This has to come last, as the value is read through
    // a[1] above.
    a.erase(a.begin(), a.begin() + 2);
  }
  return env;
}

ordered_json uses_json(const std::vector<speed::AppUse>& list) {
  ordered_json out = ordered_json::array();
  for (const auto& u : list) out.push_back(speed::to_json(u));
  return out;
}

// Gives the tm operations their output: the bare number as JSON, with no object around it.
std::string count_text(std::uint64_t n) { return dpcore::json_text(n); }

}  // namespace

DPCORE_OP("memory", "", [](const dustpail::Env&, const dpcore::Args& a) -> Result<std::string> {
  if (!a.empty()) return dpcore::usage("memory");
  return dpcore::json_text(speed::to_json(speed::memory()));
});

DPCORE_OP("speed", "[--tools DIR] [--port N]", [](const dustpail::Env& base, const dpcore::Args& args) -> Result<std::string> {
  // The arguments arrive as const, and world() removes the flags it reads, so each operation that
  // uses it hands over a copy.
  auto a = args;
  const auto env = world(base, a, {.tools = true, .port = true}, "speed");
  // Covers a bad port number as well as a flag without its value, since world() reports its usage
  // error through the same result.
  if (!env) return dustpail::fail(env.error());
  if (!a.empty()) return dpcore::usage("speed");
  const auto report = dustpail::state::read_cache(*env);
  // The cached report is optional: without one a null pointer is passed and the operation goes on.
  // tm-candidates, in contrast, fails without a saved report.
  return dpcore::json_text(speed::to_json(speed::speed(*env, report ? &*report : nullptr)));
});

DPCORE_OP("model-loaded", "[--port N]", [](const dustpail::Env& base, const dpcore::Args& args) -> Result<std::string> {
  auto a = args;
  // Only the port is allowed, so a leading --tools stays in the arguments and leads to the usage
  // error below.
  const auto env = world(base, a, {.port = true}, "model-loaded");
  if (!env) return dustpail::fail(env.error());
  if (!a.empty()) return dpcore::usage("model-loaded");
  return dpcore::json_text(uses_json(speed::ollama_loaded(*env)));
});

DPCORE_OP("model-unload", "[--port N] NAME", [](const dustpail::Env& base, const dpcore::Args& args) -> Result<std::string> {
  auto a = args;
  const auto env = world(base, a, {.port = true}, "model-unload");
  if (!env) return dustpail::fail(env.error());
  if (a.size() != 1) return dpcore::usage("model-unload");
  // The name is checked for presence only; whether a model of that name can be unloaded is for
  // ollama_unload to say, and its error is passed on.
  if (auto done = speed::ollama_unload(*env, a[0]); !done) return dustpail::fail(done.error());
  return std::string("true");
});

DPCORE_OP("tm-candidates", "[--tools DIR] [--query]", [](const dustpail::Env& base, const dpcore::Args& args) -> Result<std::string> {
  auto a = args;
  const auto env = world(base, a, {.tools = true}, "tm-candidates");
  if (!env) return dustpail::fail(env.error());
  // world() has already taken --tools, so --query must come after it and stand alone. Any other
  // leftover is a usage error.
  const bool query = a.size() == 1 && a[0] == "--query";
  if (!a.empty() && !query) return dpcore::usage("tm-candidates");
  const auto report = dustpail::state::saved_report(*env);
  if (!report) return dustpail::fail(report.error());
  return dpcore::json_text(uses_json(speed::tm_candidates(*env, *report, query)));
});

DPCORE_OP("tm-skip", "[--tools DIR] PATH...", [](const dustpail::Env& base, const dpcore::Args& args) -> Result<std::string> {
  auto a = args;
  const auto env = world(base, a, {.tools = true}, "tm-skip");
  if (!env) return dustpail::fail(env.error());
  if (a.empty()) return dpcore::usage("tm-skip");
  // Whatever remains after the flags is passed on as paths, in the order given and in one call,
  // with one count for all of them.
  const auto count = speed::tm_skip(*env, a);
  if (!count) return dustpail::fail(count.error());
  return count_text(*count);
});

DPCORE_OP("tm-unskip", "[--tools DIR]", [](const dustpail::Env& base, const dpcore::Args& args) -> Result<std::string> {
  auto a = args;
  const auto env = world(base, a, {.tools = true}, "tm-unskip");
  if (!env) return dustpail::fail(env.error());
  if (!a.empty()) return dpcore::usage("tm-unskip");
  const auto count = speed::tm_unskip(*env);
  if (!count) return dustpail::fail(count.error());
  return count_text(*count);
});
