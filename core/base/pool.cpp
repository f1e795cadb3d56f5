#include "core/base/pool.h"

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/task_scheduler_observer.h>

#include <algorithm>

#include "core/platform/platform.h"

namespace dustpail::pool {

namespace {

// Lowers every worker thread that enters the arena, once per thread. Threads that call into
// the arena from outside (a command's thread, the scan thread) keep their own priority.
class UtilityObserver final : public tbb::task_scheduler_observer {
 public:
  explicit UtilityObserver(tbb::task_arena& a) : tbb::task_scheduler_observer(a) { observe(true); }
  ~UtilityObserver() override { observe(false); }

  void on_scheduler_entry(bool is_worker) override {
    thread_local bool lowered = false;
    if (!is_worker || lowered) return;
    platform::set_utility_priority();
    lowered = true;
  }
};

struct Pool {
  std::size_t threads;
  // Lets the arena have as many threads as it asks for even where TBB's own default differs.
  tbb::global_control control;
  tbb::task_arena arena;
  UtilityObserver observer;

  explicit Pool(std::size_t n)
      : threads(n),
        control(tbb::global_control::max_allowed_parallelism, n),
        arena(static_cast<int>(n)),
        observer((arena.initialize(), arena)) {}
};

Pool& pool() {
  static Pool p(static_cast<std::size_t>(std::max(1, tbb::info::default_concurrency())));
  return p;
}

}  // namespace

tbb::task_arena& arena() { return pool().arena; }

std::size_t concurrency() { return pool().threads; }

}  // namespace dustpail::pool
