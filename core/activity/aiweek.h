// A week of AI-agent activity, read from the session logs Claude Code and Codex keep.
//
// `week` finds the logs, reads them on the shared worker pool within a budget of 10 seconds
// (newest files first), pools what each file gave into sessions, turns the moments at which
// things happened into time by a fixed credit rule, and sums it all into one `AiWeek`: minutes
// per day and local hour, prompts, sessions, tokens, models, agents, projects, a streak and a
// verdict. It never fails: missing folders, unreadable files, bad lines and a spent budget only
// shrink what is counted.
//
// Two computations may run at once; they share nothing. Each blocks its caller while the pool
// reads, so call it off the interface thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/activity/log_file.h"
#include "core/base/env.h"
#include "core/base/json.h"
#include "core/base/result.h"
#include "core/base/time.h"

namespace dustpail::aiweek {

struct DayStat {
  std::chrono::year_month_day date;
  std::string label;  // "Mon" … "Sun"
  std::uint32_t minutes = 0;
  std::uint32_t prompts = 0;

  bool operator==(const DayStat&) const = default;
};

struct ProjectStat {
  std::string name;
  std::uint32_t minutes = 0;
  std::uint32_t prompts = 0;

  bool operator==(const ProjectStat&) const = default;
};

using Tally = std::pair<std::string, std::uint32_t>;

// The week of AI activity; its JSON keys follow the field order.
struct AiWeek {
  std::chrono::year_month_day start;  // today − 6
  std::chrono::year_month_day end;    // today
  std::uint32_t active_minutes = 0;   // overlapping sessions count once
  std::uint32_t agent_minutes = 0;    // summed per session
  std::uint32_t prev_active_minutes = 0;
  std::vector<DayStat> days;          // start … end
  std::array<std::uint32_t, 24> hours{};
  std::uint32_t prompts = 0;
  std::uint32_t sessions = 0;
  std::uint32_t files_touched = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t total_tokens = 0;
  std::vector<Tally> models;          // display name, replies
  std::vector<Tally> tools;           // agent display name, minutes
  std::vector<ProjectStat> projects;  // at most 8
  std::optional<Tally> busiest_day;   // day label, minutes
  std::optional<std::uint8_t> peak_hour;
  std::uint32_t late_night_minutes = 0;
  std::uint32_t streak_days = 0;
  std::optional<time::Timestamp> first_at;
  std::optional<time::Timestamp> last_at;
  std::string verdict;
  std::string verdict_line;
  bool partial = false;
  std::uint64_t elapsed_ms = 0;

  bool operator==(const AiWeek&) const = default;
};

// The record as JSON (dates as "YYYY-MM-DD", `first_at`/`last_at` in local time with offset).
json::Json to_json(const AiWeek& week);

// The record read back from that form; strict (a missing key, a key given twice or a wrong
// type refuses it), unknown keys skipped.
Result<AiWeek> week_from_json(const json::Json& v);

// A project the scan knows, by which working folders are named.
struct ProjectPath {
  std::string name;
  std::string path;
};

// How long the logs may be read.
inline constexpr std::chrono::milliseconds kBudget{10'000};

// The week up to `env.now()`, from the log folders the environment names: CLAUDE_CONFIG_DIR
// and HOME for Claude Code, CODEX_HOME (else HOME) for Codex.
AiWeek week(const Env& env, const std::vector<ProjectPath>& projects);

// The week up to `now` from the given log folders.
AiWeek week_within(const std::vector<fs::path>& claude_roots, const std::optional<fs::path>& codex_root,
                   const std::vector<ProjectPath>& projects, time::Timestamp now,
                   std::chrono::milliseconds budget = kBudget);

// The Claude Code roots and Codex root the environment names.
struct Roots {
  std::vector<fs::path> claude;
  std::optional<fs::path> codex;
};
Roots log_roots(const Env& env);

// A found log file.
struct LogFile {
  fs::path path;
  time::Timestamp mtime;
};

// Appends the ".jsonl" files under `folder` (links never followed, at most six folder levels
// deep) whose modification time is not before `cut`.
void jsonl_files(const fs::path& folder, Millis cut, std::vector<LogFile>& out, int depth = 0);

// The first instant whose local time is 00:00 on the date (01:00 when midnight is skipped;
// the earlier one when it repeats); 0 when neither exists.
Millis midnight(std::chrono::year_month_day date);

// The 61 day boundaries of the 60 days that end with `today`.
Bounds day_bounds(std::chrono::year_month_day today);

// The local calendar date of a moment.
std::chrono::year_month_day local_date(time::Timestamp t);

struct Interval {
  Millis start = 0;
  Millis end = 0;

  bool operator==(const Interval&) const = default;
};

// The credit of each of a session's sorted instants: the gap to the next one capped at five
// minutes, plus a minute for a lone instant (the next one more than five minutes away, the
// previous one five minutes or more back).
std::vector<Millis> credits(const std::vector<Millis>& sorted);

// Sorted, with overlapping and touching intervals joined.
std::vector<Interval> merge(std::vector<Interval> intervals);

// The display name of the project a working folder lies in (the deepest known project holding
// it), else the folder's own name, else "Unknown".
std::string project_of(const fs::path& folder, const std::vector<ProjectPath>& projects);

// The hour slots of this week: each slot's local hour and the week day (0 to 6) it belongs to
// (-1 for none). Normally 168 slots; 167 or 169 across a clock change.
struct Slot {
  int hour = 0;
  int day = -1;
};
std::vector<Slot> hour_slots(const Bounds& bounds);

// The title and line that sum a week up, from its figures.
struct Figures {
  std::uint32_t active = 0;
  std::uint32_t late_night = 0;
  std::uint32_t weekend = 0;
  std::uint32_t active_days = 0;
  std::uint32_t streak = 0;
  std::uint32_t prompts = 0;
  std::uint32_t projects = 0;
};
std::pair<std::string, std::string> verdict(const Figures& f);

}  // namespace dustpail::aiweek
