// Prints the nice value of the thread that calls into the worker pool ("caller N") and of each
// worker thread that ran one of its jobs ("worker N"), as the program's own start-up placed
// them. The pool's test runs it with the environments it compares, so the test program's own
// threads keep their priority.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

#include "core/base/pool.h"
#include "core/base/startup.h"

namespace {

int own_nice() {
  errno = 0;
  return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
}

}  // namespace

int main() {
  dustpail::start_up();
  const int caller = own_nice();
  const auto caller_id = std::this_thread::get_id();
  std::mutex m;
  std::set<int> workers;
  dustpail::pool::scope([&](tbb::task_group& g) {
    for (int i = 0; i < 64; ++i) {
      g.run([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (std::this_thread::get_id() == caller_id) return;
        const int n = own_nice();
        std::lock_guard<std::mutex> l(m);
        workers.insert(n);
      });
    }
  });
  std::printf("caller %d\n", own_nice() == caller ? caller : -100);
  for (const int n : workers) std::printf("worker %d\n", n);
  return 0;
}
