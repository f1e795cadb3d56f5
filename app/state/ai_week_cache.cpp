/*
 * Serves the kept week under a brief lock; only callers that find it missing or too old queue up
 * to compute.
 */
#include "app/state/ai_week_cache.h"

namespace dustpail::app {

std::optional<aiweek::AiWeek> AiWeekCache::fresh() const {
  std::lock_guard lock(last_mutex_);
  if (!last_) return std::nullopt;
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(clock_.now() - last_->at);
  if (age >= kAiWeekLife) return std::nullopt;
  return last_->week;
}

aiweek::AiWeek AiWeekCache::get(const std::function<aiweek::AiWeek()>& compute) {
  if (auto kept = fresh()) return std::move(*kept);
  std::lock_guard computing(computing_mutex_);
  // Another caller may have computed while this one waited.
  if (auto kept = fresh()) return std::move(*kept);
  // `last_mutex_` is free meanwhile, so a slow compute blocks no `fresh`; if it throws, nothing is
  // stored.
  aiweek::AiWeek week = compute();
  std::lock_guard lock(last_mutex_);
  last_ = Kept{clock_.now(), week};
  return week;
}

}  // namespace dustpail::app
