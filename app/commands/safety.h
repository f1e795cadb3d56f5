// Commands of the Safety room: the leaked-key check on its own thread with its own running
// flag, the fix prompt, the providers' key pages and repository pages, the commit guard, and
// the backup's preview and confirmed run.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/commands/preview_run.h"
#include "core/base/json.h"
#include "core/base/model.h"
#include "core/base/result.h"
#include "core/safety/backup.h"
#include "core/safety/guard.h"
#include "core/safety/leaks.h"

namespace dustpail::app {

struct App;

// True while a leaked-key check runs. Apart from the busy flag: a check may run beside a
// clean or a backup.
inline std::atomic<bool> leaks_running{false};

// "leaks://progress".
struct LeaksProgress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::string name;
};
json::Json to_json(const LeaksProgress& p);

// `backup_preview`'s answer: the token (null without a plan), then the core's preview.
struct BackupPreview {
  std::optional<std::string> token;
  backup::Preview preview;
};
json::Json to_json(const BackupPreview& p);

// The embedded key-page data (app/commands/key_pages.json): the nine pages and the GitHub
// web host, shared with the interface.
struct KeyPages {
  std::vector<std::string> urls;
  std::string github_host;
};
const KeyPages& key_pages();

// The projects a leak check looks at: git projects that are not linked worktrees, in report
// order.
std::vector<leaks::Repo> check_list(const model::ScanReport& report);

// Texts of the native dialogs, testable alone.
Confirmation guard_confirmation(bool on);
Confirmation backup_confirmation(const BackupAction& action);

Result<json::Json> leaks_get(App& app);
Result<void> leaks_check(App& app);
Result<std::string> leaks_prompt(App& app, std::string path);
Result<void> open_key_page(App& app, std::string url);
Result<void> open_github(App& app, std::string url);
Result<guard::Status> guard_status(App& app);
Outcome<guard::Status> guard_set(App& app, bool on);
Result<BackupPreview> backup_preview(App& app, std::string path);
Outcome<backup::Done> backup_run(App& app, std::string token);

}  // namespace dustpail::app
