// The process-wide settings the program owns. Its `main` (the desktop app's, dpcore's, a test
// or benchmark runner's) calls `start_up` once, first, before it starts any thread or child.
#pragma once

namespace dustpail {

// Ignores SIGPIPE, so that writing to a pipe or socket whose reader is gone fails with EPIPE
// instead of ending the process (children still start with the default disposition), and
// makes the shared worker pool (core/base/pool.h) with its process-wide thread limit, its
// workers at the background priority the process's environment asks for (`Env::background`).
void start_up();

}  // namespace dustpail
