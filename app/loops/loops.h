// The background loops that need no window: the weekly digest loop and the update loop.
//
// Each pass is a function of the local time and the loop's state, so tests (and cmdhost's
// "pass" control) run one pass at a moment they choose. The threads only call the pass under
// the fault guard and sleep an hour between passes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/base/time.h"

namespace dustpail::app {

struct App;

namespace loops {

inline constexpr std::chrono::seconds kLoopSleep{3600};
inline constexpr std::int64_t kCheckEvery = 86'400;

// A moment as the loops see it: the local calendar day and time of day, and the Unix second.
struct LocalMoment {
  int year = 1970;
  unsigned month = 1, day = 1;
  unsigned weekday = 4;  // 0 = Sunday
  std::uint32_t second_of_day = 0;
  std::int64_t unix_seconds = 0;
};

LocalMoment local_moment(time::Timestamp t);
// "YYYY-MM-DDTHH:MM:SS" read as local time; nothing when it isn't such a moment.
std::optional<LocalMoment> parse_local(std::string_view text);

// "{year}-W{week}" of the ISO week of that day: 2026-W3, 2025-W1.
std::string week_key(int year, unsigned month, unsigned day);

// ---- Digest ----------------------------------------------------------------------------------

struct DigestLoop {
  std::string tried;  // the week key this process tried last
};

// The week key when a digest is due: a Monday from 09:00:00, the setting on, and the key
// neither in the marker (trimmed) nor tried by this process.
std::optional<std::string> digest_due(const LocalMoment& at, bool weekly_digest, std::string_view marker,
                                      const DigestLoop& loop);

// One pass: remembers the key before showing, writes the marker only after a shown digest.
void digest_pass(App& app, const LocalMoment& at, DigestLoop& loop);

// ---- Update ----------------------------------------------------------------------------------

struct UpdateLoop {
  std::int64_t last_check = 0;  // Unix seconds, 0 at start
};

// True when a full day has passed since the later of the marker's time and the remembered
// one, or when that time lies after now (the clock went back). Unreadable marker text is 0.
bool update_due(std::int64_t now, std::string_view marker, std::int64_t remembered);

// One pass: only with an updater section and the setting on; remembers and writes the time
// before the check; keeps and announces a newer release, with one notification per version.
void update_pass(App& app, const LocalMoment& at, UpdateLoop& loop);

// ---- Threads ---------------------------------------------------------------------------------

// Runs `pass` and drops any fault it raises.
template <class F>
void guarded(F&& pass) {
  try {
    pass();
  } catch (...) {
  }
}

// The loop threads of the running program: the digest loop always, the update loop only with an
// updater section. They stop and are joined when this goes.
class Threads {
 public:
  explicit Threads(App& app);
  ~Threads();
  Threads(const Threads&) = delete;
  Threads& operator=(const Threads&) = delete;

 private:
  // Sleeps the loop's hour; false once stopping.
  bool sleep();

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace loops
}  // namespace dustpail::app
