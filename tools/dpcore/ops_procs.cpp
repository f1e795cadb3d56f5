// Operations over running development processes and code search, both against the last scan.
#include <algorithm>
#include <chrono>

#include "core/base/cache.h"
#include "core/base/json.h"
#include "core/base/model.h"
#include "core/scan/scan.h"
#include "core/scan/search.h"
#include "tools/dpcore/ops.h"

using dustpail::Result;
namespace model = dustpail::model;
namespace search = dustpail::search;

DPCORE_OP("processes", "", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  if (!a.empty()) return dpcore::usage("processes");
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  const auto report = dustpail::state::read_cache(env);
  for (const auto& p : dustpail::scan::running(env, report ? &*report : nullptr)) out.push_back(model::to_json(p));
  return dpcore::json_text(out);
});

// The repositories of the last scan that are not linked worktrees, most recently active first,
// at most 30 hits within 4 seconds.
DPCORE_OP("search", "QUERY", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  if (a.size() != 1) return dpcore::usage("search");
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  if (const auto report = dustpail::state::read_cache(env)) {
    std::vector<const model::Project*> projects;
    for (const auto& p : report->projects) {
      if (!p.flags.linked_worktree) projects.push_back(&p);
    }
    std::stable_sort(projects.begin(), projects.end(), [](const model::Project* x, const model::Project* y) {
      return x->last_activity_at > y->last_activity_at;
    });
    search::Projects pairs;
    for (const auto* p : projects) pairs.emplace_back(p->name, p->path);
    for (const auto& h : search::code(env, a[0], pairs, 30, std::chrono::seconds(4), {})) out.push_back(search::to_json(h));
  }
  return dpcore::json_text(out);
});
