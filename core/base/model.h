// The records of a scan: the report, its projects, findings and processes, and their one JSON
// form (the scan cache and the replies to the interface write the same bytes).
//
// Writers put keys in declaration order and never fail. Readers are strict and all-or-nothing:
// unknown keys are skipped, a key given twice, a missing required key, a wrong type, an
// integer outside its type or an unknown enumeration text fails the whole read.
//
// Paths (a project's, a finding's, the report's roots) are held as the folder's own bytes and
// ids are made from those bytes, so two folders whose names differ only in bytes that aren't
// UTF-8 stay apart. In JSON a path is its record text (`text::path_record`), which keeps every
// byte and is the path itself for a valid name.
//
// The records are plain values; they may be copied and used on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"
#include "core/base/result.h"
#include "core/base/time.h"

namespace dustpail::model {

using json::Json;

// A project's state by age.
enum class State { Alive, Dormant, Dead };

// How a finding's bytes can be got back. Precious bytes never count as reclaimable.
enum class Tier { Regenerable, Redownloadable, Precious };

enum class ProcessKind { DevServer, McpServer, HeadlessBrowser, ModelServer, Docker };

// "alive", "regenerable", "dev_server", …
std::string_view to_text(State s);
std::string_view to_text(Tier t);
std::string_view to_text(ProcessKind k);
std::optional<State> state_from_text(std::string_view text);
std::optional<Tier> tier_from_text(std::string_view text);
std::optional<ProcessKind> process_kind_from_text(std::string_view text);

// One thing that takes space and could be cleaned: a regenerable folder, a worktree, a tool
// cache or data file.
struct Finding {
  std::string id;
  std::string detector;
  Tier tier = Tier::Regenerable;
  std::uint64_t bytes = 0;                       // allocated bytes
  std::optional<std::uint64_t> apparent_bytes;   // left out when absent
  std::string label;
  std::optional<std::string> path;               // null when absent
  std::optional<std::string> restore_command;    // null when absent
  std::optional<std::string> clean_command;      // null when absent
  std::optional<std::string> note;               // left out when absent
  std::optional<std::int64_t> dir_mtime;         // left out when absent
  std::optional<std::string> branch;             // left out when absent
  std::optional<std::string> cleaner;            // left out when absent

  bool operator==(const Finding&) const = default;
};

// One running development process.
struct Process {
  std::uint32_t pid = 0;
  std::uint32_t ppid = 0;
  ProcessKind kind = ProcessKind::DevServer;
  std::string name;
  std::string command;  // redacted
  std::vector<std::uint16_t> ports;
  std::optional<std::string> cwd;           // null when absent
  std::optional<std::string> project_id;    // null when absent
  std::optional<std::string> project_name;  // null when absent
  std::uint64_t uptime_secs = 0;
  std::uint64_t rss_bytes = 0;
  bool zombie = false;
  std::optional<std::string> reason;        // null when absent
  std::optional<std::string> started;       // left out when absent
  std::optional<std::string> label;         // left out when absent
  std::optional<std::string> started_by;    // left out when absent
  std::optional<std::uint32_t> session;     // left out when absent

  bool operator==(const Process&) const = default;
};

// Git and process facts of a project.
struct Flags {
  bool git = false;
  bool dirty = false;
  std::uint32_t dirty_files = 0;
  bool unpushed = false;
  bool has_remote = false;
  bool running = false;
  bool linked_worktree = false;
  // Git couldn't read the repository: its commits, when it was last worked on and whether
  // its work is pushed are unknown (`unpushed` is then set, and the commit count is no count).
  // Left out of the JSON when false; a report without it reads as known.
  bool git_unknown = false;

  bool operator==(const Flags&) const = default;
};

struct Tombstone {
  std::string cause;
  std::string epitaph;
  std::int64_t lifespan_days = 0;

