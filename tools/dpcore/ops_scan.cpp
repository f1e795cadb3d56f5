// The scan: the report of the given folders, saved as the scan cache and printed.
#include "core/scan/scan.h"
#include "tools/dpcore/ops.h"

using dustpail::Result;
namespace model = dustpail::model;
namespace scan = dustpail::scan;

DPCORE_OP("scan", "[--processes] ROOT...", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  scan::Job job;
  job.roots.emplace();
  job.processes = false;
  for (const auto& arg : a) {
    if (arg == "--processes") {
      job.processes = true;
    } else if (arg.starts_with("--")) {
      return dpcore::usage("scan");
    } else {
      job.roots->emplace_back(arg);
    }
  }
  const auto report = scan::run_job(env, job, {});
  if (!report) return dpcore::job_error(report.error());
  return model::report_text(*report);
});
