// The scan: the report of the given folders, saved as the scan cache and printed.
#include "core/base/cache.h"
#include "core/base/settings.h"
#include "core/scan/scan.h"
#include "tools/dpcore/ops.h"

using dustpail::Result;
namespace model = dustpail::model;
namespace scan = dustpail::scan;
namespace state = dustpail::state;

DPCORE_OP("scan", "[--processes] ROOT...", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  scan::Options options;
  options.env = env;
  for (const auto& arg : a) {
    if (arg == "--processes") {
      options.processes = true;
    } else if (arg.starts_with("--")) {
      return dpcore::usage("scan");
    } else {
      options.roots.emplace_back(arg);
    }
  }
  // As the app does: excluded folders and cache measuring from the settings, the last report
  // as the size cache, the new one saved.
  const auto settings = state::load_settings(env);
  for (const auto& dir : settings.excluded) options.except.emplace_back(dir);
  options.global = settings.measure_caches;
  const auto previous = state::read_cache(env);
  if (previous) options.previous = &*previous;

  const auto report = scan::scan(options);
  state::save_cache(env, report);
  return model::report_text(report);
});
