/*
 * Answers the safety commands: the leaked-key check, opening key and repository pages, the commit
 * guard and the GitHub backup. A leak check takes its list from the last scan, runs as a job while
 * one atomic flag bars a second, and ends with a report that the fix prompt later loads. Links
 * from the interface are opened only after a match against the embedded page data. The guard
 * changes after a confirmation, and a backup goes in two steps: the preview stores a plan under a
 * token, and the run takes that token.
 */
#include "app/commands/safety.h"

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "app/app.h"
#include "app/commands/texts.h"
#include "app/jobs/job.h"
#include "app/state/guards.h"
#include "core/base/cache.h"
#include "core/base/util.h"
#include "core/platform/words.h"

namespace dustpail::app {

std::string_view key_pages_json();  // generated from app/commands/key_pages.json

namespace {

// Holding it is holding the leak check's running flag; the job thread's end frees it.
class LeaksRunningHold {
 public:
  // Starts out holding, so make one only right after `leaks_running.exchange(true)` returned
  // false. Made anywhere else, its end would clear the flag of a check that is still running.
  LeaksRunningHold() = default;
  // Moving empties the source, so however often the hold is passed along, a single object clears
  // the flag. Declaring this constructor also rules out copies, which would clear it twice.
  LeaksRunningHold(LeaksRunningHold&& other) noexcept : held_(std::exchange(other.held_, false)) {}
  LeaksRunningHold& operator=(LeaksRunningHold&&) = delete;
  ~LeaksRunningHold() {
    if (held_) leaks_running.store(false);
  }

 private:
  bool held_ = true;
};

// ASCII ranges are spelled out, so the answer doesn't depend on the locale. Characters such as
// '?', '#', '%', '@' and ':' are left out, which keeps queries, fragments and escapes out of a
// repo link.
bool repo_link_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '/' || c == '_';
}

Result<void> open_in_browser(App& app, const std::string& url) {
  if (auto opened = app.services.opener.open_uri(url); !opened) return fail(plain(opened.error(), "open the browser"));
  return {};
}

// Runs the very plan that the preview stored, without planning again, so what goes up is what the
// person confirmed.
Result<backup::Done> back_up(App& app, const BackupAction& action) {
  return backup::run_backup(app.env, *action.plan, app.upload);
}

constexpr HereSpec<BackupAction, backup::Done> kBackupRun{true, ask_with<backup_confirmation>,
                                                          "Cancelled. Nothing was uploaded.", back_up};

}  // namespace

json::Json to_json(const LeaksProgress& p) {
  return json::Json{{"done", p.done}, {"total", p.total}, {"name", p.name}};
}

// Lays the preview's fields flat beside "token" instead of nesting them. A preview field that was
// itself called "token" would overwrite the real one.
json::Json to_json(const BackupPreview& p) {
  json::Json out{{"token", p.token ? json::Json(*p.token) : json::Json(nullptr)}};
  const json::Json preview = backup::to_json(p.preview);
  for (const auto& [key, value] : preview.items()) out[key] = value;
  return out;
}

// Parsed once, on first use, and kept for the program's life, so the reference stays valid. Data
// that doesn't parse gives an empty host and no pages, and `open_key_page` then refuses what it is
// asked to open; a missing "pages" array still keeps the host.
const KeyPages& key_pages() {
  static const KeyPages pages = [] {
    KeyPages out;
    const auto data = json::parse(key_pages_json());
    if (!data) return out;
    out.github_host = data->value("github_host", "");
    const auto pages_it = data->find("pages");
    if (pages_it == data->end() || !pages_it->is_array()) return out;
    for (const auto& page : *pages_it) out.urls.push_back(page.value("url", ""));
    return out;
  }();
  return pages;
}

std::vector<leaks::Repo> check_list(const model::ScanReport& report) {
  std::vector<leaks::Repo> out;
  for (const auto& project : report.projects) {
    // A linked worktree shares its repository with the main checkout, so checking it as well would
    // go over the same history twice.
    if (project.flags.git && !project.flags.linked_worktree) out.push_back({project.name, project.path});
  }
  return out;
}

Confirmation guard_confirmation(bool on) {
  if (on) {
    return {"Turn on Leak guard?",
            fmt::format("Before every git commit on this {} (yours and your AI agents'), DustPail checks what's being "
                        "committed and stops it if it holds a .env file or a live key.\n\n"
                        "This sets git's global hooks folder to ~/.dustpail/hooks. Each repo's own hooks keep running "
                        "after the check. Repos with their own hooks folder (husky) aren't covered, and tools that "
                        "install hooks for you (pre-commit, lefthook) may ask you to turn it off first.\n\n"
                        "Turn it off here before deleting DustPail's data. From {}: dustpail guard off",
                        platform::words().machine, platform::words().terminal),
            "Turn on"};
  }
  return {"Turn off Leak guard?", "Commits won't be checked any more. git's settings go back to how they were.",
          "Turn off"};
}

