/*
 * Runs two background jobs, one that shows a digest at most once a week and one that looks for a
 * newer release about once a day. Threads gives each a thread that turns the clock into a
 * LocalMoment, hands it to a pass and sleeps. What was done last is kept twice: in marker files,
 * which outlive the process, and in the loop's own struct, which still holds when a marker can't
 * be written.
 */
#include "app/loops/loops.h"

#include <ctime>

#include "app/app.h"
#include "app/commands/digest.h"
#include "app/config.h"
#include "app/jobs/events.h"
#include "app/update/pending.h"
#include "app/update/updater.h"
#include "core/base/settings.h"
#include "core/base/state.h"
#include "core/base/text.h"

namespace dustpail::app::loops {
namespace {

constexpr std::uint32_t kDigestFrom = 9 * 3600;

// The trimmed text of a private marker file; empty when there is no state folder or the file
// is missing or unreadable.
std::string read_marker(const std::optional<std::filesystem::path>& path) {
  if (!path) return {};
  const auto text = state::read_private(*path);
  return text ? std::string(text::trim(*text)) : std::string();
}

void write_marker(const std::optional<std::filesystem::path>& path, std::string_view text) {
  if (path) (void)state::write_private(*path, text);  // a failed write is ignored
}

// An optional sign, then digits only; anything else counts as 0.
std::int64_t marker_seconds(std::string_view text) { return text::parse_i64(text).value_or(0); }

}  // namespace

LocalMoment local_moment(time::Timestamp t) {
  const auto d = time::local(t);
  const auto seconds = time::unix_seconds(t);
  const auto local_seconds = seconds + d.utc_offset_seconds;
  // The remainder of a negative number is negative in C++, hence the second step: Unix second 3600
  // at offset -18000 gives -14400, which becomes 72000, 20:00 of the day before.
  const auto in_day = ((local_seconds % 86'400) + 86'400) % 86'400;
  return LocalMoment{d.year, d.month, d.day, d.weekday, static_cast<std::uint32_t>(in_day), seconds};
}

std::optional<LocalMoment> parse_local(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  const auto year = text::parse_u32(text.substr(0, 4));
  const auto month = text::parse_u32(text.substr(5, 2));
  const auto day = text::parse_u32(text.substr(8, 2));
  const auto hour = text::parse_u32(text.substr(11, 2));
  const auto minute = text::parse_u32(text.substr(14, 2));
  const auto second = text::parse_u32(text.substr(17, 2));
  if (!year || !month || !day || !hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 59) {
    return std::nullopt;
  }
  const std::chrono::year_month_day ymd{std::chrono::year(static_cast<int>(*year)), std::chrono::month(*month),
                                        std::chrono::day(*day)};
  // Refuses days such as 2025-02-30, which mktime would turn into 2 March.
  if (!ymd.ok()) return std::nullopt;
  std::tm tm{};
  tm.tm_year = static_cast<int>(*year) - 1900;
  tm.tm_mon = static_cast<int>(*month) - 1;
  tm.tm_mday = static_cast<int>(*day);
  tm.tm_hour = static_cast<int>(*hour);
  tm.tm_min = static_cast<int>(*minute);
  tm.tm_sec = static_cast<int>(*second);
  tm.tm_isdst = -1;
  const std::time_t unix = std::mktime(&tm);
  if (unix == static_cast<std::time_t>(-1)) return std::nullopt;
  const std::chrono::weekday wd{std::chrono::sys_days(ymd)};
  return LocalMoment{static_cast<int>(*year), *month, *day, wd.c_encoding(), *hour * 3600 + *minute * 60 + *second,
                     static_cast<std::int64_t>(unix)};
}

std::string week_key(int year, unsigned month, unsigned day) {
  const auto w = time::iso_week(year, month, day);
  // The ISO year can differ from the calendar year: 2024-12-30 gives 2025-W1.
  return std::to_string(w.year) + "-W" + std::to_string(w.week);
}

std::optional<std::string> digest_due(const LocalMoment& at, bool weekly_digest, std::string_view marker,
                                      const DigestLoop& loop) {
  if (at.weekday != 1 || at.second_of_day < kDigestFrom || !weekly_digest) return std::nullopt;
  auto key = week_key(at.year, at.month, at.day);
  if (text::trim(marker) == key || loop.tried == key) return std::nullopt;
  return key;
}

void digest_pass(App& app, const LocalMoment& at, DigestLoop& loop) {
  // digest_due tests this again; asking first spares the other passes the reading of settings and
  // marker.
  if (at.weekday != 1 || at.second_of_day < kDigestFrom) return;
  const auto settings = state::load_settings(app.env);
  const auto marker = state::file(app.env, "digest-sent");
  const auto key = digest_due(at, settings.weekly_digest, read_marker(marker), loop);
  if (!key) return;
  // Set before showing, so a digest that fails or throws isn't tried again every hour, only after
  // a restart or in another week.
  loop.tried = *key;
  if (show_digest(app)) write_marker(marker, *key);
}

bool update_due(std::int64_t now, std::string_view marker, std::int64_t remembered) {
  auto last = std::max(remembered, marker_seconds(text::trim(marker)));
  // A time ahead of now would hold back checks until the clock caught up with it; 0 makes one due
  // at once.
  if (last > now) last = 0;
  // With the last check at 1000, 87399 is too early and 87400 is due.
  return now - last >= kCheckEvery;
}

void update_pass(App& app, const LocalMoment& at, UpdateLoop& loop) {
  if (!app.updater) return;
  if (!state::load_settings(app.env).update_check) return;
  const auto folder = state::secure_dir(app.env);
  if (!folder) return;
  const auto checked = std::optional(*folder / "update-checked");
  const auto now = at.unix_seconds;
  if (!update_due(now, read_marker(checked), loop.last_check)) return;
  // Noted before the check, so one that fails also waits a day.
  loop.last_check = now;
  write_marker(checked, std::to_string(now));
  const auto found = update::check(*app.updater, kVersion);
  if (!found || !*found) return;
  const auto pending = update::pending_from(**found);
  app.pending_update.put(pending);
  (void)app.services.windows.emit_all(events::kUpdateAvailable, to_json(pending));
  const auto notified = std::optional(*folder / "update-notified");
  // The marker holds the last version notified. It is written only after the notification went
  // out, so a refused one is tried again at the next check that finds the release.
  if (read_marker(notified) == pending.version) return;
  if (app.services.notifier.notify("DustPail " + pending.version + " is ready",
                                   "Open DustPail to see what's new and install it.")) {
    write_marker(notified, pending.version);
  }
}

Threads::Threads(App& app) {
  // The first pass runs at once, without a sleep before it. The threads hold a reference to app,
  // so app must outlive this object.
  threads_.emplace_back([this, &app] {
    DigestLoop loop;
    do guarded([&] { digest_pass(app, local_moment(app.env.now()), loop); });
    while (sleep());
  });
  if (app.updater) {
    threads_.emplace_back([this, &app] {
      UpdateLoop loop;
      do guarded([&] { update_pass(app, local_moment(app.env.now()), loop); });
      while (sleep());
    });
  }
}

Threads::~Threads() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock so that a thread about to wait can't miss the wake-up. The lock is let go
    // before the join, since sleep needs it to return.
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

bool Threads::sleep() {
  std::unique_lock lock(mutex_);
  // wait_for answers the predicate: false after the full hour, true once stopping_ is set, even if
  // that was before the wait.
  return !wake_.wait_for(lock, kLoopSleep, [this] { return stopping_; });
}

}  // namespace dustpail::app::loops
