// The tool-cache plan: for the cache ids the user picked, which tool runs with which
// arguments, whether it is installed and safe to run, and how many bytes clearing should
// free. A cache that can't be cleared now becomes a skipped entry with a short reason.
//
// Planning runs the checks' tools through the cache runner in a run folder of its own, one id
// after another on the caller's thread; it takes no lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/env.h"
#include "core/base/json.h"
#include "core/base/model.h"
#include "core/base/result.h"
#include "core/scan/catalogue.h"

namespace dustpail::caches {

namespace fs = std::filesystem;

// One old simulator to delete.
struct Sim {
  std::string udid;     // 36 characters
  std::string name;
  std::string runtime;  // made readable ("iOS 17 2")
  std::string why;      // Xcode's reason for the device being unavailable; may be empty

  bool operator==(const Sim&) const = default;
};

// Keys udid, name, runtime, why.
json::Json to_json(const Sim& sim);

// One cache that can be cleared now.
struct Job {
  std::string id;
  std::string label;
  std::string keeps;                // the table's note
  std::string shown;                // the commands as they will run
  std::optional<std::string> path;  // the cache's folder as the last scan found it
  std::uint64_t bytes = 0;          // expected to be freed
  std::vector<Sim> sims;

  // Not part of the JSON form.
  fs::path program;                               // the tool found for it
  std::vector<std::vector<std::string>> commands; // completed with the Docker host or simulator ids
  std::chrono::milliseconds limit{0};             // for each command
};

// Keys id, label, keeps, shown, path, bytes, and sims when there are any.
json::Json to_json(const Job& job);

struct Plan {
  std::vector<Job> jobs;                                    // in the order of the ids
  std::vector<std::pair<std::string, std::string>> skipped; // name and reason

  std::uint64_t bytes() const;
};

// Keys jobs, skipped (pairs as two-element lists), bytes.
json::Json to_json(const Plan& plan);

// The text shown for one command: the program and its arguments; beyond 10 arguments only the
// first five and how many more there are.
std::string shown(std::string_view program, const std::vector<std::string>& args);

// How long a tool gets to answer a check's question (`yarn --version`).
inline constexpr std::chrono::milliseconds kAnswerLimit = std::chrono::seconds(15);

// The extra check of a cache kind on the tool found for it. Success carries the Docker host for
// Docker and nothing else; a failure is the reason to show. Tools run in `cwd`. A tool that
// doesn't answer in time (`answer_limit` for Yarn's version) is said to have not answered,
// never taken for an answer; nothing of it is kept, so the next check asks again.
Result<std::optional<std::string>> check(const Env& env, Kind kind, const fs::path& tool, const fs::path& cwd,
                                         std::chrono::milliseconds answer_limit = kAnswerLimit);

// The Docker host to use: the current context's, only when it is a local socket that only
// root or the user owns, in a folder others can't change, and Docker answers on it.
Result<std::string> docker_host(const Env& env, const fs::path& docker, const fs::path& cwd);

// Where the report's global finding of a table row stands in `global_findings`: the first
// whose cleaner is the row's id, else the first without a cleaner whose label is the row's
// label.
std::optional<std::size_t> finding_for(const model::ScanReport& report, const Cache& row);

// Plans the ids (repeats planned once) against the saved report, when there is one. Never
// fails as a whole. `answer_limit` goes to the checks.
Plan plan(const Env& env, const std::vector<std::string>& ids, const model::ScanReport* report,
          std::chrono::milliseconds answer_limit = kAnswerLimit);

// Why the caches of the report's global findings can't be cleared now, by cleaner id: the
// reasons a plan gives ("go isn't installed", "Yarn 2 and later keep their cache in each
// project", …), so that what a page counts as clearable is what a preview plans. Docker and the
// simulators, whose checks ask their tools at length and whose sizes are whole folders, are
// left to the plan. Empty when no run folder can be made.
std::map<std::string, std::string, std::less<>> unclearable(const Env& env, const model::ScanReport& report);

}  // namespace dustpail::caches
