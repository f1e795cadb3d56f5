// The last week of AI activity, kept for 600 seconds of the command layer's clock so that the
// AI week screen, its layout list and every card of one share session read the logs once.
//
// Safe for concurrent use. One lock guards the kept value and is held only to test, copy or
// replace it; a second one lets a single caller compute while the others wait for its result.
#pragma once

#include <functional>
#include <mutex>
#include <optional>

#include "app/services/services.h"
#include "core/activity/aiweek.h"

namespace dustpail::app {

inline constexpr std::chrono::seconds kAiWeekLife{600};

class AiWeekCache {
 public:
  explicit AiWeekCache(const Clock& clock) : clock_(clock) {}
  AiWeekCache(const AiWeekCache&) = delete;
  AiWeekCache& operator=(const AiWeekCache&) = delete;

  // The kept week while it is under 600 whole seconds old (599 still counts), else the result
  // of `compute`, which is then kept with the moment it finished.
  aiweek::AiWeek get(const std::function<aiweek::AiWeek()>& compute);

 private:
  struct Kept {
    Clock::time_point at;
    aiweek::AiWeek week;
  };
  std::optional<aiweek::AiWeek> fresh() const;

  const Clock& clock_;
  mutable std::mutex last_mutex_;
  std::mutex computing_mutex_;
  std::optional<Kept> last_;
};

}  // namespace dustpail::app
