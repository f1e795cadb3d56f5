// The program's terminal words, handled before anything of the desktop starts (no display,
// no GTK, no single-instance check), so they work over SSH and after the app is gone:
//
//   dustpail guard off      turns the commit guard off ("Leak guard is off.")
//   dustpail guard status   prints the guard's status as JSON
#pragma once

#include <optional>

#include "core/base/env.h"

namespace dustpail::cli {

// The exit status when the arguments are terminal words (their output already written to
// standard output or error); nothing when they are for the desktop app.
std::optional<int> run(int argc, char** argv, const Env& env);

}  // namespace dustpail::cli
