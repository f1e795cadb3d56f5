#include "core/scan/kept.h"

#include <memory>

#include "core/scan/git_cache.h"
#include "core/scan/running.h"

namespace dustpail::scan {

KeptReadings fresh_readings() {
  return {std::make_shared<git::Cache>(), std::make_shared<processes::ActivityCache>()};
}

}  // namespace dustpail::scan
