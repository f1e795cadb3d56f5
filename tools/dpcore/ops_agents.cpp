// Operations over the agents' housekeeping: data folders and Trash moves, the agents report,
// and instruction files.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/agents/agents.h"
#include "core/agents/instructions.h"
#include "core/base/cache.h"
#include "core/base/env.h"
#include "core/base/json.h"
#include "core/base/text.h"
#include "core/scan/scan.h"
#include "tools/dpcore/ops.h"

using dustpail::Result;
using nlohmann::ordered_json;
namespace agents = dustpail::agents;
namespace instructions = dustpail::instructions;
namespace json = dustpail::json;
namespace fs = std::filesystem;

namespace {

// Reads back the list that agents-trash-plan prints under "plan", such as [["/tmp/a", 10]]. One
// malformed entry refuses the whole text, so a half-read plan never reaches move_all. An empty
// list is a valid, empty plan.
Result<agents::Plan> plan_from_text(const std::string& text) {
  const auto parsed = json::parse(text);
  if (!parsed || !parsed->is_array()) return dustpail::fail("The plan must be a JSON list of [path, size] pairs.");
  agents::Plan plan;
  for (const auto& entry : *parsed) {
    // The order of these tests matters: the length must be known before entry[0] is touched, since
    // indexing a const JSON array past its end is undefined.
    if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string()) {
      return dustpail::fail("The plan must be a JSON list of [path, size] pairs.");
    }
    // A size that can't be read as an unsigned 64-bit integer refuses the plan too.
    const auto size = json::read_integer<std::uint64_t>(entry[1]);
    if (!size) return dustpail::fail("The plan must be a JSON list of [path, size] pairs.");
    plan.emplace_back(fs::path(entry[0].get<std::string>()), *size);
  }
  return plan;
}

}  // namespace

DPCORE_OP("agents-data", "", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  if (!a.empty()) return dpcore::usage("agents-data");
  ordered_json items = ordered_json::array();
  for (const auto& item : agents::data(env)) items.push_back(agents::to_json(item));
  return dpcore::json_text(items);
});

// Works without a saved scan as well: the project list is then empty and the process lookup gets a
// null report.
DPCORE_OP("agents-report", "", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  if (!a.empty()) return dpcore::usage("agents-report");
  const auto cached = dustpail::state::read_cache(env);
  std::vector<agents::ProjectEntry> entries;
  if (cached) {
    for (const auto& p : cached->projects) {
      // Linked worktrees are left out, so they get no entry of their own in the report.
      if (p.flags.linked_worktree) continue;
      // Every state other than Dead counts as active here.
      entries.push_back({.name = p.name, .path = p.path, .active = p.state != dustpail::model::State::Dead});
    }
  }
  // The pointer refers to the local cached report, which stays in place until the operation
  // returns.
  const auto processes = dustpail::scan::running(env, cached ? &*cached : nullptr);
  const auto report = agents::report_with(env, entries, processes, agents::data(env));
  return dpcore::json_text(agents::to_json(report));
});

// Shows what would be moved without calling move_all. "bytes" is the sum of the sizes in the rows,
// so rows of 10 and 32 give a count of 2 and 42 bytes.
DPCORE_OP("agents-trash-plan", "ID...", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  const auto plan = agents::trash_plan(env, a);
  ordered_json rows = ordered_json::array();
  std::uint64_t bytes = 0;
  for (const auto& [path, size] : plan) {
    rows.push_back(ordered_json::array({dustpail::text::path_text(path), size}));
    bytes += size;
  }
  return dpcore::json_text(ordered_json{{"plan", rows}, {"count", plan.size()}, {"bytes", bytes}});
});

// The plan is one argument, so a shell must quote the JSON. Paths and sizes are taken from that
// text and not planned afresh. The status is 0 whatever the counts say, so a caller has to read
// "left" to learn whether anything stayed behind.
DPCORE_OP("agents-trash-run", "PLAN", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  if (a.size() != 1) return dpcore::usage("agents-trash-run");
  const auto plan = plan_from_text(a[0]);
  if (!plan) return dustpail::fail(plan.error());
  const auto moved = agents::move_all(env, *plan);
  return dpcore::json_text(ordered_json{{"moved", moved.moved}, {"bytes", moved.bytes}, {"left", moved.left}});
});

DPCORE_OP("instructions-has", "DIR", [](const dustpail::Env&, const dpcore::Args& a) -> Result<std::string> {
  if (a.size() != 1) return dpcore::usage("instructions-has");
  return dpcore::json_text(instructions::has_instructions(a[0]));
});

// Everything after the second argument is the stack. With exactly two arguments the range is
// empty, and the length check keeps begin() + 2 valid. The draft is printed as a JSON string;
// nothing is written to DIR here.
DPCORE_OP("instructions-draft", "DIR NAME [STACK...]",
          [](const dustpail::Env&, const dpcore::Args& a) -> Result<std::string> {
            if (a.size() < 2) return dpcore::usage("instructions-draft");
            const std::vector<std::string> stack(a.begin() + 2, a.end());
            return dpcore::json_text(instructions::draft(a[0], a[1], stack));
          });
