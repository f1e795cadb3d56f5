#include "core/base/time.h"

#include <cstdint>
#include <ctime>

#include <fmt/format.h>

namespace dustpail::time {

using namespace std::chrono;

Timestamp now() { return time_point_cast<nanoseconds>(system_clock::now()); }

Timestamp from_unix(std::int64_t seconds, std::uint32_t nanos) {
  return Timestamp{nanoseconds{seconds * 1'000'000'000LL + static_cast<std::int64_t>(nanos)}};
}

std::optional<Timestamp> from_unix_checked(std::int64_t seconds) {
  constexpr std::int64_t kYear1 = -62'135'596'800;       // 0001-01-01T00:00:00Z
  constexpr std::int64_t kYear10000 = 253'402'300'800;   // 10000-01-01T00:00:00Z
  constexpr std::int64_t kMax = INT64_MAX / 1'000'000'000LL - 1;
  if (seconds < kYear1 || seconds >= kYear10000 || seconds > kMax || seconds < -kMax) return std::nullopt;
  return from_unix(seconds);
}

std::int64_t unix_seconds(Timestamp t) { return floor<seconds>(t).time_since_epoch().count(); }

namespace {

// Date, time and fraction of a moment as read on a clock `offset_seconds` ahead of UTC (whole
// minutes of it: RFC 3339 offsets have no seconds), then the offset itself ("Z" for zero).
std::string rfc3339_at(Timestamp t, long offset_seconds) {
  const long minutes_east = offset_seconds / 60;
  const auto shifted = t + minutes{minutes_east};
  const auto day = floor<days>(shifted);
  const year_month_day ymd{day};
  const hh_mm_ss hms{floor<nanoseconds>(shifted - day)};
  const auto ns = static_cast<std::uint64_t>(hms.subseconds().count());
  std::string frac;
  if (ns != 0) {
    if (ns % 1'000'000 == 0) frac = fmt::format(".{:03}", ns / 1'000'000);
    else if (ns % 1'000 == 0) frac = fmt::format(".{:06}", ns / 1'000);
    else frac = fmt::format(".{:09}", ns);
  }
  std::string zone = "Z";
  if (minutes_east != 0) {
    const long magnitude = minutes_east < 0 ? -minutes_east : minutes_east;
    zone = fmt::format("{}{:02}:{:02}", minutes_east < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  }
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count(), frac, zone);
}

}  // namespace

std::string rfc3339(Timestamp t) { return rfc3339_at(t, 0); }

std::string rfc3339_local(Timestamp t) { return rfc3339_at(t, local(t).utc_offset_seconds); }

std::string rfc3339_offset(Timestamp t) {
  std::string out = rfc3339(t);
  out.pop_back();  // the "Z"
  return out + "+00:00";
}

namespace {

bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

}  // namespace

std::optional<Timestamp> parse_rfc3339(std::string_view s) {
  int y, mo, d, h, mi, sec;
  if (!digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d))
    return std::nullopt;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  if (!digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, sec))
    return std::nullopt;
  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t count = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (count < 9) nanos = nanos * 10 + (s[pos] - '0');
      ++count;
      ++pos;
    }
    if (count == 0) return std::nullopt;
    for (std::size_t k = count; k < 9; ++k) nanos *= 10;
  }
  if (pos >= s.size()) return std::nullopt;
  long offset = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    const int sign = s[pos] == '-' ? -1 : 1;
    int oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om))
      return std::nullopt;
    if (oh > 23 || om > 59) return std::nullopt;
    offset = sign * (oh * 3600L + om * 60L);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  if (sec == 60) sec = 59, nanos += 1'000'000'000;  // a leap second folds into the next moment
  const auto base = sys_days{ymd} + hours{h} + minutes{mi} + seconds{sec} - seconds{offset};
  // A Timestamp holds about 1678 to 2262; a moment outside that does not fit.
  constexpr auto kLimit = duration_cast<seconds>(nanoseconds::max()) - seconds{2};
  if (base.time_since_epoch() > kLimit || base.time_since_epoch() < -kLimit) return std::nullopt;
  return Timestamp{time_point_cast<nanoseconds>(base) + nanoseconds{nanos}};
}

LocalDate local(Timestamp t) {
  const std::time_t secs = static_cast<std::time_t>(unix_seconds(t));
  std::tm tm{};
  localtime_r(&secs, &tm);
  LocalDate out;
  out.year = tm.tm_year + 1900;
  out.month = static_cast<unsigned>(tm.tm_mon + 1);
  out.day = static_cast<unsigned>(tm.tm_mday);
  out.weekday = static_cast<unsigned>(tm.tm_wday);
  out.hour = static_cast<unsigned>(tm.tm_hour);
  out.minute = static_cast<unsigned>(tm.tm_min);
  out.utc_offset_seconds = tm.tm_gmtoff;
  return out;
}

std::string local_day(Timestamp t) {
  const LocalDate d = local(t);
  return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
}

IsoWeek iso_week(int y, unsigned m, unsigned d) {
  const sys_days date{year{y} / month{m} / day{d}};
  // ISO weekday: Monday = 1 .. Sunday = 7. The week belongs to the year of its Thursday.
  const unsigned iso_wd = weekday{date}.iso_encoding();
  const sys_days thursday = date + days{4 - static_cast<int>(iso_wd)};
  const year_month_day ty{thursday};
  const sys_days jan1{ty.year() / January / 1};
  const auto ordinal = (thursday - jan1).count();
  return IsoWeek{static_cast<int>(ty.year()), static_cast<unsigned>(ordinal / 7 + 1)};
}

IsoWeek iso_week(Timestamp t) {
  const LocalDate d = local(t);
  return iso_week(d.year, d.month, d.day);
}

std::string_view weekday_name(unsigned wd) {
  static constexpr std::string_view names[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                               "Thursday", "Friday", "Saturday"};
  return names[wd % 7];
}

std::string local_format(Timestamp t, const char* format) {
  const std::time_t secs = static_cast<std::time_t>(unix_seconds(t));
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[256];
  const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

std::optional<std::string> utc_format(std::int64_t unix_seconds, const char* format) {
  const std::time_t secs = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  if (!gmtime_r(&secs, &tm)) return std::nullopt;
  char buf[256];
  const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

}  // namespace dustpail::time
