#include "app/commands/clean.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "app/app.h"
#include "app/jobs/job.h"
#include "app/state/guards.h"
#include "core/base/cache.h"
#include "core/base/settings.h"
#include "core/base/util.h"

namespace dustpail::app {
namespace {

using json::Json;

constexpr std::string_view kNoScan = "Scan your projects first, then try again.";
constexpr std::size_t kNamesShown = 8;

bool is_worktree(const clean::Item& item) { return item.method == clean::Method::RemoveWorktree; }

// The restore commands as one line: arguments joined by a space, commands by " && ".
std::string restore_line(const clean::Item& item) {
  std::string out;
  for (const auto& command : item.restore) {
    if (!out.empty()) out += " && ";
    out += fmt::format("{}", fmt::join(command, " "));
  }
  return out;
}

std::optional<std::string> warning_of(const model::Project* project) {
  if (!project) return std::nullopt;
  if (project->flags.dirty) return "Has unsaved files. They stay; only the folders listed go.";
  if (project->flags.unpushed && project->commit_count != 0) {
    return "Not pushed. The code stays; only the folders listed go.";
  }
  return std::nullopt;
}

// The first eight names, made printable and joined, and " and {} more" for the rest.
std::pair<std::string, std::string> name_list(const std::set<std::string>& names) {
  std::string shown;
  std::size_t n = 0;
  for (const auto& name : names) {
    if (n++ == kNamesShown) break;
    if (!shown.empty()) shown += ", ";
    shown += util::printable(name);
  }
  std::string more = names.size() > kNamesShown ? fmt::format(" and {} more", names.size() - kNamesShown) : "";
  return {std::move(shown), std::move(more)};
}

Json pairs(const std::vector<std::pair<clean::Item, std::string>>& list) {
  Json out = Json::array();
  for (const auto& [item, reason] : list) out.push_back(Json::array({item.project_name, item.label, reason}));
  return out;
}

Json preview_json(const clean::Plan& plan, const model::ScanReport& report) {
  std::map<std::string_view, const model::Project*> by_path;
  for (const auto& p : report.projects) by_path.try_emplace(p.path, &p);

  struct Group {
    Json head;  // name, path
    std::uint64_t bytes = 0;
    std::vector<std::pair<std::uint64_t, Json>> folders;
    std::uint64_t worktrees = 0;
    std::optional<std::string> warning;
  };
  std::map<std::string, Group> groups;
  std::map<std::string, std::uint64_t> comes_back;
  std::uint64_t worktrees = 0;
  for (const auto& item : plan.items) {
    auto [it, fresh] = groups.try_emplace(item.project_path);
    Group& g = it->second;
    if (fresh) {
      const auto found = by_path.find(item.project_path);
      g.head = Json{{"name", item.project_name}, {"path", item.project_path}};
      g.warning = warning_of(found == by_path.end() ? nullptr : found->second);
    }
    g.bytes += item.bytes;
    const std::string line = restore_line(item);
    if (is_worktree(item)) {
      ++g.worktrees;
      ++worktrees;
      ++comes_back["git worktree add (the branch is kept)"];
      continue;
    }
    g.folders.emplace_back(item.bytes, Json{{"label", item.label},
                                            {"kind", item.kind},
                                            {"bytes", item.bytes},
                                            {"restore", item.restore.empty() ? Json(nullptr) : Json(line)}});
    ++comes_back[item.restore.empty() ? std::string("rebuilds on the next build or run") : line];
  }

  std::vector<Group*> ordered;
  for (auto& [path, g] : groups) {
    std::ranges::stable_sort(g.folders, std::greater{}, &std::pair<std::uint64_t, Json>::first);
    ordered.push_back(&g);
  }
  std::ranges::stable_sort(ordered, std::greater{}, [](const Group* g) { return g->bytes; });
  Json projects = Json::array();
  for (const Group* g : ordered) {
    Json folders = Json::array();
    for (const auto& f : g->folders) folders.push_back(f.second);
    Json p = g->head;
    p["bytes"] = g->bytes;
    p["folders"] = std::move(folders);
    p["worktrees"] = g->worktrees;
    p["warning"] = json::nullable(g->warning);
    projects.push_back(std::move(p));
  }

  std::vector<std::pair<std::string, std::uint64_t>> ways(comes_back.begin(), comes_back.end());
  std::ranges::stable_sort(ways, std::greater{}, &std::pair<std::string, std::uint64_t>::second);
  Json back = Json::array();
  for (const auto& [text, count] : ways) back.push_back(Json::array({text, count}));
  Json skipped = Json::array();
  for (const auto& s : plan.skipped) skipped.push_back(Json::array({s.name, s.reason}));
  Json held = Json::array();
  for (const auto& [label, reason] : plan.held_worktrees) held.push_back(Json::array({label, reason}));

  Json out = Json::object();
  out["token"] = nullptr;
  out["bytes"] = plan.bytes();
  out["folders"] = plan.items.size() - worktrees;
  out["worktrees"] = worktrees;
  out["projects"] = std::move(projects);
  out["comes_back"] = std::move(back);
  out["skipped"] = std::move(skipped);
  out["held_worktrees"] = std::move(held);
  out["recent_worktrees"] = plan.recent_worktrees;
  out["scanned_at"] = json::time_value(report.scanned_at);
  return out;
}

}  // namespace

Result<json::Json> clean_preview(App& app, std::vector<std::string> names, bool worktrees,
                                 std::optional<bool> sleeping) {
  const auto report = state::read_cache(app.env);
  if (!report) return fail(std::string(kNoScan));
  // A damaged protected list must not plan as if nothing were protected.
  auto protected_set = clean::protected_folders(app.env);
  if (!protected_set) return fail(std::move(protected_set.error()));
  const bool with_sleeping = !names.empty() && sleeping.value_or(false);
  clean::Plan plan = clean::plan_with(app.env, *report, names, *protected_set, worktrees, with_sleeping);
  Json out = preview_json(plan, *report);
  if (!plan.items.empty()) {
    auto token = app.state.remember(CleanAction{std::move(plan)});
    if (!token) return fail(std::move(token.error()));
    out["token"] = std::move(*token);
  }
  return out;
}

Result<json::Json> clean_run(App& app, std::string token) {
  return start_run<CleanAction>(app, token, "clean",
                                [](jobs::Job& job, const CleanAction& action) { return run_clean(job, action.plan); });
}

Result<json::Json> protect_set(App& app, std::string path, bool on) {
  std::optional<std::string> canonical = state::canonical_dir(app.env, path);
  if (on && !canonical) return fail("That folder doesn't exist.");
  if (!on) {
    const bool yes = confirm_native(
        app, "Let DustPail clean this project again?",
        fmt::format("{} comes off the protected list. It's only cleaned after a preview and another confirm.",
                    util::printable(path)),
        "Allow cleaning");
    if (!yes) return fail("Cancelled. It's still protected.");
    // The folder may have gone or moved while the question was open.
    canonical = state::canonical_dir(app.env, path);
  }
  // A damaged list is refused, not replaced: its folders would silently lose their protection.
  auto list = state::load_protected(app.env);
  if (!list) return fail(std::move(list.error()));
  if (on) {
    list->insert(*canonical);
  } else {
    if (canonical) list->erase(*canonical);
    list->erase(path);
  }
  if (auto saved = state::save_protected(app.env, *list); !saved) return fail(plain(saved.error(), "save the list"));
  return Json(*list);
}

Result<json::Json> protected_list(App& app) {
  return Json(state::load_protected(app.env).value_or(state::ProtectedSet{}));
}

Confirmation clean_confirmation(const clean::Plan& plan) {
  std::set<std::string> paths, names, sleeping;
  std::size_t worktrees = 0;
  for (const auto& item : plan.items) {
    paths.insert(item.project_path);
    names.insert(item.project_name);
    if (is_worktree(item)) {
      ++worktrees;
    } else if (item.min_idle_days < clean::kDeadIdleDays) {
      sleeping.insert(item.project_name);
    }
  }
  const std::size_t folders = plan.items.size() - worktrees;
  std::string what;
  if (worktrees == 0) what = fmt::format("{} folders", folders);
  else if (folders == 0) what = fmt::format("{} worktrees", worktrees);
  else what = fmt::format("{} folders and {} worktrees", folders, worktrees);

  const auto [shown, more] = name_list(names);
  std::string note;
  if (!sleeping.empty()) {
    const auto [s_shown, s_more] = name_list(sleeping);
    note = fmt::format("\n\nSleeping, not dead: {}{}. You'll reinstall their dependencies when you get back to them.",
                       s_shown, s_more);
  }
  const std::string size = util::human_bytes(plan.bytes());
  return Confirmation{
      fmt::format("Free {}?", size),
      fmt::format("Removes {} of downloaded packages and build files from {} projects: {}{}. The projects themselves "
                  "stay: your code, .env files and git history are never touched.{}\n\nEach folder is checked again "
                  "right before it goes, and Undo reinstalls it.",
                  what, paths.size(), shown, more, note),
      fmt::format("Free {}", size)};
}

json::Json clean_event(const clean::Progress& step) {
  auto event = [](const char* kind, const std::string& project, const std::string& label, std::uint64_t bytes,
                  const std::string* reason) {
    return Json{{"kind", kind},
                {"project", project},
                {"label", label},
                {"bytes", bytes},
                {"reason", reason ? Json(*reason) : Json(nullptr)}};
  };
  return std::visit(
      [&](const auto& e) -> Json {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, clean::ProjectSkipped>) {
          return event("skipped", e.project, "", 0, &e.reason);
        } else if constexpr (std::is_same_v<T, clean::Done>) {
          return event("done", e.item.project_name, e.item.label, e.item.bytes, nullptr);
        } else if constexpr (std::is_same_v<T, clean::Skipped>) {
          return event("skipped", e.item.project_name, e.item.label, 0, &e.reason);
        } else {
          return event("failed", e.item.project_name, e.item.label, 0, &e.reason);
        }
      },
      step);
}

json::Json clean_done(const clean::Outcome& outcome) {
  return Json{{"run", outcome.run},
              {"freed", outcome.freed()},
              {"done", outcome.done.size()},
              {"skipped", pairs(outcome.skipped)},
              {"failed", pairs(outcome.failed)}};
}

jobs::End run_clean(jobs::Job& job, const clean::Plan& plan) {
  const auto ask = clean_confirmation(plan);
  if (!confirm_native(job.app(), ask.title, ask.message, ask.button)) {
    return job.error("Cancelled. Nothing was deleted.");
  }
  // Under the state lock, with the protected folders read again (a damaged list stops it).
  const auto outcome = clean::run_job(job.env(), plan,
                                      [&job](const clean::Progress& step) { job.emit("progress", clean_event(step)); });
  if (!outcome) return job.error(outcome.error().text);
  return job.done(clean_done(*outcome));
}

}  // namespace dustpail::app