  bool operator==(const Tombstone&) const = default;
};

struct Project {
  std::string id;
  std::string name;
  std::string path;
  std::vector<std::string> kind;
  State state = State::Alive;
  std::optional<time::Timestamp> born_at;
  time::Timestamp last_activity_at{};
  std::optional<time::Timestamp> last_commit_at;
  std::optional<std::string> last_subject;
  std::uint32_t commit_count = 0;
  Flags flags;
  std::optional<std::string> package_manager;
  std::optional<Tombstone> tombstone;
  std::optional<std::string> twin_group_id;
  std::uint64_t total_bytes = 0;
  std::uint64_t reclaimable_bytes = 0;
  std::vector<Finding> findings;
  std::vector<std::uint16_t> weekly;  // left out of the JSON when empty

  bool operator==(const Project&) const = default;
};

struct TwinGroup {
  std::string id;
  std::vector<std::string> project_ids;
  std::string keeper_id;
  std::string signal;

  bool operator==(const TwinGroup&) const = default;
};

struct Machine {
  std::uint64_t disk_total_bytes = 0;
  std::uint64_t disk_free_bytes = 0;

  bool operator==(const Machine&) const = default;
};

struct ByTier {
  std::uint64_t regenerable = 0;
  std::uint64_t redownloadable = 0;

  bool operator==(const ByTier&) const = default;
};

struct Hoarder {
  std::uint32_t score = 0;
  std::string label;

  bool operator==(const Hoarder&) const = default;
};

struct Summary {
  std::uint64_t projects = 0;
  std::uint64_t alive = 0;
  std::uint64_t dormant = 0;
  std::uint64_t dead = 0;
  std::uint64_t twin_groups = 0;
  std::uint64_t zombie_processes = 0;
  std::uint64_t reclaimable_dead_bytes = 0;
  std::uint64_t reclaimable_bytes = 0;
  ByTier reclaimable_by_tier;
  Hoarder hoarder;

  bool operator==(const Summary&) const = default;
};

struct ScanReport {
  std::uint32_t version = 1;
  time::Timestamp scanned_at{};
  std::uint64_t duration_ms = 0;
  std::vector<std::string> roots;
  Machine machine;
  Summary summary;
  std::vector<Project> projects;
  std::vector<TwinGroup> twin_groups;
  std::vector<Finding> global_findings;
  std::vector<Process> processes;
  // Sentences about how the scan was made that the person should hear (the settings stood in);
  // left out of the JSON when empty.
  std::vector<std::string> notices;

  bool operator==(const ScanReport&) const = default;
};

// ---- Writing --------------------------------------------------------------------------------

Json to_json(const Finding& f);
Json to_json(const Process& p);
Json to_json(const Flags& f);
Json to_json(const Tombstone& t);
Json to_json(const Project& p);
Json to_json(const TwinGroup& g);
Json to_json(const Machine& m);
Json to_json(const ByTier& b);
Json to_json(const Hoarder& h);
Json to_json(const Summary& s);
Json to_json(const ScanReport& r);

// The report as compact JSON text (the scan cache's content).
std::string report_text(const ScanReport& r);

// ---- Reading --------------------------------------------------------------------------------

// `State` and `Tier` also read from a one-key object holding null ({"dead":null}).
Result<State> state_from_json(const Json& v);
Result<Tier> tier_from_json(const Json& v);
Result<ProcessKind> process_kind_from_json(const Json& v);

Result<Finding> finding_from_json(const Json& v);
Result<Process> process_from_json(const Json& v);
Result<Flags> flags_from_json(const Json& v);
Result<Tombstone> tombstone_from_json(const Json& v);
Result<Project> project_from_json(const Json& v);
Result<TwinGroup> twin_group_from_json(const Json& v);
Result<Machine> machine_from_json(const Json& v);
Result<ByTier> by_tier_from_json(const Json& v);
Result<Hoarder> hoarder_from_json(const Json& v);
Result<Summary> summary_from_json(const Json& v);
Result<ScanReport> report_from_json(const Json& v);

// A whole report from text: exactly one JSON value, strict as above.
Result<ScanReport> report_from_text(std::string_view text);

}  // namespace dustpail::model
