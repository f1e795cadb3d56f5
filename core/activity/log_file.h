// Reading one agent session log into what the AI week needs of it.
//
// A log is read line by line through one reused buffer. Most lines cost a byte search for
// their type in the first 1,024 bytes; a line's time is found by a byte search too, and only
// lines of this week that matter are read as JSON (log_lines.h).
//
// Many readers run at once, each on its own file and result. They share one `Context`: its
// day boundaries and deadline are read-only, and `partial` is only ever set to true.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/activity/log_lines.h"

namespace dustpail::aiweek {

namespace fs = std::filesystem;

// The coding agent that wrote a log.
enum class App : std::uint8_t { ClaudeCode, Codex };

// "Claude Code" or "Codex".
std::string_view display_name(App app);

// Instants are milliseconds since the Unix epoch (UTC).
using Millis = std::int64_t;

// A folder index that names no folder; it sorts after every real index.
inline constexpr std::uint32_t kNoFolder = UINT32_MAX;

// Something that happened at an instant in a working folder (an index into a folder list).
struct Moment {
  Millis at = 0;
  std::uint32_t folder = kNoFolder;

  bool operator==(const Moment&) const = default;
  auto operator<=>(const Moment&) const = default;
};

// Local midnights b0 … b60 of the dates today − 59 … today + 1: day d (0 to 59) is
// [b[d], b[d + 1]), day 59 is today, this week is [b[53], b[60]) and the week before
// [b[46], b[53]).
using Bounds = std::array<Millis, 61>;

inline constexpr int kWeekFirstDay = 53;
inline constexpr int kPrevFirstDay = 46;

// The day d whose range holds the instant, or -1 when it lies outside [b0, b60).
int day_of(const Bounds& b, Millis at);

// What every reader of one computation shares.
struct Context {
  Bounds bounds{};
  std::chrono::steady_clock::time_point deadline;
  // The monotonic clock the deadline is read on; empty means the real one.
  std::function<std::chrono::steady_clock::time_point()> clock;
  // Set when a reader stopped because the deadline had passed.
  mutable std::atomic<bool> partial{false};

  bool expired() const;
  bool in_week(Millis at) const { return at >= bounds[kWeekFirstDay] && at < bounds[60]; }
};

struct Reply {
  std::string model;
  CcUsage usage;

  bool operator==(const Reply&) const = default;
};

// What one log file gives.
struct FileOut {
  std::string session;                                  // the session the activity belongs to
  std::vector<std::string> cwds;                        // working folders, in order of first appearance
  std::vector<Moment> events;                           // agent activity this week
  std::vector<Moment> prompts;                          // prompts a person typed this week
  std::vector<Millis> prev;                             // activity in the week before
  std::unordered_map<std::string, Reply> replies;       // Claude Code replies by message id
  std::map<std::string, std::uint32_t> models;          // Codex replies per model id
  std::set<std::string> edited;                         // files Claude Code's edit tools changed
  std::uint64_t days = 0;                               // bit d: a line of a read type on day d
  std::uint64_t output_tokens = 0;                      // Codex token counts of this week
  std::uint64_t total_tokens = 0;
  App app = App::ClaudeCode;

  // An empty result.
  static FileOut fresh(App app, std::string session);

  // The index of a working folder, appended when new; kNoFolder for no or an empty folder.
  std::uint32_t cwd(const std::optional<std::string>& folder);

  // True when the instant lies in this week. An instant within the 60 days sets its day's
  // bit; one in the week before is also noted in `prev`.
  bool place(const Context& ctx, Millis at);
};

// The time of a line found without reading its JSON: the value after a `"timestamp":"`
// marker read by `parse_ts`. With `prefer_last` the last marker is tried before the first,
// otherwise the first before the last.
std::optional<Millis> light_ts(std::string_view line, bool prefer_last);

// RFC 3339 text with an offset as milliseconds since the epoch (rounded down).
std::optional<Millis> parse_ts(std::string_view text);

// Reads one Claude Code or Codex log. A file that can't be opened or read gives what was read
// before the failure; a passed deadline sets `ctx.partial` and ends the reading.
FileOut claude_file(const fs::path& file, const Context& ctx);
FileOut codex_file(const fs::path& file, const Context& ctx);

}  // namespace dustpail::aiweek
