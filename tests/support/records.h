// Sample scan records for tests: a report that sets every field, optional ones included.
#pragma once

#include <string_view>

#include "core/base/model.h"

namespace dustpail::testing {

// A finding with every optional field set (negative `dir_mtime` included).
model::Finding full_finding();

// A process with every optional field set.
model::Process full_process();

// A report with two projects (one dead with a tombstone and weekly counts, one with every
// optional field absent), a twin group, a global finding and a process. Times carry
// millisecond, microsecond and nanosecond fractions.
model::ScanReport full_report();

// The report's project of that name; a failure of the test (and an empty project) when there
// is none.
const model::Project& named(const model::ScanReport& r, std::string_view name);

}  // namespace dustpail::testing
