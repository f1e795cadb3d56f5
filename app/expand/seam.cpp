/*
 * Turns the expander's focused process id into an optional int, empty for zero, negative or
 * too-large ids.
 */
#include "app/expand/seam.h"

#include <limits>

namespace dustpail::expand {

std::optional<int> Seam::focused_pid() {
  const auto pid = expander_->focused_pid();
  if (pid <= 0 || pid > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(pid);
}

}  // namespace dustpail::expand
