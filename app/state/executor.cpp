#include "app/state/executor.h"

#include <thread>

namespace dustpail::app {

Executor::Executor(std::chrono::milliseconds idle_life, Launcher launcher)
    : idle_life_(idle_life),
      launcher_(launcher ? std::move(launcher) : [](std::function<void()> f) { std::thread(std::move(f)).detach(); }) {}

Executor::~Executor() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  work_.notify_all();
  done_.wait(lock, [&] { return threads_ == 0; });
}

bool Executor::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(task));
  // Idle threads that were already woken for earlier tasks don't count as free.
  if (idle_ >= queue_.size()) {
    work_.notify_one();
    return true;
  }
  // Started under the lock, so that on failure the task is still the last one queued; the new
  // thread waits for the lock before it looks at the queue.
  ++threads_;
  try {
    launcher_([this] { worker(); });
  } catch (...) {
    --threads_;
    queue_.pop_back();
    return false;
  }
  return true;
}

void Executor::worker() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      ++idle_;
      const bool woke = work_.wait_for(lock, idle_life_, [&] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (!woke || queue_.empty()) break;
    }
    auto task = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    task();
    task = nullptr;
    lock.lock();
    --running_;
    done_.notify_all();
  }
  --threads_;
  done_.notify_all();
}

bool Executor::post_in_order(std::function<void()> task) {
  std::uint64_t mine = 0;
  {
    std::lock_guard lock(turns_mutex_);
    mine = next_turn_++;
  }
  const bool posted = post([this, mine, task = std::move(task)] {
    wait_turn(mine);
    // The next turn comes however this task ends.
    struct Ender {
      Executor& executor;
      std::uint64_t turn;
      ~Ender() { executor.end_turn(turn); }
    } ender{*this, mine};
    task();
  });
  if (!posted) end_turn(mine);
  return posted;
}

void Executor::wait_turn(std::uint64_t turn) {
  std::unique_lock lock(turns_mutex_);
  turn_changed_.wait(lock, [&] { return turn_ == turn; });
}

void Executor::end_turn(std::uint64_t turn) {
  std::lock_guard lock(turns_mutex_);
  if (turn != turn_) {
    ended_early_.insert(turn);
    return;
  }
  ++turn_;
  while (ended_early_.erase(turn_) != 0) ++turn_;
  turn_changed_.notify_all();
}

void Executor::wait_idle() {
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return queue_.empty() && running_ == 0; });
}

std::size_t Executor::threads() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

}  // namespace dustpail::app
