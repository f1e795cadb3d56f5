#include "app/state/kept_threads.h"

#include <system_error>
#include <utility>

namespace dustpail::app {

KeptThreads::~KeptThreads() {
  std::vector<Entry> threads;
  {
    std::lock_guard lock(mu_);
    threads.swap(threads_);
  }
  for (auto& e : threads) e.thread.join();
}

bool KeptThreads::start(std::function<void()> f) {
  std::vector<Entry> finished;
  bool started = false;
  {
    std::lock_guard lock(mu_);
    for (auto it = threads_.begin(); it != threads_.end();) {
      if (it->done->load()) {
        finished.push_back(std::move(*it));
        it = threads_.erase(it);
      } else {
        ++it;
      }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
      threads_.reserve(threads_.size() + 1);
      std::thread t([f = std::move(f), done] {
        struct Mark {
          std::atomic<bool>& flag;
          ~Mark() { flag.store(true); }
        } mark{*done};
        f();
      });
      threads_.push_back(Entry{std::move(t), std::move(done)});
      started = true;
    } catch (const std::system_error&) {
      // No thread: the task is dropped, as its result would have been.
    }
  }
  // Their tasks have returned; joining only waits for the threads to leave.
  for (auto& e : finished) e.thread.join();
  return started;
}

std::size_t KeptThreads::held() {
  std::lock_guard lock(mu_);
  return threads_.size();
}

}  // namespace dustpail::app
