// Commands of the scan and the report: starting a scan (its thread sends "scan://…"), the
// saved report, the folders to suggest on the first run, the folder picker, showing a found
// folder or the private state folder, the disk's facts, running processes and the code search.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/base/json.h"
#include "app/state/refusal.h"
#include "core/base/result.h"
#include "core/base/settings.h"

namespace dustpail::app {

struct App;

// ---- Payloads -------------------------------------------------------------------------------

// "scan://progress": {done, total, name, bytes}.
struct ScanProgress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::string name;
  std::uint64_t bytes = 0;
};
json::Json to_json(const ScanProgress& p);

// A folder right under the home folder that holds projects: {path, label, projects}.
struct SuggestedFolder {
  std::string path;
  std::string label;
  std::uint64_t projects = 0;
};
json::Json to_json(const SuggestedFolder& f);

// The home folder's volume: {total, free}.
struct DiskSpace {
  std::uint64_t total = 0;
  std::uint64_t free = 0;
};
json::Json to_json(const DiskSpace& d);

// ---- Commands -------------------------------------------------------------------------------

// Checks the roots (the drive sentence comes before the busy check), takes the busy flag and
// starts the scan thread. Answers null at once.
Outcome<void> scan_start(App& app);

// The saved report, or null. A global finding whose cache can't be cleared now carries the
// reason under "cannot_clear" (caches::unclearable). With `saved` true the report comes as it
// was saved, at once: no cache's tool is asked (that may take seconds), and no finding carries
// "cannot_clear".
Result<json::Json> report_get(App& app, std::optional<bool> saved);

// [{"path","label","projects"}]: the folders right under the home folder that hold projects.
Result<json::Json> onboard_folders(App& app);

// The chosen folder's canonical path (its record text), or null.
Result<json::Json> pick_folder(App& app);

// Shows a project or finding folder of the saved report in the file manager.
Result<void> reveal(App& app, std::string path);

// Opens the private state folder, making it first when needed.
Result<void> reveal_data(App& app);

// {"total","free"} of the home folder's volume, or null.
Result<json::Json> disk(App& app);

// The running development processes, matched to the saved report's projects.
Result<json::Json> running(App& app);

// Up to 30 hits of the query in the saved projects' code; an older search gives way to a newer.
Result<json::Json> search_code(App& app, std::string query);

namespace jobs {
class Job;
struct End;
}  // namespace jobs

// The scan thread's work: scan the settings' roots, save the report, end with "scan://done".
jobs::End scan_job(jobs::Job& job, const state::Settings& settings);

}  // namespace dustpail::app
