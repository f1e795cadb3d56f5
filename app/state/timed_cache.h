// A value kept for a while: a slow reading (the AI week from the agents' logs, the size of the
// agents' data folders) is made once and answered again until it is `life` old on the command
// layer's clock (under `life` whole seconds: 599 still counts for 600).
//
// Safe for concurrent use. One lock guards the kept value and is held only to test, copy or
// replace it; a second one lets a single caller compute while the others wait. A caller that
// waited takes the value computed meanwhile instead of computing again, even when it asked
// for a fresh one: that value was made after it asked.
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
    std::uint64_t seen = 0;
    {
      std::lock_guard lock(kept_mutex_);
      if (!fresh && young()) return kept_->value;
      seen = generation_;
    }
    std::lock_guard computing(computing_mutex_);
    {
      std::lock_guard lock(kept_mutex_);
      if (kept_ && generation_ != seen) return kept_->value;
    }
    T value = compute();
    std::lock_guard lock(kept_mutex_);
    kept_ = Kept{clock_.now(), value};
    ++generation_;
    return value;
  }

  // Drops the kept value: the next `get` computes.
  void forget() {
    std::lock_guard lock(kept_mutex_);
    kept_.reset();
  }

 private:
  struct Kept {
    Clock::time_point at;
    T value;
  };
  bool young() const {
    return kept_ && std::chrono::duration_cast<std::chrono::seconds>(clock_.now() - kept_->at) < life_;
  }

  const Clock& clock_;
  const std::chrono::seconds life_;
  std::mutex kept_mutex_;
  std::mutex computing_mutex_;
  std::optional<Kept> kept_;
  // Grows with every computation, so a caller that waited can tell one was made meanwhile.
  std::uint64_t generation_ = 0;
};

}  // namespace dustpail::app
