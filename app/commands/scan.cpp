/*
 * Answers the commands about scanning and about what a scan found. A scan runs as a job on
 * settings loaded beforehand and saves its report; most of the other commands read that saved
 * report afresh on each call, so they work from the last saved scan and keep no copy between
 * calls. Missing data, such as no report or no home folder, mostly comes back as null or an empty
 * list, while errors are kept for actions that couldn't be done. Folders are opened only when they
 * are known from a scan.
 */
#include "app/commands/scan.h"

#include <algorithm>
#include <atomic>
#include <map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/app.h"
#include "app/commands/open.h"
#include "app/jobs/job.h"
#include "app/state/guards.h"
#include "core/base/cache.h"
#include "core/base/state.h"
#include "core/base/text.h"
#include "core/base/util.h"
#include "core/clean/cache_plan.h"
#include "core/scan/discover.h"
#include "core/scan/scan.h"
#include "core/scan/search.h"

namespace dustpail::app {
namespace {

}  // namespace

json::Json to_json(const ScanProgress& p) {
  return json::Json{{"done", p.done}, {"total", p.total}, {"name", p.name}, {"bytes", p.bytes}};
}

json::Json to_json(const SuggestedFolder& f) {
  return json::Json{{"path", f.path}, {"label", f.label}, {"projects", f.projects}};
}

json::Json to_json(const DiskSpace& d) { return json::Json{{"total", d.total}, {"free", d.free}}; }

Outcome<void> scan_start(App& app) {
  auto settings = state::load_settings(app.env);
  // Checked before the job starts, so a disconnected drive gets a sentence naming the missing
  // folders and not a scan of nothing.
  if (settings.scan_roots(app.env).empty()) {
    return fail(fmt::format("Your project drive isn't connected ({}). Plug it in, or change the folders in Settings.",
                            fmt::join(settings.missing_roots(), ", ")));
  }
  // The settings move into the job because this command returns before the scan ends; a reference
  // to the local would dangle.
  auto started = jobs::start_busy(app, JobKind::scan, [settings = std::move(settings)](jobs::Job& job) {
    return scan_job(job, settings);
  });
  if (!started) return fail(std::move(started.error()));
  return {};
}

// The progress callback holds `job` by reference, which is fine because it is used only while
// `run_job` runs. The end carries no report: that is saved by then, and `report_get` reads it.
jobs::End scan_job(jobs::Job& job, const state::Settings& settings) {
  const auto progress = [&](std::uint64_t done, std::uint64_t total, std::string_view name, std::uint64_t bytes) {
    job.progress_every(done, total, ScanProgress{done, total, std::string(name), bytes});
  };
  // The roots come from the settings the command loaded; the scan job reads the rest of the
  // settings and the saved report itself, and saves the new report.
  scan::Job what;
  what.roots = settings.scan_roots(job.env());
  what.processes = true;
  const auto report = scan::run_job(job.env(), what, progress);
  if (!report) return job.error(report.error());
  return job.done();
}

Result<json::Json> report_get(App& app, std::optional<bool> saved) {
  const auto report = state::read_cache(app.env);
  if (!report) return json::Json(nullptr);
  json::Json out = model::to_json(*report);
  if (saved.value_or(false)) return out;
  // Each cache the page offers to clear says, now, why its tool can't clear it, as the
  // preview would: what the page counts as clearable is what a preview plans.
  const auto unclearable = caches::unclearable(app.env, *report);
  for (auto& finding : out["global_findings"]) {
    const auto cleaner = finding.find("cleaner");
    // Findings without a cleaner, or with a null one, have nothing to clear and stay as they are.
    if (cleaner == finding.end() || !cleaner->is_string()) continue;
    if (const auto why = unclearable.find(cleaner->get<std::string>()); why != unclearable.end()) {
      finding["cannot_clear"] = why->second;
    }
  }
  return out;
}

// Groups the projects found under the home folder by the first folder on their way down. With home
// /home/me, the roots /home/me/code/a and /home/me/code/b both count for /home/me/code, giving it
// 2.
Result<json::Json> onboard_folders(App& app) {
  json::Json out = json::Json::array();
  if (!app.env.home) return out;
  const auto& home = *app.env.home;
  std::map<std::string, std::uint64_t> counts;  // folder text -> projects
  for (const auto& root : discover::discover_except(app.env, {home}, {})) {
    // Compares the path texts only and resolves no links. The home folder itself gives "." and a
    // root outside it begins with "..", and neither belongs to a folder below home.
    const auto below = root.lexically_relative(home);
    if (below.empty() || *below.begin() == "." || *below.begin() == "..") continue;
    ++counts[text::path_text(home / *below.begin())];
  }
  std::vector<SuggestedFolder> folders;
  for (auto& [path, n] : counts) folders.push_back({path, util::tilde(app.env, path), n});
  // Most projects first; equal counts go by label, so the order is the same on each call.
  std::ranges::sort(folders, [](const SuggestedFolder& a, const SuggestedFolder& b) {
    return a.projects != b.projects ? a.projects > b.projects : a.label < b.label;
  });
  for (const auto& f : folders) out.push_back(to_json(f));
  return out;
}

// A cancelled dialog and a folder that can't be made canonical both answer null, so the caller
// can't tell them apart.
Result<json::Json> pick_folder(App& app) {
  const auto chosen = app.services.dialogs.pick_folder("");
  if (!chosen) return json::Json(nullptr);
  auto canonical = state::canonical_dir(app.env, *chosen);
  if (!canonical) return json::Json(nullptr);
  return json::path_value(*canonical);
}

Result<void> reveal(App& app, std::string path) {
  // This check comes before anything is opened, as the path is the caller's text and could name
  // any folder.
  if (auto known = known_folder(app.env, path, "DustPail only opens folders it found."); !known) {
    return fail(std::move(known.error()));
  }
  // A project's own folder opens on its files; a folder found inside one, or a cache, is shown
  // in the folder that holds it.
  if (const auto project = known_project(app.env, path)) {
    if (auto opened = app.services.opener.open_path(project->path); !opened) {
      return fail(plain(opened.error(), "open the folder"));
    }
    return {};
  }
  // The report keeps paths as record text, so it is turned back into a real path before the file
  // manager gets it.
  if (auto shown = app.services.opener.reveal(text::path_from_record(path)); !shown) {
    return fail(reveal_failure(shown.error()));
  }
  return {};
}

Result<void> reveal_data(App& app) {
  auto dir = state::secure_dir(app.env);
  if (!dir) return fail(std::move(dir.error()));
  if (auto opened = app.services.opener.open_path(dir->string()); !opened) {
    return fail(plain(opened.error(), "open the folder"));
  }
  return {};
}

Result<json::Json> disk(App& app) {
  if (!app.env.home) return json::Json(nullptr);
  // A pair: total bytes first, then free.
  const auto usage = util::disk_usage(*app.env.home);
  if (!usage) return json::Json(nullptr);
  return to_json(DiskSpace{usage->first, usage->second});
}

Result<json::Json> running(App& app) {
  const auto report = state::read_cache(app.env);
  json::Json out = json::Json::array();
  // The pointer refers to the local report, which outlives the loop; without a saved report it is
  // null.
  for (const auto& process : scan::running(app.env, report ? &*report : nullptr)) out.push_back(model::to_json(process));
  return out;
}

Result<json::Json> search_code(App& app, std::string query) {
  // Numbers the searches: a search gives way as soon as a newer one has begun.
  static std::atomic<std::uint64_t> latest{0};
  json::Json out = json::Json::array();
  const auto report = state::read_cache(app.env);
  if (!report) return out;
  // Pointers into `report`, which must stay alive and unchanged until the pairs are built below.
  std::vector<const model::Project*> projects;
  for (const auto& p : report->projects) {
    if (!p.flags.linked_worktree) projects.push_back(&p);
  }
  // The projects worked on last go to the search first; those with equal times keep the report's
  // order.
  std::ranges::stable_sort(projects, [](const model::Project* a, const model::Project* b) {
    return a->last_activity_at > b->last_activity_at;
  });
  search::Projects pairs;
  for (const auto* p : projects) pairs.emplace_back(p->name, p->path);
  // The first search gets 1. When a second begins, `latest` becomes 2, and the first one's stop
  // test (2 != 1) turns true. Calls that returned above for want of a report take no number, so
  // they stop no other search.
  const auto mine = latest.fetch_add(1) + 1;
  const auto hits = search::code(app.env, query, pairs, 30, std::chrono::seconds(4),
                                 [mine] { return latest.load() != mine; });
  for (const auto& hit : hits) out.push_back(search::to_json(hit));
  return out;
}

}  // namespace dustpail::app
