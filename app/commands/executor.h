// The runner of asynchronous command bodies. Bodies are plain blocking calls and many of them
// wait minutes on a person (a confirmation, a file dialog), so the runner never makes a task
// wait for a free thread: an idle thread takes the task, or a new one is started. Threads
// that stay idle for a while end.
//
// Safe for concurrent use. The destructor waits for every task to finish.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace dustpail::app {

class Executor {
 public:
  explicit Executor(std::chrono::milliseconds idle_life = std::chrono::seconds(30)) : idle_life_(idle_life) {}
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;
  ~Executor();

  // Runs the task on another thread, detached from the caller; never waits for a thread.
  void post(std::function<void()> task);

  // Waits until no task is queued or running.
  void wait_idle();

  // Threads alive now (busy or idle).
  std::size_t threads() const;

 private:
  void worker();

  const std::chrono::milliseconds idle_life_;
  mutable std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::deque<std::function<void()>> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  std::size_t running_ = 0;
  bool stopping_ = false;
};

}  // namespace dustpail::app
