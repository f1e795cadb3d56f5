// Reading an `AiWeek` back from its JSON form (as `to_json` writes it).
#include <chrono>

#include <fmt/format.h>

#include "core/activity/aiweek.h"
#include "core/base/text.h"

namespace dustpail::aiweek {

namespace {

using json::Json;

// Takes exactly ten characters with dashes at indexes 4 and 7, then leaves the calendar to `ok()`:
// "2026-02-30" has the right shape but names no real day and is refused, and "2026-6-14" fails
// earlier because it has nine characters.
Result<std::chrono::year_month_day> read_date(const Json& v) {
  auto t = json::read_text(v);
  if (!t) return fail(t.error());
  const std::string& s = *t;
  if (s.size() == 10 && s[4] == '-' && s[7] == '-') {
    const auto y = text::parse_u32(s.substr(0, 4));
    const auto m = text::parse_u32(s.substr(5, 2));
    const auto d = text::parse_u32(s.substr(8, 2));
    if (y && m && d) {
      // Four decimal characters give at most 9999, so the cast to int loses nothing and the value
      // stays inside the range of `std::chrono::year`.
      const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(*y)), std::chrono::month(*m),
                                             std::chrono::day(*d)};
      if (date.ok()) return date;
    }
  }
  return fail("Expected a date like 2026-06-14.");
}

// A tally is a two-element array such as ["Opus", 12], name first. The length is checked before
// `v[0]` and `v[1]` are touched, and a third element refuses the tally instead of being ignored.
Result<Tally> read_tally(const Json& v) {
  if (!v.is_array() || v.size() != 2) return fail("Expected a name and a number.");
  auto name = json::read_text(v[0]);
  if (!name) return fail(name.error());
  auto n = json::read_integer<std::uint32_t>(v[1]);
  if (!n) return fail(n.error());
  return Tally{std::move(*name), *n};
}

// `required` hands back a plain value even when a field is bad, so the failure shows only in
// `f.result()`. Until that check passes, `d` may be half filled and must not be returned.
Result<DayStat> read_day(const Json& v) {
  json::Fields f(v, "DayStat");
  DayStat d;
  d.date = f.required("date", read_date);
  d.label = f.required("label", json::read_text);
  d.minutes = f.required("minutes", json::read_integer<std::uint32_t>);
  d.prompts = f.required("prompts", json::read_integer<std::uint32_t>);
  if (auto r = f.result(); !r) return fail(r.error());
  return d;
}

Result<ProjectStat> read_project(const Json& v) {
  json::Fields f(v, "ProjectStat");
  ProjectStat p;
  p.name = f.required("name", json::read_text);
  p.minutes = f.required("minutes", json::read_integer<std::uint32_t>);
  p.prompts = f.required("prompts", json::read_integer<std::uint32_t>);
  if (auto r = f.result(); !r) return fail(r.error());
  return p;
}

Result<std::array<std::uint32_t, 24>> read_hours(const Json& v) {
  auto list = json::list_of(json::read_integer<std::uint32_t>)(v);
  if (!list) return fail(list.error());
  // The length must be settled before the copy: a longer list would write past the end of `out`,
  // and a shorter one would leave zeros that look like quiet hours.
  if (list->size() != 24) return fail("Expected 24 hours.");
  std::array<std::uint32_t, 24> out{};
  std::copy(list->begin(), list->end(), out.begin());
  return out;
}

}  // namespace

// A field added to `AiWeek` needs a line here under the key `to_json` writes, or it silently keeps
// its default after a round trip.
Result<AiWeek> week_from_json(const Json& v) {
  json::Fields f(v, "AiWeek");
  AiWeek w;
  w.start = f.required("start", read_date);
  w.end = f.required("end", read_date);
  w.active_minutes = f.required("active_minutes", json::read_integer<std::uint32_t>);
  w.agent_minutes = f.required("agent_minutes", json::read_integer<std::uint32_t>);
  w.prev_active_minutes = f.required("prev_active_minutes", json::read_integer<std::uint32_t>);
  w.days = f.required("days", json::list_of(read_day));
  w.hours = f.required("hours", read_hours);
  w.prompts = f.required("prompts", json::read_integer<std::uint32_t>);
  w.sessions = f.required("sessions", json::read_integer<std::uint32_t>);
  w.files_touched = f.required("files_touched", json::read_integer<std::uint32_t>);
  w.output_tokens = f.required("output_tokens", json::read_integer<std::uint64_t>);
  w.total_tokens = f.required("total_tokens", json::read_integer<std::uint64_t>);
  w.models = f.required("models", json::list_of(read_tally));
  w.tools = f.required("tools", json::list_of(read_tally));
  w.projects = f.required("projects", json::list_of(read_project));
  w.busiest_day = f.optional("busiest_day", read_tally);
  // A `uint8_t` can hold up to 255, so the range needs its own test: 23 passes, 24 is refused.
  // When the read itself failed, `h &&` skips the test and the reader's own error is returned.
  w.peak_hour = f.optional("peak_hour", [](const Json& x) -> Result<std::uint8_t> {
    auto h = json::read_integer<std::uint8_t>(x);
    if (h && *h > 23) return fail("Expected an hour from 0 to 23.");
    return h;
  });
  w.late_night_minutes = f.required("late_night_minutes", json::read_integer<std::uint32_t>);
  w.streak_days = f.required("streak_days", json::read_integer<std::uint32_t>);
  w.first_at = f.optional("first_at", json::read_time);
  w.last_at = f.optional("last_at", json::read_time);
  w.verdict = f.required("verdict", json::read_text);
  w.verdict_line = f.required("verdict_line", json::read_text);
  w.partial = f.required("partial", json::read_flag);
  w.elapsed_ms = f.required("elapsed_ms", json::read_integer<std::uint64_t>);
  if (auto r = f.result(); !r) return fail(r.error());
  return w;
}

}  // namespace dustpail::aiweek
