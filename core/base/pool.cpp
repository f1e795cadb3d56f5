#include "core/base/pool.h"

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/task_scheduler_observer.h>

#include <algorithm>
#include <atomic>

#include "core/platform/platform.h"

namespace dustpail::pool {

namespace {

// Puts every worker thread that enters the arena at the background priority, once per thread.
// Threads that call into the arena from outside (a command's thread, the scan thread) keep
// their own priority.
class BackgroundObserver final : public tbb::task_scheduler_observer {
 public:
  BackgroundObserver(tbb::task_arena& a, Background background)
      : tbb::task_scheduler_observer(a), background_(background) {
    observe(true);
  }
  ~BackgroundObserver() override { observe(false); }

  void on_scheduler_entry(bool is_worker) override {
    thread_local bool placed = false;
    if (!is_worker || placed) return;
    platform::set_background_priority(background_);
    placed = true;
  }

 private:
  const Background background_;
};

struct Pool {
  std::size_t threads;
  // Lets the arena have as many threads as it asks for even where TBB's own default differs.
  tbb::global_control control;
  tbb::task_arena arena;
  BackgroundObserver observer;

  Pool(std::size_t n, Background background)
      : threads(n),
        control(tbb::global_control::max_allowed_parallelism, n),
        arena(static_cast<int>(n)),
        observer((arena.initialize(), arena), background) {}
};

// The workers' priority for the pool when it is made; `make` sets it first.
std::atomic<Background> g_background{Background::utility};

Pool& pool() {
  static Pool p(static_cast<std::size_t>(std::max(1, tbb::info::default_concurrency())), g_background.load());
  return p;
}

}  // namespace

void make(Background background) {
  g_background.store(background);
  (void)pool();
}

tbb::task_arena& arena() { return pool().arena; }

std::size_t concurrency() { return pool().threads; }

}  // namespace dustpail::pool
