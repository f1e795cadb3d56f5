/*
 * Turns a clean plan into the preview and the dialog, runs it, and edits the protected list.
 * clean_preview plans from the saved scan and stores the plan under a token; clean_run uses the
 * token to start a job that asks with clean_confirmation and works through run_clean. During the
 * run each step is sent as a progress event, and the final counts are built from what was really
 * removed. The protected list is read before planning, so a change to it shows in the next
 * preview, not in one already made.
 */
#include "app/commands/clean.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "app/app.h"
#include "app/commands/texts.h"
#include "app/jobs/job.h"
#include "app/state/guards.h"
#include "core/base/cache.h"
#include "core/base/plural.h"
#include "core/base/settings.h"
#include "core/base/text.h"
#include "core/base/util.h"
#include "core/scan/regen.h"

namespace dustpail::app {
namespace {

using json::Json;

constexpr std::size_t kCleanNamesShown = 8;

bool is_worktree(const clean::Item& item) { return item.method == clean::Method::RemoveWorktree; }

// Gives one warning at most, with unsaved files ahead of unpushed work. A project the scan doesn't
// list gets none, and neither does an unpushed one with a commit count of 0, which has nothing to
// push.
std::optional<std::string> work_warning(const model::Project* project) {
  if (!project) return std::nullopt;
  if (project->flags.dirty) return "Has unsaved files. They stay; only the folders listed go.";
  if (project->flags.unpushed && project->commit_count != 0) {
    return "Not pushed. The code stays; only the folders listed go.";
  }
  return std::nullopt;
}

// The project's warning: its unsaved or unpushed work, then what Undo couldn't bring back
// because a tool isn't installed.
std::optional<std::string> warning_of(const model::Project* project, const std::vector<clean::UndoGap>& gaps,
                                      const std::string& path) {
  std::optional<std::string> out = work_warning(project);
  for (const auto& gap : gaps) {
    // The gaps cover the whole plan, so other projects' gaps are passed over. Several reasons for
    // one project are joined with spaces, after the work warning if there is one.
    if (gap.project_path != path) continue;
    out = out ? *out + " " + gap.reason : gap.reason;
  }
  return out;
}

// The first eight names, made printable and joined, and " and {} more" for the rest.
std::pair<std::string, std::string> name_list(const std::set<std::string>& names) {
  const auto first = first_names(names, kCleanNamesShown);
  // With ten names, eight are shown and this reads " and 2 more"; with eight or fewer it stays
  // empty.
  std::string more = first.more > 0 ? fmt::format(" and {} more", first.more) : "";
  return {fmt::format("{}", fmt::join(first.shown, ", ")), std::move(more)};
}

std::vector<std::array<std::string, 3>> triples(const std::vector<std::pair<clean::Item, std::string>>& list) {
  std::vector<std::array<std::string, 3>> out;
  for (const auto& [item, reason] : list) out.push_back({item.project_name, item.label, reason});
  return out;
}

}  // namespace

CleanPreview build_preview(const clean::Plan& plan, const model::ScanReport& report) {
  // The keys are views into the report's own paths, so the map must not outlive the report. If a
  // path is listed twice, the first project wins.
  std::map<std::string_view, const model::Project*> by_path;
  for (const auto& p : report.projects) by_path.try_emplace(p.path, &p);

  CleanPreview out;
  std::map<std::string, PreviewProject> groups;  // by path
  std::map<std::string, std::uint64_t> comes_back;
  for (const auto& item : plan.items) {
    auto [it, fresh] = groups.try_emplace(item.project_path);
    PreviewProject& g = it->second;
    // Name, path and warning are set by the first item of a project; later items only add to its
    // sizes and counts.
    if (fresh) {
      const auto found = by_path.find(item.project_path);
      g.name = item.project_name;
      g.path = item.project_path;
      g.warning = warning_of(found == by_path.end() ? nullptr : found->second, plan.undo_gaps, item.project_path);
    }
    g.bytes += item.bytes;
    // A worktree adds to the project's bytes and worktree count but isn't listed among its
    // folders.
    if (is_worktree(item)) {
      ++g.worktrees;
      ++out.worktrees;
      ++comes_back["git worktree add (the branch is kept)"];
      continue;
    }
    const std::string line = regen::command_line(item.restore);
    g.folders.push_back({item.label, item.kind, item.bytes,
                         item.restore.empty() ? std::nullopt : std::optional<std::string>(line)});
    // Counts folders per way back: two folders restored by the same command share one line with a
    // count of 2. Folders without a command share the fixed sentence.
    ++comes_back[item.restore.empty() ? std::string("rebuilds on the next build or run") : line];
  }
  // The map hands out projects in path order and the sorts are stable, so projects of equal size
  // keep that order and the same plan gives the same preview.
  for (auto& [path, g] : groups) {
    std::ranges::stable_sort(g.folders, std::greater{}, &PreviewFolder::bytes);
    out.projects.push_back(std::move(g));
  }
  std::ranges::stable_sort(out.projects, std::greater{}, &PreviewProject::bytes);
  out.comes_back.assign(comes_back.begin(), comes_back.end());
  std::ranges::stable_sort(out.comes_back, std::greater{}, &std::pair<std::string, std::uint64_t>::second);
  for (const auto& s : plan.skipped) out.skipped.emplace_back(s.name, s.reason);
  out.held_worktrees = plan.held_worktrees;
  out.bytes = plan.bytes();
  // Each worktree counted above is one of the plan's items, so this can't go below zero: five
  // items with two worktrees leave three folders.
  out.folders = plan.items.size() - out.worktrees;
  out.recent_worktrees = plan.recent_worktrees;
  out.scanned_at = report.scanned_at;
  out.no_undo = clean::folders_without_undo(plan.undo_gaps);
  return out;
}

json::Json to_json(const CleanPreview& p) {
  auto folder = [](const PreviewFolder& f) {
    return Json{{"label", f.label}, {"kind", f.kind}, {"bytes", f.bytes}, {"restore", json::nullable(f.restore)}};
  };
  Json projects = Json::array();
  for (const auto& g : p.projects) {
    Json folders = Json::array();
    for (const auto& f : g.folders) folders.push_back(folder(f));
    projects.push_back(Json{{"name", g.name},
                            {"path", json::path_value(g.path)},
                            {"bytes", g.bytes},
                            {"folders", std::move(folders)},
                            {"worktrees", g.worktrees},
                            {"warning", json::nullable(g.warning)}});
  }
  return Json{{"token", json::nullable(p.token)},
              {"bytes", p.bytes},
              {"folders", p.folders},
              {"worktrees", p.worktrees},
              {"projects", std::move(projects)},
              {"comes_back", p.comes_back},
              {"skipped", p.skipped},
              {"held_worktrees", p.held_worktrees},
              {"recent_worktrees", p.recent_worktrees},
              {"scanned_at", json::time_value(p.scanned_at)},
              {"no_undo", p.no_undo}};
}

Result<CleanPreview> clean_preview(App& app, std::vector<std::string> names, bool worktrees,
                                   std::optional<bool> sleeping) {
  // Planning works from the saved scan only; without one there is nothing to plan and the error
  // goes back.
  const auto report = last_scan(app.env);
  if (!report) return fail(report.error());
  // A damaged protected list must not plan as if nothing were protected.
  auto protected_set = clean::protected_folders(app.env);
  if (!protected_set) return fail(std::move(protected_set.error()));
  const bool with_sleeping = !names.empty() && sleeping.value_or(false);
  clean::Plan plan = clean::plan_with(app.env, *report, names, *protected_set, worktrees, with_sleeping);
  auto preview = build_preview(plan, *report);
  // Read before the plan is moved into the action, because the order in which call arguments are
  // evaluated isn't fixed.
  const bool has_items = !plan.items.empty();
  return remember_preview(app, std::move(preview), has_items, CleanAction{std::move(plan)});
}

namespace {

// The question and the run both read the plan stored in the action, so what the person confirms is
// the plan that is carried out.
constexpr RunSpec<CleanAction> kCleanRun{
    JobKind::clean, [](const App&, const CleanAction& a) { return clean_confirmation(a.plan); }, "Cancelled. Nothing was deleted.",
    [](jobs::Job& job, const CleanAction& a) { return run_clean(job, a.plan); }};

// The protected folders as the page has them: their record texts, in the list's order.
Json protected_json(const state::ProtectedSet& folders) {
  Json out = Json::array();
  for (const auto& folder : folders) out.push_back(json::path_value(folder));
  return out;
}

}  // namespace

Outcome<json::Json> clean_run(App& app, std::string token) { return start_run(app, token, kCleanRun); }

Outcome<json::Json> protect_set(App& app, std::string path, bool on) {
  // The page names a folder by its record text; the list holds the folder's bytes.
  const std::string folder = text::path_from_record(path);
  // Protecting needs the folder to exist, since its canonical path is what gets stored. Taking one
  // off works without it, so a deleted folder can still leave the list.
  std::optional<std::string> canonical = state::canonical_dir(app.env, folder);
  if (on && !canonical) return fail("That folder doesn't exist.");
  // Only lifting protection asks, because only that lets a later clean delete more.
  if (!on) {
    const Confirmation ask{
        "Let DustPail clean this project again?",
        fmt::format("{} comes off the protected list. It's only cleaned after a preview and another confirm.",
                    util::printable(path)),
        "Allow cleaning"};
    // Nothing has been written yet, so a refusal leaves the list as it was.
    if (auto yes = ask_first(app, ask, "Cancelled. It's still protected."); !yes) return fail(std::move(yes.error()));
    // The folder may have gone or moved while the question was open.
    canonical = state::canonical_dir(app.env, folder);
  }
  auto list = state::update_protected(app.env, [&](state::ProtectedSet& folders) {
    if (on) {
      folders.insert(*canonical);
    } else {
      // The entry can be stored under the path the folder resolves to now or under the one the
      // page named, for instance when the folder is gone or a link points elsewhere. Both are
      // erased; erasing an absent one does nothing.
      if (canonical) folders.erase(*canonical);
      folders.erase(folder);
    }
  });
  if (!list) return fail(std::move(list.error()));
  return protected_json(*list);
}

Result<json::Json> protected_list(App& app) {
  // An unreadable list is shown as empty here. That affects the display only: clean_preview reads
  // the list itself and stops on the error.
  return protected_json(state::load_protected(app.env).value_or(state::ProtectedSet{}));
}

Confirmation clean_confirmation(const clean::Plan& plan) {
  // Paths count the projects and names are for showing, because two projects can share a name:
  // /a/web and /b/web make "2 projects" but list "web" once. As sets, they also count a project
  // with several folders once.
  std::set<std::string> paths, names, sleeping;
  std::size_t worktrees = 0, packages = 0, builds = 0;
  for (const auto& item : plan.items) {
    paths.insert(item.project_path);
    names.insert(item.project_name);
    if (is_worktree(item)) {
      ++worktrees;
      // Worktrees hold neither packages nor build files in this count, and they don't put a
      // project among the sleeping ones.
      continue;
    }
    // An idle limit below the one for dead projects marks the item's project as sleeping, which
    // adds the note about reinstalling.
    if (item.min_idle_days < clean::kDeadIdleDays) sleeping.insert(item.project_name);
    if (clean::installs_packages(item.path)) ++packages;
    else ++builds;
  }
  const std::size_t folders = plan.items.size() - worktrees;
  std::string what;
  // Three folders and one worktree read "3 folders and 1 worktree"; a kind with no items is left
  // out.
  if (worktrees == 0) what = text::count(folders, "folder");
  else if (folders == 0) what = text::count(worktrees, "worktree");
  else what = fmt::format("{} and {}", text::count(folders, "folder"), text::count(worktrees, "worktree"));
  // What the folders hold, as far as the plan has them: worktrees alone hold neither.
  if (packages > 0 && builds > 0) what += " of downloaded packages and build files";
  else if (packages > 0) what += " of downloaded packages";
  else if (builds > 0) what += " of build files";
  else if (worktrees == 0) what += " of downloaded packages and build files";

  const auto [shown, more] = name_list(names);
  std::string note;
  if (!sleeping.empty()) {
    const auto [s_shown, s_more] = name_list(sleeping);
    note = fmt::format("\n\nSleeping, not dead: {}{}. You'll reinstall their dependencies when you get back to them.",
                       s_shown, s_more);
  }
  const std::string size = util::human_bytes(plan.bytes());
  // What Undo brings back: it reinstalls packages and adds worktrees again; build files come back
  // with the project's next build or run, not with Undo.
  std::string undo = "Each folder is checked again right before it goes, and Undo reinstalls it.";
  // The undo text is settled in steps, and each later case replaces the one before: the default,
  // worktrees alone, any build files, then gaps. Changing the order would let a general promise
  // cover a known exception.
  if (builds == 0 && packages == 0 && worktrees > 0) {
    undo = "Each folder is checked again right before it goes, and Undo brings it back.";
  }
  // The opening joins onto "doesn't bring build files back". With packages and builds but no
  // worktrees it reads "Undo reinstalls the downloaded packages, but doesn't bring build files
  // back"; with builds alone it is just "Undo doesn't bring build files back".
  if (builds > 0) {
    std::string brings;
    if (packages > 0 && worktrees > 0) {
      brings = "Undo reinstalls the downloaded packages and brings the worktrees back, but";
    } else if (packages > 0) {
      brings = "Undo reinstalls the downloaded packages, but";
    } else if (worktrees > 0) {
      brings = "Undo brings the worktrees back, but";
    } else {
      brings = "Undo";
    }
    undo = fmt::format("Each folder is checked again right before it goes. {} doesn't bring build files back: they "
                       "come back the next time you build or run.",
                       brings);
  }
  // This replaces the whole text, so the sentence about checking again is repeated and the one
  // about build files is added back below.
  if (const std::uint64_t lost = clean::folders_without_undo(plan.undo_gaps); lost > 0) {
    std::vector<std::string> why;
    for (const auto& gap : plan.undo_gaps) {
      // Several folders can share a reason. The search keeps each reason once, in the order first
      // met.
      if (std::find(why.begin(), why.end(), gap.reason) == why.end()) why.push_back(gap.reason);
    }
    undo = fmt::format("Each folder is checked again right before it goes. Undo can't bring back {} of them: {}", lost,
                       fmt::join(why, " "));
    if (builds > 0) undo += " Build files come back the next time you build or run, not with Undo.";
  }
  // The size stands in both the title and the button, so the button itself says what a click does.
  return Confirmation{
      fmt::format("Free {}?", size),
      fmt::format("Removes {} from {}: {}{}. The projects themselves stay: your code, .env files and git history are "
                  "never touched.{}\n\n{}",
                  what, text::count(paths.size(), "project"), shown, more, note, undo),
      fmt::format("Free {}", size)};
}

json::Json to_json(const CleanStep& step) {
  return Json{{"kind", step.kind},
              {"project", step.project},
              {"label", step.label},
              {"bytes", step.bytes},
              {"reason", json::nullable(step.reason)}};
}

CleanStep clean_event(const clean::Progress& step) {
  return std::visit(
      [](const auto& e) -> CleanStep {
        using T = std::decay_t<decltype(e)>;
        // A skipped project has no item, so it is handled first and sends an empty label and no
        // bytes.
        if constexpr (std::is_same_v<T, clean::ProjectSkipped>) {
          return {"skipped", e.project, "", 0, e.reason};
        } else if constexpr (std::is_same_v<T, clean::Done>) {
          // Only a finished step carries its size. The others send 0, so adding up the steps
          // counts finished folders alone.
          return {"done", e.item.project_name, e.item.label, e.item.bytes, std::nullopt};
        } else if constexpr (std::is_same_v<T, clean::Skipped>) {
          return {"skipped", e.item.project_name, e.item.label, 0, e.reason};
        } else {
          // Takes every kind of step not named above. A new kind with an item and a reason would
          // compile and be reported as failed, so it needs a branch of its own.
          return {"failed", e.item.project_name, e.item.label, 0, e.reason};
        }
      },
      step);
}

json::Json to_json(const CleanDone& done) {
  Json j{{"run", done.run},
         {"freed", done.freed},
         {"done", done.done},
         {"skipped", done.skipped},
         {"failed", done.failed}};
  j["no_undo"] = done.no_undo;
  j["undo_gaps"] = done.undo_gaps;
  json::put_if(j, "scan_warning", done.scan_warning);
  return j;
}

CleanDone clean_done(const clean::Outcome& outcome, const std::vector<clean::UndoGap>& gaps) {
  // The values follow the order of CleanDone's fields, so reordering those means reordering these.
  // The last one starts empty and is filled below.
  CleanDone done{outcome.run,           outcome.freed(),        outcome.done.size(), triples(outcome.skipped),
                 triples(outcome.failed), outcome.scan_warning, clean::folders_without_undo(gaps), {}};
  for (const auto& gap : gaps) {
    if (std::ranges::find(done.undo_gaps, gap.reason) == done.undo_gaps.end()) done.undo_gaps.push_back(gap.reason);
  }
  return done;
}

jobs::End run_clean(jobs::Job& job, const clean::Plan& plan) {
  // Under the state lock, with the protected folders read again (a damaged list stops it).
  const auto outcome =
      clean::run_job(job.env(), plan, [&job](const clean::Progress& step) { job.progress(clean_event(step)); });
  // Reached only when the run as a whole fails. A single folder that fails is listed in the
  // outcome, and the job still ends as done.
  if (!outcome) return job.error(outcome.error());
  // The gaps are worked out again from the folders removed, not taken from the plan, so folders
  // that were skipped or failed don't count as lost.
  return job.done(to_json(clean_done(*outcome, clean::undo_gaps(job.env(), outcome->done))));
}

}  // namespace dustpail::app
