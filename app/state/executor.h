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
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>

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

  // Runs the task on another thread as `post` does, but only once every task posted through
  // here before it has ended: such tasks run one at a time, in the order they came. The caller
  // never waits. False as for `post`; the tasks after it still get their turns.
  [[nodiscard]] bool post_in_order(std::function<void()> task);

  // Waits until no task is queued or running.
  void wait_idle();

  // Threads alive now (busy or idle).
  std::size_t threads() const;

 private:
  void worker();
  void wait_turn(std::uint64_t turn);
  void end_turn(std::uint64_t turn);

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

  // The turns of the tasks posted in order: the next one to hand out, the one running or due,
  // and later ones that ended before it came (dropped unrun).
  std::mutex turns_mutex_;
  std::condition_variable turn_changed_;
  std::uint64_t next_turn_ = 0;
  std::uint64_t turn_ = 0;
  std::set<std::uint64_t> ended_early_;
};

}  // namespace dustpail::app
