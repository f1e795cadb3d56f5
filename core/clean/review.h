// The weekly review: the user's decisions on quiet projects (finish, snooze, clean, skip) and
// done marks, kept in "review.json" of the state folder; the queue of projects to decide on;
// the finish list; and the summary of the current ISO week (UTC).
//
// A decision changes nothing on disk but "review.json". `decide` and `mark_done` load, change
// and save under the file's change lock (`state::lock_change`: other threads and processes
// wait); everything else takes no lock (the atomic write lets
// every reader see an old or a new file whole). Times come in as arguments where callers have
// them, so tests can set them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/cache.h"
#include "core/base/env.h"
#include "core/base/json.h"
#include "core/base/model.h"
#include "core/base/result.h"
#include "core/base/time.h"

namespace dustpail::review {

namespace fs = std::filesystem;

enum class Choice { Finish, Snooze, Clean, Skip };

// "finish", "snooze", "clean", "skip".
std::string_view to_text(Choice c);
std::optional<Choice> choice_from_text(std::string_view text);
// A choice written as its JSON text.
Result<Choice> read_choice(const json::Json& v);

struct Decision {
  std::string path;
  std::string name;  // printable
  Choice choice = Choice::Skip;
  time::Timestamp at{};
  std::optional<time::Timestamp> until;  // end of a snooze
  std::uint64_t bytes = 0;               // the project's freeable bytes at the time

  bool operator==(const Decision&) const = default;
};

struct Done {
  std::string path;
  time::Timestamp at{};

  bool operator==(const Done&) const = default;
};

struct ReviewState {
  std::vector<Decision> decisions;
  std::vector<Done> done;

  bool operator==(const ReviewState&) const = default;
};

struct Week {
  std::uint32_t week = 0;  // ISO week number of now
  std::uint64_t reviewed = 0;
  std::vector<std::string> finish;
  std::vector<std::string> cleaned;
  std::uint64_t snoozed = 0;
  std::uint64_t bytes = 0;
  std::uint64_t freed = 0;
  std::uint32_t streak = 0;

  bool operator==(const Week&) const = default;
};

json::Json to_json(const Decision& d);
json::Json to_json(const Done& d);
json::Json to_json(const ReviewState& s);
json::Json to_json(const Week& w);

// The file's text: pretty with a two-space indent, no line break at the end.
std::string state_text(const ReviewState& s);

// Strict reading; a bare text in "done" reads as a done mark made at `read_at`.
Result<ReviewState> state_from_text(std::string_view text, time::Timestamp read_at);

// "review.json" in the state folder; nothing without a state folder.
std::optional<fs::path> path(const Env& env);

// The saved state (bare done texts read as made at `env.now()`); the empty state when there is
// none or it can't be read.
ReviewState load(const Env& env);

// The saved state as the review screen shows it: `load_to_change`'s, and while a file is there
// that can't be read whole, the empty state with the sentence that says so (its damaged bytes
// kept in a dated copy as `load_to_change` keeps them). Without a state folder, the empty
// state and no sentence.
struct Loaded {
  ReviewState state;
  std::optional<std::string> notice;
};
Loaded load_checked(const Env& env);

// The saved state for a change: the empty state when there is no file; a file that can't
// be read, or doesn't read whole, fails with a sentence, so that no change overwrites what it
// held. A damaged file's text is kept in a dated copy beside it first
// (`state::keep_bad_copy`).
Result<ReviewState> load_to_change(const Env& env);

// Writes a copy without decisions and done marks older than 366 days before `env.now()`.
// Without any state folder: "No place to save the review."; a refused one gives its own
// sentence.
Result<void> save(const Env& env, const ReviewState& s);

// Records a decision on the project and gives the state after it. A snooze lasts the given
// days (1 to 90) or 7. Refuses when the saved state can't be read whole (see
// `load_to_change`), and a clean decision also when the protected list can't be read (the
// sentence cleaning gives).
Result<ReviewState> decide(const Env& env, const model::Project& project, Choice choice,
                           std::optional<std::uint64_t> snooze_days, time::Timestamp now);

// Replaces the done mark of the path with one made at `env.now()`; refuses as `decide` does
// when the saved state can't be read whole, and with "That project isn't on your list." when
// the path isn't on the finish list (`on_list`) now. The scan is not asked: a project the last
// scan didn't find is taken off the list all the same.
Result<ReviewState> mark_done(const Env& env, std::string_view path);

// At most 7 quiet projects to decide on: dormant ones first (most recently active first),
// then dead ones worth it (biggest first).
std::vector<model::Project> queue(const model::ScanReport& report, const ReviewState& s,
                                  const state::ProtectedSet& protected_set, time::Timestamp now);

// Finish decisions of the last 30 days that are still open, newest first.
std::vector<Decision> on_list(const ReviewState& s, time::Timestamp now);

// This ISO week's summary with `freed` 0.
Week week(const ReviewState& s, time::Timestamp now);

// The same with the bytes freed by this week's cleaning runs that were not undone.
Week week_with_freed(const Env& env, const ReviewState& s, time::Timestamp now);

// The bytes of the project's regenerable folders.
std::uint64_t freeable(const model::Project& project);

// What the review screen shows: this week's queue from the saved scan (empty without one; a
// protected list that doesn't read protects nothing here, since nothing is cleaned from it),
// the week's summary with the freed bytes, and the finish list.
struct View {
  std::vector<model::Project> queue;
  Week week;
  std::vector<Decision> on_list;
};
View view(const Env& env, const ReviewState& s, time::Timestamp now);

// Keys queue, week, on_list.
json::Json to_json(const View& v);

}  // namespace dustpail::review