// Needs an action with a plan, as the pointer isn't checked; `backup_preview` builds one only when
// there is a plan. Names that come from the project or the account pass through `printable` before
// they reach the dialog.
Confirmation backup_confirmation(const BackupAction& action) {
  const auto& plan = *action.plan;
  return {fmt::format("Back up {} to GitHub?", util::printable(plan.project)),
          fmt::format("A new private repo, {}/{}/{}, with every commit on {}. Only you can see it.\n\n"
                      "Only committed work goes up; changes you haven't committed stay on this {}. You can delete "
                      "the repo on GitHub any time.",
                      key_pages().github_host, util::printable(plan.owner), util::printable(plan.repo_name),
                      util::printable(plan.branch), platform::words().machine),
          "Back it up"};
}

// No saved report is a normal answer here, null, and not an error.
Result<json::Json> leaks_get(App& app) {
  const auto report = leaks::load(app.env);
  return report ? leaks::to_json(*report) : json::Json(nullptr);
}

Result<void> leaks_check(App& app) {
  auto report = last_scan(app.env);
  if (!report) return fail(std::move(report.error()));
  // The scan is loaded before this, so a failed load leaves the flag alone. The exchange tests and
  // sets in one step: of two calls at the same moment, one sees false and goes on, the other sees
  // true and is refused.
  if (leaks_running.exchange(true)) return fail("A check is already running.");
  LeaksRunningHold hold;
  // The job owns its list of repos, since this command returns while the check is still running.
  // If the job can't start, the hold is destroyed on the way out and the next check isn't blocked.
  auto started = jobs::start(app, JobKind::leaks, std::move(hold), [repos = check_list(*report)](jobs::Job& job) {
    const auto found = leaks::run_job(job.env(), repos, [&job](std::uint64_t done, std::uint64_t total,
                                                               std::string_view name) {
      // `name` is only a view, so the payload gets its own copy.
      job.progress_every(done, total, LeaksProgress{done, total, std::string(name)});
    });
    return job.done(leaks::to_json(found));
  });
  if (!started) return fail(std::move(started.error()));
  return {};
}

Result<std::string> leaks_prompt(App& app, std::string path) {
  const auto report = leaks::load(app.env);
  if (!report) return fail("Check your projects first.");
  // Matches the path text exactly as the leak report holds it; a different spelling of the same
  // folder isn't found.
  const auto it = std::ranges::find(report->projects, path, &leaks::ProjectLeaks::path);
  if (it == report->projects.end()) return fail("That project had nothing to fix.");
  return leaks::fix_prompt(*it);
}

Result<void> open_key_page(App& app, std::string url) {
  // The whole address must equal a listed one. A listed page with "?x=1" added to it is refused.
  if (std::ranges::find(key_pages().urls, url) == key_pages().urls.end()) {
    return fail("That page can't be opened from here.");
  }
  return open_in_browser(app, url);
}

Result<void> open_github(App& app, std::string url) {
  const auto& host = key_pages().github_host;
  const std::string prefix = "https://" + host + "/";
  if (url.size() <= 18 || !url.starts_with(prefix)) return fail(fmt::format("Only {} links open from here.", host));
  const std::string_view rest = std::string_view(url).substr(prefix.size());
  // What follows the host must be two parts with one slash between them: "owner/repo" passes,
  // while "owner/repo/issues" has two slashes and "owner" has none.
  if (!std::ranges::all_of(rest, repo_link_char) || std::ranges::count(rest, '/') != 1) {
    return fail("That isn't a repo link.");
  }
  return open_in_browser(app, url);
}

Result<guard::Status> guard_status(App& app) { return guard::status(app.env); }

Outcome<guard::Status> guard_set(App& app, bool on) {
  // Both directions ask first, and a cancelled question returns before git's settings are touched.
  if (auto yes = ask_first(app, guard_confirmation(on), kCancelledNothingChanged); !yes) {
    return fail(std::move(yes.error()));
  }
  return on ? guard::turn_on(app.env) : guard::turn_off(app.env);
}

Result<BackupPreview> backup_preview(App& app, std::string path) {
  auto project = known_project(app.env, path, "DustPail only backs up projects it found.");
  if (!project) return fail(std::move(project.error()));
  // Uses the path and name of the project that was found, not the text the caller sent.
  auto [preview, plan] = backup::preview(app.env, project->path, project->name);
  BackupPreview out{std::nullopt, std::move(preview)};
  // Without a plan the preview still goes back, with a null token, so there is nothing
  // `backup_run` could be called with.
  if (!plan) return out;
  // The plan moves into a shared constant object, so the stored action can be copied without
  // copying the plan, and nothing can alter it between the preview and the run.
  return remember_preview(app, std::move(out), true,
                          BackupAction{std::make_shared<const backup::Plan>(std::move(*plan))});
}

Outcome<backup::Done> backup_run(App& app, std::string token) { return run_here(app, token, kBackupRun); }

}  // namespace dustpail::app
