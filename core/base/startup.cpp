/*
 * Ignores SIGPIPE before making the pool, so that disposition already holds for its workers.
 */
#include "core/base/startup.h"

#include <csignal>

#include "core/base/env.h"
#include "core/base/pool.h"

namespace dustpail {

void start_up() {
  std::signal(SIGPIPE, SIG_IGN);
  pool::make(Env::from_process(KeptReadings::none()).background);
}

}  // namespace dustpail
