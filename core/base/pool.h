// The shared worker pool: one oneTBB arena for all data-parallel work of the program (scans,
// folder walks, cleaning runs). Its worker threads run at the background priority
// (`Env::background`: utility in production).
//
// Every wait that can happen inside a pool job goes through `wait`, which isolates it: while
// a thread waits for its own jobs it only picks up those jobs, never another project's walk,
// so a waiting job can't end up blocked under an unrelated one.
//
// Safe for concurrent use from any thread, pool workers included.
#pragma once

#include <cstddef>
#include <utility>

#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include "core/base/env.h"

namespace dustpail::pool {

// Makes the arena, its worker threads at the priority `background` asks for. The program's
// start-up does it (`start_up`, core/base/startup.h), which also sets TBB's process-wide thread
// limit; once the arena is made, later calls change nothing.
void make(Background background);

// The arena, with one slot per core this process may run on. A program that skipped `make`
// gets it on first use, its workers at utility priority.
tbb::task_arena& arena();

// How many threads (the caller included) work in the arena at most.
std::size_t concurrency();

// Runs `f` inside the arena and returns its result; the caller blocks until it is done.
// From a pool thread it simply runs `f`.
template <class F>
auto run(F&& f) {
  return arena().execute(std::forward<F>(f));
}

// Runs `body(group)` in the arena under isolation, then waits for every job spawned into the
// group (by `body` or by those jobs themselves). The waiting thread takes part in the work but
// only in jobs of this call.
template <class Body>
void scope(Body&& body) {
  run([&] {
    tbb::this_task_arena::isolate([&] {
      tbb::task_group group;
      body(group);
      group.wait();
    });
  });
}

}  // namespace dustpail::pool
