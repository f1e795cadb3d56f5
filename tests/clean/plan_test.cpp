/*
 * Checks how a scan report becomes a plan of folders to remove, and what is held back and why. The
 * tests build reports by hand over temporary folders, pass them to plan_with and read the result:
 * items to remove, skipped projects, held or recent worktrees, and gaps in what Undo can restore.
 * Worktree tests use a real git repository, and must age the worktree after their last change to
 * it, since new files would make it look recently used. The remaining tests call the helpers for
 * restore commands, reason texts and protected folders directly.
 */
#include "core/clean/plan.h"

#include <gtest/gtest.h>

#include "core/base/settings.h"
#include "core/base/state.h"
#include "core/base/util.h"
#include "tests/clean/fixture.h"
#include "tests/support/support.h"
#include "tests/support/trees.h"

namespace dustpail::clean {
namespace {

using model::State;
using testing::age_tree;
using testing::kDay;
using testing::node_project;
using testing::project_record;
using testing::regen_finding;
using testing::TempDir;
using testing::World;
using testing::worktree_finding;
using testing::write_file;
namespace fs = std::filesystem;

// Keeps the order of the plan, so a comparison with this list checks the run order as well as the
// contents.
std::vector<std::string> paths_of(const Plan& plan) {
  std::vector<std::string> out;
  for (const auto& i : plan.items) out.push_back(i.path);
  return out;
}

TEST(Plan, DeadProjectsFoldersWithRestoreFromTheLockFile) {
  TempDir t;
  const fs::path shop = node_project(t / "shop", 100, "pnpm-lock.yaml");
  model::ScanReport report;
  auto dead = project_record(shop, State::Dead,
                             {regen_finding(shop / "dist", 300, "build output"), regen_finding(shop / "node_modules", 900)});
  // The precious and the redownloadable folder carry larger figures than the other two, yet
  // neither is planned. The tier decides what may go, and size can't override it.
  auto precious = regen_finding(shop / "data", 5000);
  precious.tier = model::Tier::Precious;
  dead.findings.push_back(precious);
  auto redownload = regen_finding(shop / "models", 7000);
  redownload.tier = model::Tier::Redownloadable;
  dead.findings.push_back(redownload);
  report.projects.push_back(dead);
  // With no names given, projects that aren't dead are passed over silently, which is why skipped
  // is empty below.
  report.projects.push_back(project_record(t / "alive", State::Alive, {regen_finding(t / "alive" / "dist", 1)}));
  report.projects.push_back(project_record(t / "sleepy", State::Dormant, {regen_finding(t / "sleepy" / "dist", 1)}));

  // After the report come the selected names or paths, the protected folders, whether to plan
  // worktrees, and whether sleeping projects may be cleaned. An empty selection means all dead
  // projects.
  const Plan plan = plan_with(testing::plain_env(), report, {}, {}, false, false);
  ASSERT_EQ(plan.items.size(), 2u);
  const Item& nm = plan.items[0];
  EXPECT_EQ(nm.path, (shop / "node_modules").string());
  // The pnpm lock file in the project picks both the tool and the frozen install, which restores
  // the locked versions. The command has to run in the project folder, so that is kept as
  // restore_dir.
  EXPECT_EQ(nm.restore, (std::vector<Command>{{"pnpm", "install", "--frozen-lockfile"}}));
  EXPECT_EQ(nm.restore_dir, shop.string());
  EXPECT_EQ(nm.kind, "dependencies");
  EXPECT_EQ(nm.method, Method::Delete);
  // Items of a dead project carry 45 days here. A sleeping project chosen by path carries 14, as
  // the selection test shows.
  EXPECT_EQ(nm.min_idle_days, 45);
  EXPECT_EQ(nm.project_name, "shop");
  EXPECT_EQ(plan.items[1].kind, "build output");
  EXPECT_TRUE(plan.items[1].restore.empty());
  EXPECT_TRUE(plan.skipped.empty());
  // What the preview offers is measured as the folders are now, as du counts them, not the
  // scan's figures.
  EXPECT_EQ(plan.bytes(), std::stoull(testing::sh("du -sB1 --total dist node_modules | tail -n 1 | cut -f1", shop)));
}

TEST(Plan, SelectionByNameAndPath) {
  TempDir t;
  model::ScanReport report;
  report.projects.push_back(project_record(t / "Shop", State::Dead, {regen_finding(t / "Shop" / "dist", 1)}));
  report.projects.push_back(project_record(t / "live", State::Alive, {regen_finding(t / "live" / "dist", 1)}));
  report.projects.push_back(project_record(t / "nap", State::Dormant, {regen_finding(t / "nap" / "dist", 1)}));
  const auto shop_path = (t / "Shop").string();

  // A name matches in any case, but a path has to match exactly.
  EXPECT_EQ(plan_with(testing::plain_env(), report, {"sHOP"}, {}, false, false).items.size(), 1u);
  EXPECT_EQ(plan_with(testing::plain_env(), report, {shop_path}, {}, false, false).items.size(), 1u);
  std::string wrong_case = shop_path;
  // The path ends in Shop, so the fourth character from the end is its capital S. Changing that
  // one letter is enough for the path to select nothing.
  wrong_case[wrong_case.size() - 4] = 's';
  EXPECT_TRUE(plan_with(testing::plain_env(), report, {wrong_case}, {}, false, false).items.empty());

  // A dormant project only by its exact path with sleeping on.
  const auto nap_path = (t / "nap").string();
  const Plan by_path = plan_with(testing::plain_env(), report, {nap_path}, {}, false, true);
  ASSERT_EQ(by_path.items.size(), 1u);
  EXPECT_EQ(by_path.items[0].min_idle_days, 14);
  // Selecting by name isn't enough for a sleeping project, even with sleeping on. Both projects
  // were asked for, so both are explained in skipped, and live comes before nap although the names
  // were given the other way round.
  const Plan by_name = plan_with(testing::plain_env(), report, {"nap", "live"}, {}, false, true);
  EXPECT_TRUE(by_name.items.empty());
  EXPECT_EQ(by_name.skipped, (std::vector<SkippedProject>{{"live", "is active: only dead projects are cleaned"},
                                                          {"nap", "is sleeping: only dead projects are cleaned"}}));
  const Plan not_sleeping = plan_with(testing::plain_env(), report, {nap_path}, {}, false, false);
  EXPECT_EQ(not_sleeping.skipped, (std::vector<SkippedProject>{{"nap", "is sleeping: only dead projects are cleaned"}}));
  // Sleeping without names leaves no trace.
  const Plan all = plan_with(testing::plain_env(), report, {}, {}, false, true);
  // The one item is the dead Shop. Turning sleeping on without naming a path doesn't add nap.
  EXPECT_EQ(all.items.size(), 1u);
  EXPECT_TRUE(all.skipped.empty());
}

TEST(Plan, ProtectedAndRunningProjectsAreSkipped) {
  TempDir t;
  model::ScanReport report;
  report.projects.push_back(project_record(t / "kept", State::Dead, {regen_finding(t / "kept" / "dist", 1),
                                                                     worktree_finding(t / "kept" / "wt", 5, "b")}));
  auto running = project_record(t / "busy", State::Dead, {regen_finding(t / "busy" / "dist", 1)});
  running.flags.running = true;
  report.projects.push_back(running);
  report.projects.push_back(project_record(t / "bare", State::Dead));  // nothing to clean: no trace

  // The protected folder is kept/src, below the project, and it shields the whole project. Its
  // worktree is neither planned nor listed as held, even though worktrees are asked for.
  const Plan plan = plan_with(testing::plain_env(), report, {}, {(t / "kept" / "src").string()}, true, false);
  EXPECT_TRUE(plan.items.empty());
  EXPECT_TRUE(plan.held_worktrees.empty());
  EXPECT_EQ(plan.skipped, (std::vector<SkippedProject>{{"kept", "protected"}, {"busy", "something is running in it"}}));
}

TEST(Plan, RunOrderBiggestProjectFirstThenPathThenSize) {
  TempDir t;
  // The folders' sizes now, in hundreds of kilobytes; the scan's figures are all the same.
  for (const auto& [rel, size] : {std::pair{"b/dist", 10}, {"b/out", 10}, {"a/dist", 5}, {"a/build", 15}, {"c/dist", 30}}) {
    // The multiplier turns 30 into 3,000,000 bytes, large enough that rounding to disk blocks
    // can't change the order.
    testing::allocate_file(t / rel / "blob", static_cast<std::uint64_t>(size) * 100'000);
  }
  model::ScanReport report;
  report.projects.push_back(project_record(t / "b", State::Dead, {regen_finding(t / "b" / "dist", 1),
                                                                  regen_finding(t / "b" / "out", 1)}));
  report.projects.push_back(project_record(t / "a", State::Dead, {regen_finding(t / "a" / "dist", 1),
                                                                  regen_finding(t / "a" / "build", 1)}));
  report.projects.push_back(project_record(t / "c", State::Dead, {regen_finding(t / "c" / "dist", 1)}));
  const auto plan = plan_with(testing::plain_env(), report, {}, {}, false, false);
  const auto s = [&](const char* rel) { return (t / rel).string(); };
  // In the units above c has 30, a has 5 + 15 = 20 and b has 10 + 10 = 20. So c goes first, and
  // the tie between a and b falls to the path. Inside a, build with 15 precedes dist with 5, and
  // inside b the equal sizes leave it to the path again, dist before out.
  EXPECT_EQ(paths_of(plan), (std::vector<std::string>{s("c/dist"), s("a/build"), s("a/dist"), s("b/dist"), s("b/out")}));
}

// Undo's commands: the restore the scan chose when it is one the classifier gives for the
// folder, else the classifier's choice among the tools installed now (here no uv); none for
// folders that come back with the next build.
TEST(Plan, RestoreCommandsByFolderName) {
  TempDir t;
  write_file(t / "uvp" / "pyproject.toml", "");
  write_file(t / "req" / "requirements.txt", "");
  write_file(t / "lock" / "uv.lock", "");
  // This project has both kinds of Python file, so its command depends on whether uv is available
  // or was chosen by the scan.
  write_file(t / "lock" / "requirements.txt", "");
  fs::create_directories(t / "none");
  // The lock file sits at the root while the package is two levels down, so the lookup has to
  // climb from the folder towards the project.
  write_file(t / "mono" / "pnpm-lock.yaml", "");
  write_file(t / "mono" / "pkgs" / "ui" / "package.json", "{}");
  write_file(t / "npm" / "package-lock.json", "{}");
  // The manifest makes target a Rust build folder. Its row expects no commands even though the
  // scan chose cargo build.
  write_file(t / "npm" / "Cargo.toml", "");
  // The order matters: the second command runs the pip that the first one creates. Its path is
  // relative, so both must run in the folder that holds .venv.
  const std::vector<Command> pip = {{"python3", "-m", "venv", ".venv"},
                                    {".venv/bin/pip", "install", "-r", "requirements.txt"}};
  const struct {
    fs::path folder;
    fs::path project;
    // The restore line the scan recorded, or nothing if it had none. It is a suggestion: npm
    // install is replaced by npm ci when there is a package-lock.json.
    std::optional<std::string> chosen;
    std::vector<Command> want;
  } cases[] = {
      {t / "uvp" / "venv", t / "uvp", std::nullopt, {{"uv", "sync"}}},
      {t / "req" / ".venv", t / "req", std::nullopt, pip},
      {t / "req" / ".venv", t / "req", "pip install -r requirements.txt", pip},  // an older version's line
      {t / "lock" / ".venv", t / "lock", std::nullopt, pip},                     // uv isn't installed
      {t / "lock" / ".venv", t / "lock", "uv sync --locked", {{"uv", "sync", "--locked"}}},  // the scan found uv
      {t / "none" / "env", t / "none", std::nullopt, {{"uv", "sync"}}},
      {t / "mono" / "pkgs" / "ui" / "node_modules", t / "mono", std::nullopt, {{"pnpm", "install", "--frozen-lockfile"}}},
      {t / "npm" / "node_modules", t / "npm", "npm install", {{"npm", "ci"}}},
      {t / "npm" / "Pods", t / "npm", std::nullopt, {{"pod", "install"}}},
      {t / "npm" / ".dart_tool", t / "npm", std::nullopt, {{"flutter", "pub", "get"}}},
      {t / "npm" / "target", t / "npm", "cargo build", {}},
      {t / "npm" / "dist", t / "npm", std::nullopt, {}},
  };
  Env env = testing::plain_env();
  // Limiting the search to the system folders hides a uv installed elsewhere on the machine. The
  // pip row for the project with both files depends on that, so the next line stops the test if uv
  // is still found.
  env.tool_dirs = {"/usr/bin", "/bin"};
  ASSERT_FALSE(util::find_tool(env, "uv"));
  for (const auto& c : cases) {
    EXPECT_EQ(restore_commands(env, c.folder, c.project, c.chosen), c.want) << c.folder << " " << c.chosen.value_or("");
  }
}

// A restore whose program isn't installed is said in the plan, once per project and reason,
// with the folders it keeps from coming back.
TEST(Plan, RestoresWhoseToolIsMissingAreSaid) {
  TempDir t;
  const fs::path shop = node_project(t / "shop", 100, "pnpm-lock.yaml");
  // The nested package has no lock file of its own, so it is restored through the one in shop.
  // Both node_modules folders then lack the same tool for the same reason.
  write_file(shop / "web" / "package.json", "{}");
  model::ScanReport report;
  report.projects.push_back(project_record(
      shop, State::Dead, {regen_finding(shop / "node_modules", 900), regen_finding(shop / "web" / "node_modules", 90)}));
  Env env = testing::plain_env();
  env.tool_dirs = {"/usr/bin", "/bin"};
  ASSERT_FALSE(util::find_tool(env, "pnpm"));
  const Plan plan = plan_with(env, report, {}, {}, false, false);
  // A missing tool doesn't hold the folders back. They are still planned, and the gap is a warning
  // beside them.
  ASSERT_EQ(plan.items.size(), 2u);
  // The two folders share a project and a reason, so they merge into one entry with a count of 2.
  EXPECT_EQ(plan.undo_gaps,
            (std::vector<UndoGap>{{shop.string(),
                                   "pnpm isn't installed, so Undo can't run `pnpm install --frozen-lockfile` until it is.",
                                   2}}));
}

TEST(Plan, ReasonTexts) {
  // Up to three names are written out in full. With five, the first three are followed by an
  // ellipsis, so the text stays short however many files there are.
  EXPECT_EQ(hidden_reason({"a", "b", "c"}), "git was told to ignore changes to a, b, c, so edits there wouldn't show");
  EXPECT_EQ(hidden_reason({"a", "b", "c", "d", "e"}),
            "git was told to ignore changes to a, b, c \u2026, so edits there wouldn't show");
  EXPECT_EQ(keepers_reason({"x.db"}), "removing it would also delete ignored files: x.db");
  // A folder isn't inside itself, except for the root. Trailing slashes are ignored, and whole
  // path parts are compared, so /ab isn't inside /a although the text begins the same.
  EXPECT_TRUE(inside("/a/b", "/a"));
  EXPECT_TRUE(inside("/a/b", "/a///"));
  EXPECT_FALSE(inside("/a", "/a"));
  EXPECT_FALSE(inside("/ab", "/a"));
  EXPECT_TRUE(inside("/", "/"));
  EXPECT_TRUE(inside("/x", "/"));
  // Protection works in both directions: a protected folder within the project shields it, and so
  // does one that contains it. A sibling such as /p/apps, which merely shares the first letters,
  // does not.
  EXPECT_TRUE(is_protected("/p/app", {"/p/app/src"}));
  EXPECT_TRUE(is_protected("/p/app", {"/p"}));
  EXPECT_FALSE(is_protected("/p/app", {"/p/apps"}));
}

// A repository whose single commit is 90 days old, with a linked worktree on the branch feature.
// The members depend on their order: the temporary folder is made first and removed last, because
// the repository and the worktree path lie inside it.
struct WorktreeProject {
  TempDir t;
  std::int64_t now = testing::now_seconds();
  testing::GitRepo repo{t / "app"};
  fs::path wt = t / "app" / ".worktrees" / "feature";

  WorktreeProject() {
    // Ignoring .worktrees/ keeps the linked worktree from showing up as untracked in the main
    // checkout. The five text files give a later test enough tracked names to pass the limit of
    // three.
    repo.commit("start", now - 90 * kDay,
                {{".gitignore", ".worktrees/\n"}, {"a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c"}, {"d.txt", "d"},
                 {"e.txt", "e"}});
    // The new branch starts at the first commit and has none of its own, which matters to the test
    // about recent worktrees.
    repo.git({"worktree", "add", "-q", "-b", "feature", wt.string()});
  }
  // Passing no branch stands for a detached worktree, and zero bytes for an empty one. The project
  // is marked alive on purpose: its worktrees can be planned even though its other folders could
  // not.
  model::ScanReport report(std::uint64_t bytes = 100, const std::optional<std::string>& branch = "feature") const {
    auto f = worktree_finding(wt, bytes, "feature");
    f.branch = branch;
    model::ScanReport r;
    r.projects.push_back(project_record(repo.path(), State::Alive, {f}));
    return r;
  }
  // The commit is empty, so it moves the branch without changing a file. Its date comes from the
  // environment and can lie in the past.
  void commit_in_worktree(std::int64_t when) const {
    const auto env = testing::git_env(when);
    EXPECT_EQ(testing::run_command({"/usr/bin/git", "commit", "-q", "--allow-empty", "-m", "wip"}, wt, env).exit_code, 0);
  }
};

TEST(PlanWorktrees, QuietWorktreeIsPlannedWithGitRestore) {
  WorktreeProject w;
  // Thirty days is less than the item's min_idle_days of 45, yet the worktree is planned. The plan
  // judges a quiet worktree by a shorter limit than the one it writes on the item.
  age_tree(w.wt, w.now - 30 * kDay);
  const Plan plan = plan_with(testing::plain_env(), w.report(), {}, {}, true, false);
  ASSERT_EQ(plan.items.size(), 1u);
  const Item& i = plan.items[0];
  EXPECT_EQ(i.method, Method::RemoveWorktree);
  EXPECT_EQ(i.kind, "worktree");
  // Adding the worktree again needs the branch, so a finding without one can't be restored this
  // way. The command runs in the main repository, since the worktree's own folder is gone by then.
  EXPECT_EQ(i.restore, (std::vector<Command>{{"git", "worktree", "add", w.wt.string(), "feature"}}));
  EXPECT_EQ(i.restore_dir, w.repo.path().string());
  EXPECT_EQ(i.min_idle_days, 45);
  // Worktrees only when asked for; a detached or empty finding leaves no trace.
  EXPECT_TRUE(plan_with(testing::plain_env(), w.report(), {}, {}, false, false).items.empty());
  const Plan detached = plan_with(testing::plain_env(), w.report(100, std::nullopt), {}, {}, true, false);
  EXPECT_TRUE(detached.items.empty());
  EXPECT_TRUE(detached.held_worktrees.empty());
  EXPECT_EQ(detached.recent_worktrees, 0u);
  EXPECT_TRUE(plan_with(testing::plain_env(), w.report(0), {}, {}, true, false).items.empty());
}

TEST(PlanWorktrees, TwoDaysOldIsRecentUnlessTheBranchHasCommits) {
  WorktreeProject w;
  // The extra hour puts the age clearly past two full days. The plan's clock is set to the same
  // moment, so the time the test takes can't shift the result.
  age_tree(w.wt, w.now - 2 * kDay - 3600);
  const Plan recent = plan_with(testing::at_time(testing::plain_env(), w.now), w.report(), {}, {}, true, false);
  EXPECT_TRUE(recent.items.empty());
  EXPECT_EQ(recent.recent_worktrees, 1u);
  // At the same file age, a commit of its own is enough to turn the worktree from recent into
  // planned.
  w.commit_in_worktree(w.now - 3 * kDay);
  // Aging it again undoes any change the commit made to file times, which leaves the commit as the
  // one difference between the two plans.
  age_tree(w.wt, w.now - 2 * kDay - 3600);
  const Plan planned = plan_with(testing::at_time(testing::plain_env(), w.now), w.report(), {}, {}, true, false);
  EXPECT_EQ(planned.items.size(), 1u);
  EXPECT_EQ(planned.recent_worktrees, 0u);
}

TEST(PlanWorktrees, HiddenChangesAndKeepersAreHeld) {
  WorktreeProject w;
  for (const char* f : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}) {
    // With this flag git assumes the file is unchanged and leaves edits out of its status, so a
    // worktree with lost work could look unmodified. Five files are marked and the reason names
    // three.
    ASSERT_EQ(testing::run_command({"/usr/bin/git", "update-index", "--assume-unchanged", f}, w.wt, testing::git_env())
                  .exit_code,
              0);
  }
  age_tree(w.wt, w.now - 30 * kDay);
  const Plan hidden = plan_with(testing::plain_env(), w.report(), {}, {}, true, false);
  EXPECT_TRUE(hidden.items.empty());
  ASSERT_EQ(hidden.held_worktrees.size(), 1u);
  EXPECT_EQ(hidden.held_worktrees[0],
            std::make_pair(std::string("worktree feature"),
                           std::string("git was told to ignore changes to a.txt, b.txt, c.txt \u2026, so edits there "
                                       "wouldn't show")));
  // The flags are removed so that the next plan is held for its ignored files alone.
  for (const char* f : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}) {
    testing::run_command({"/usr/bin/git", "update-index", "--no-assume-unchanged", f}, w.wt, testing::git_env());
  }
  // All three files written next are ignored, so git status wouldn't mention them by default. The
  // reason names local.db and the folder notes/ as a whole, but not debug.log, so a log file
  // doesn't count as something worth keeping.
  write_file(w.wt / ".gitignore", ".worktrees/\n*.db\nnotes/\n*.log\n");
  write_file(w.wt / "local.db", "x");
  write_file(w.wt / "debug.log", "x");
  write_file(w.wt / "notes" / "todo.md", "x");
  // The files were just written, and without this the worktree would count as recently used.
  age_tree(w.wt, w.now - 30 * kDay);
  const Plan keepers = plan_with(testing::plain_env(), w.report(), {}, {}, true, false);
  ASSERT_EQ(keepers.held_worktrees.size(), 1u);
  EXPECT_EQ(keepers.held_worktrees[0].second, "removing it would also delete ignored files: local.db, notes/");
}

// Git refuses to remove a worktree that holds a submodule, so the plan holds it back.
TEST(PlanWorktrees, WorktreeHoldingASubmoduleIsHeld) {
  WorktreeProject w;
  testing::GitRepo lib(w.t / "lib");
  lib.commit("lib", w.now - 90 * kDay, {{"lib.txt", "l"}});
  // Git refuses local paths as submodule sources by default, so the file protocol has to be
  // allowed for this one command.
  const auto add = testing::run_command(
      {"/usr/bin/git", "-c", "protocol.file.allow=always", "submodule", "add", "-q", lib.path().string(), "lib"}, w.wt,
      testing::git_env(w.now - 60 * kDay));
  ASSERT_EQ(add.exit_code, 0) << add.err;
  const auto commit = testing::run_command({"/usr/bin/git", "commit", "-q", "-m", "add lib"}, w.wt,
                                           testing::git_env(w.now - 60 * kDay));
  ASSERT_EQ(commit.exit_code, 0) << commit.err;
  // Aged past the recent limit, so that the submodule is what holds it back.
  age_tree(w.wt, w.now - 30 * kDay);

  const Plan plan = plan_with(testing::plain_env(), w.report(), {}, {}, true, false);
  EXPECT_TRUE(plan.items.empty());
  ASSERT_EQ(plan.held_worktrees.size(), 1u);
  EXPECT_EQ(plan.held_worktrees[0].second, "it holds a submodule, and git won't remove a worktree that does");
  // That is git's own rule, for the removal the clean runs.
  const auto remove =
      testing::run_command({"/usr/bin/git", "worktree", "remove", w.wt.string()}, w.repo.path(), testing::git_env());
  // Removal without force fails and leaves the folder in place. The message is searched for one
  // word, which leaves room for differences in git's wording.
  EXPECT_NE(remove.exit_code, 0);
  EXPECT_NE(remove.err.find("submodule"), std::string::npos) << remove.err;
  EXPECT_TRUE(fs::exists(w.wt));
}

TEST(PlanWorktrees, OutsideItsProjectIsHeld) {
  WorktreeProject w;
  // The folder lies beside app, not under it, although git treats it as a worktree of the same
  // repository.
  const fs::path outside = w.t / "elsewhere";
  w.repo.git({"worktree", "add", "-q", "-b", "loose", outside.string()});
  model::ScanReport r;
  r.projects.push_back(project_record(w.repo.path(), State::Dead, {worktree_finding(outside, 10, "loose")}));
  const Plan plan = plan_with(testing::plain_env(), r, {}, {}, true, false);
  ASSERT_EQ(plan.held_worktrees.size(), 1u);
  // The text names the project the worktree was expected in. Held worktrees are left for the user
  // to remove.
  EXPECT_EQ(plan.held_worktrees[0].second, "it's outside app (made by hand?), remove it yourself");
}

TEST(ProtectedFolders, DamagedListRefusesAndExcludedFoldersJoin) {
  World w;
  fs::create_directories(w.home() / "keep");
  state::Settings s;
  // Folders excluded in the settings are stored apart from the protected list, and
  // protected_folders must return the two as one set.
  s.excluded = {(w.home() / "keep").string()};
  ASSERT_TRUE(state::save_settings(w.env(), s));
  ASSERT_TRUE(state::save_protected(w.env(), {"/p/one"}));
  auto set = protected_folders(w.env());
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(*set, (state::ProtectedSet{"/p/one", (w.home() / "keep").string()}));
  // The list breaks off after a comma, so it can't be parsed. The call has to fail here: an empty
  // set would look like nothing is protected, and a clean could then remove what the user meant to
  // keep.
  write_file(w.state() / "protected.json", "[\"/p/one\",", 0600);
  const auto damaged = protected_folders(w.env());
  ASSERT_FALSE(damaged);
  EXPECT_FALSE(damaged.error().empty());
}

}  // namespace
}  // namespace dustpail::clean
