// Running code under another local time zone without touching the test program's own
// environment: the code runs in a forked child that sets TZ for itself alone.
#pragma once

#include <functional>
#include <string>

namespace dustpail::testing {

// Runs `body` in a child process whose local time zone is `zone` (a TZ value such as
// "America/Havana") and gives back the text it returned. The body must not use the worker pool
// or any other thread. Fails the test when the child doesn't finish cleanly.
std::string in_zone(const std::string& zone, const std::function<std::string()>& body);

}  // namespace dustpail::testing
