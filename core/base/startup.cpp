#include "core/base/startup.h"

#include <csignal>

#include "core/base/pool.h"

namespace dustpail {

void start_up() {
  std::signal(SIGPIPE, SIG_IGN);
  (void)pool::arena();
}

}  // namespace dustpail
