// A value kept for a while: a slow reading (the AI week from the agents' logs, the size of the
// agents' data folders) is made once and answered again until it is `life` old on the command
// layer's clock (under `life` whole seconds: 599 still counts for 600).
// The command layer's state owns these (app/state/app_state.h); the readings core keeps across
// operations (git's configuration listings and facts, the folders found recently worked in)
// belong to the Env instead (core/base/env.h), and are never kept here as well.
//
// Safe for concurrent use. One lock guards the kept value and is held only to test, copy or
// replace it; a second one lets a single caller compute while the others wait. A caller that
// waited takes the value computed meanwhile instead of computing again: one that asked for a
// fresh value only when that computation started after it asked. A computation that was
// running when `forget` was called answers its own caller but is not kept, so nobody who asks
// after the forget gets it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "app/services/services.h"

namespace dustpail::app {

template <class T>
class TimedCache {
 public:
  TimedCache(const Clock& clock, std::chrono::seconds life) : clock_(clock), life_(life) {}
  TimedCache(const TimedCache&) = delete;
  TimedCache& operator=(const TimedCache&) = delete;

  // The kept value while it is young enough and `fresh` is false; else the result of
  // `compute`, which is then kept with the moment it finished.
  T get(const std::function<T()>& compute, bool fresh = false) {
    Asked asked;
    {
      std::lock_guard lock(kept_mutex_);
      const auto now = clock_.now();
      if (!fresh && young(now)) return kept_->value;
      asked = Asked{started_, stored_};
    }
    std::lock_guard computing(computing_mutex_);
    std::uint64_t started = 0;
    std::uint64_t forgets = 0;
    {
      std::lock_guard lock(kept_mutex_);
      if (kept_ && (fresh ? kept_->started > asked.started : stored_ > asked.stored)) return kept_->value;
      started = ++started_;
      forgets = forgets_;
    }
    T value = compute();
    std::lock_guard lock(kept_mutex_);
    if (forgets_ == forgets) {
      kept_ = Kept{clock_.now(), value, started};
      ++stored_;
    }
    return value;
  }

  // Drops the kept value: the next `get` computes, and a computation running now is not kept.
  void forget() {
    std::lock_guard lock(kept_mutex_);
    kept_.reset();
    ++forgets_;
  }

 private:
  struct Kept {
    Clock::time_point at;
    T value;
    std::uint64_t started;  // the computation's number, in the order they started
  };
  // What a caller saw when it asked: how many computations had started and been kept.
  struct Asked {
    std::uint64_t started = 0;
    std::uint64_t stored = 0;
  };
  bool young(Clock::time_point now) const {
    return kept_ && std::chrono::duration_cast<std::chrono::seconds>(now - kept_->at) < life_;
  }

  const Clock& clock_;
  const std::chrono::seconds life_;
  std::mutex kept_mutex_;
  std::mutex computing_mutex_;
  std::optional<Kept> kept_;
  // Computations started, values kept and forgets so far, so a caller that waited can tell
  // what was made after it asked, and a computation whether it was forgotten meanwhile.
  std::uint64_t started_ = 0;
  std::uint64_t stored_ = 0;
  std::uint64_t forgets_ = 0;
};

}  // namespace dustpail::app
