// Short threads, one task each, that somebody waits for: a finished one is joined when the next
// one starts, and the rest when the set goes. Nothing here is detached.
//
// Safe for concurrent use. A task must end by itself (it is never asked to stop); whoever owns
// the set outlives what its tasks touch only through what they hold themselves.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace dustpail::app {

class KeptThreads {
 public:
  KeptThreads() = default;
  // Waits for every thread it started.
  ~KeptThreads();
  KeptThreads(const KeptThreads&) = delete;
  KeptThreads& operator=(const KeptThreads&) = delete;

  // Runs `f` on a thread of its own; false (and `f` dropped) when no thread could be started.
  bool start(std::function<void()> f);
  // How many threads it holds now, finished ones not yet joined included.
  std::size_t held();

 private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mu_;
  std::vector<Entry> threads_;
};

}  // namespace dustpail::app
