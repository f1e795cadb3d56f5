// Time helpers: RFC 3339 text, local calendar days and ISO weeks.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dustpail::time {

// A UTC moment with nanosecond precision.
using Timestamp = std::chrono::sys_time<std::chrono::nanoseconds>;

Timestamp now();
Timestamp from_unix(std::int64_t seconds, std::uint32_t nanos = 0);
std::int64_t unix_seconds(Timestamp t);  // floor

// `from_unix` for seconds that a Timestamp can hold and that fall in the years 1 to 9999
// (the four-digit years of RFC 3339); nothing otherwise.
std::optional<Timestamp> from_unix_checked(std::int64_t seconds);

// "2026-12-14T08:17:14Z" / "...14.250Z": fraction of 3, 6 or 9 digits only when not zero.
std::string rfc3339(Timestamp t);

// The same moment in the machine's local time with its offset ("…+02:00", "…-03:30"), or "Z"
// when the offset is zero.
std::string rfc3339_local(Timestamp t);

// The same moment with the offset written "+00:00" instead of "Z" (the form some logs keep).
std::string rfc3339_offset(Timestamp t);

// Reads RFC 3339 with any offset ("Z", "z", "+02:00"); "T", "t" or a space between date and
// time; any number of fraction digits (beyond nine are dropped). Anything else, or a moment
// a Timestamp cannot hold (before 1678 or after 2262), gives nothing.
std::optional<Timestamp> parse_rfc3339(std::string_view text);

// A calendar day in the machine's local time zone.
struct LocalDate {
  int year = 1970;
  unsigned month = 1;    // 1..12
  unsigned day = 1;      // 1..31
  unsigned weekday = 4;  // 0 = Sunday .. 6 = Saturday
  unsigned hour = 0;
  unsigned minute = 0;
  long utc_offset_seconds = 0;
};
LocalDate local(Timestamp t);

// "YYYY-MM-DD" of the local day.
std::string local_day(Timestamp t);

struct IsoWeek {
  int year = 1970;
  unsigned week = 1;  // 1..53
};
IsoWeek iso_week(int year, unsigned month, unsigned day);
IsoWeek iso_week(Timestamp t);  // of the local day

// "Monday" … "Sunday"; index 0 = Sunday as in struct tm.
std::string_view weekday_name(unsigned weekday);

// strftime over the local time.
std::string local_format(Timestamp t, const char* format);

// strftime over the UTC time of a Unix second; nothing when the calendar can't hold it.
std::optional<std::string> utc_format(std::int64_t unix_seconds, const char* format);

}  // namespace dustpail::time
