// The readings an Env keeps (core/base/env.h), made here, where their kinds are known: the
// cache of git's configuration listings and facts (core/scan/git_cache.h) and the folders found
// recently worked in (core/scan/running.h).
#pragma once

#include "core/base/env.h"

namespace dustpail::scan {

// A fresh, empty set, for the Env of a new world: the program's, a command-line tool's, a
// test's. The Env and its copies share it.
KeptReadings fresh_readings();

}  // namespace dustpail::scan
