// Operations over the leak check, its saved report, remote addresses and the hosting
// service's tool. "--tools DIR" right after the operation's name makes DIR the only folder
// tools are looked up in. Output holds paths and kinds only, never a secret value.
#include "core/base/cache.h"
#include "core/base/text.h"
#include "core/safety/backup.h"
#include "core/safety/leaks.h"
#include "tools/dpcore/ops.h"

using dustpail::Result;
using nlohmann::ordered_json;
namespace backup = dustpail::backup;
namespace leaks = dustpail::leaks;
namespace fs = std::filesystem;

namespace {

// A remote address can lack an owner or a repository; those become null, so the three keys are
// present in all cases.
ordered_json remote_json(const leaks::Remote& r) {
  return ordered_json{{"host", r.host},
                      {"owner", r.owner ? ordered_json(*r.owner) : ordered_json(nullptr)},
                      {"repo", r.repo ? ordered_json(*r.repo) : ordered_json(nullptr)}};
}

}  // namespace

DPCORE_OP("leaks-check", "[--tools DIR] [PATH...]", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  // with_tools takes the option off the front and leaves the other arguments in rest. From here on
  // t->env has to be used instead of env, or the chosen tools folder would be ignored.
  auto t = dpcore::with_tools(env, a, "leaks-check");
  if (!t) return std::unexpected(t.error());
  std::vector<leaks::Repo> repos;
  if (t->rest.empty()) {
    // As the app does: the git projects of the last scan that are not linked worktrees.
    const auto report = dustpail::state::read_cache(t->env);
    // A saved scan is needed only when no path was given; with paths on the command line the check
    // runs without one.
    if (!report) return dustpail::fail(std::string(dustpail::state::kScanFirst));
    for (const auto& p : report->projects) {
      // A linked worktree shares its history with the main repository, so checking it too would go
      // over the same commits twice.
      if (p.flags.git && !p.flags.linked_worktree) repos.push_back({p.name, fs::path(p.path)});
    }
  } else {
    // Paths given by hand skip the filter above and are passed on as typed, with a name made from
    // the path.
    for (const auto& path : t->rest) repos.push_back({dpcore::name_of(path), fs::path(path)});
  }
  const auto report = leaks::run_job(t->env, repos, {});
  return leaks::report_text(report);
});

DPCORE_OP("leaks-get", "", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  if (!a.empty()) return dpcore::usage("leaks-get");
  // Loads the saved report and starts no check. With none saved the answer is the bare word null,
  // which is valid JSON.
  const auto report = leaks::load(env);
  return report ? leaks::report_text(*report) : std::string("null");
});

DPCORE_OP("leaks-prompt", "PATH", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  if (a.size() != 1) return dpcore::usage("leaks-prompt");
  const auto report = leaks::load(env);
  if (!report) return dustpail::fail("Check your projects first.");
  for (const auto& p : report->projects) {
    // The path must match the report's text exactly. Projects the report doesn't list fall through
    // to the sentence after the loop.
    if (p.path == a[0]) return dpcore::json_text(ordered_json(leaks::fix_prompt(p)));
  }
  return dustpail::fail("That project had nothing to fix.");
});

DPCORE_OP("parse-remote", "URL", [](const dustpail::Env&, const dpcore::Args& a) -> Result<std::string> {
  if (a.size() != 1) return dpcore::usage("parse-remote");
  return dpcore::json_text(remote_json(leaks::parse_remote(a[0])));
});

DPCORE_OP("gh-user", "[--tools DIR]", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  auto t = dpcore::with_tools(env, a, "gh-user");
  if (!t) return std::unexpected(t.error());
  if (!t->rest.empty()) return dpcore::usage("gh-user");
  const auto gh = backup::find_gh(t->env);
  // A missing gh and a gh that names no user both end as null, so the output doesn't tell them
  // apart.
  const auto user = gh ? backup::gh_user(t->env, *gh) : std::nullopt;
  return dpcore::json_text(user ? ordered_json(*user) : ordered_json(nullptr));
});

DPCORE_OP("gh-visibility", "[--tools DIR] OWNER REPO", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  auto t = dpcore::with_tools(env, a, "gh-visibility");
  if (!t) return std::unexpected(t.error());
  if (t->rest.size() != 2) return dpcore::usage("gh-visibility");
  const auto gh = backup::find_gh(t->env);
  // As in gh-user, null covers both a missing gh and a visibility that couldn't be learned.
  // gh-repo-state reports those two cases as errors instead.
  const auto visible = gh ? backup::repo_visibility(t->env, *gh, t->rest[0], t->rest[1]) : std::nullopt;
  return dpcore::json_text(visible ? ordered_json(*visible) : ordered_json(nullptr));
});

DPCORE_OP("gh-repo-state", "[--tools DIR] OWNER REPO", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  auto t = dpcore::with_tools(env, a, "gh-repo-state");
  if (!t) return std::unexpected(t.error());
  if (t->rest.size() != 2) return dpcore::usage("gh-repo-state");
  // Names gh could read as anything but a name (an option, another path) never reach it.
  const auto usable = [](const std::string& n) { return backup::safe_name(n) && !n.starts_with('-'); };
  // Tested before gh is looked for, so an unusable name gets the same answer on a machine without
  // gh. The dash test is there because a command-line tool reads a word such as "-h" as an option,
  // even if its characters are fine for a name.
  if (!usable(t->rest[0]) || !usable(t->rest[1])) {
    return dustpail::fail("That isn't a name GitHub can have.");
  }
  const auto gh = backup::find_gh(t->env);
  // Unlike the two operations above, a missing gh is an error here, so a printed state means that
  // gh was found and repo_state gave an answer.
  if (!gh) return dustpail::fail("gh isn't installed where DustPail can find it.");
  const auto state = backup::repo_state(t->env, *gh, t->rest[0], t->rest[1]);
  if (!state) return std::unexpected(state.error());
  return dpcore::json_text(ordered_json(std::string(backup::state_text(*state))));
});
