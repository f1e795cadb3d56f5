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
  // Starts a thread for the callable, detached (the real one: std::thread). Throws when no
  // thread can be started.
  using Launcher = std::function<void(std::function<void()>)>;

  explicit Executor(std::chrono::milliseconds idle_life = std::chrono::seconds(30), Launcher launcher = {});
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;
  ~Executor();

  // Runs the task on another thread, detached from the caller; never waits for a thread.
  // False when the task needed a new thread and none could be started: the task is dropped
  // unrun, and the executor is as it was.
  [[nodiscard]] bool post(std::function<void()> task);

  // Waits until no task is queued or running.
  void wait_idle();

  // Threads alive now (busy or idle).
  std::size_t threads() const;

 private:
  void worker();

  const std::chrono::milliseconds idle_life_;
  const Launcher launcher_;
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
