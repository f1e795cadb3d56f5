/*
 * Runs real removals in temporary folders and checks them against three records: the Outcome, the
 * progress events and the journal. A report is turned into a Plan, and execute looks at the disk
 * again before it removes what the plan names, since things may have changed in between. A
 * folder's "planned" line is written before its removal and its "done" line after it, so undo can
 * work from the journal even when a run breaks off. Refusals for a project, refusals for one
 * folder and failures leave different traces, and the tests tell them apart. The last test trims a
 * report in memory and touches no disk.
 */
#include "core/clean/run.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/base/files.h"
#include "core/base/json.h"
#include "core/clean/journal.h"
#include "core/clean/undo.h"
#include "tests/clean/fixture.h"
#include "tests/support/background.h"
#include "tests/support/support.h"

namespace dustpail::clean {
namespace {

using model::State;
using testing::age_tree;
using testing::kDay;
using testing::node_project;
using testing::project_record;
using testing::regen_finding;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// An open-path cache that never runs lsof.
OpenPaths no_open_files() {
  // The first function lists the open paths, the second tells the time by which the cache ages. An
  // empty list means that no program holds a folder open, so the busy check refuses nothing.
  return OpenPaths([]() -> Result<OpenPathList> { return OpenPathList{}; },
                   [] { return std::chrono::steady_clock::now(); });
}

// The callback keeps a pointer to this Recorder, which must outlive the execute call it's given
// to. Events are added under the lock in case they arrive from several threads; the tests read
// them without it once execute has returned.
struct Recorder {
  std::mutex lock;
  std::vector<Progress> events;
  ProgressFn fn() {
    return [this](const Progress& p) {
      std::lock_guard hold(lock);
      events.push_back(p);
    };
  }
};

std::vector<std::string> statuses(const std::vector<JournalEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.status + " " + fs::path(e.item.path).filename().string());
  return out;
}

// A report holding the dead project `shop` with its node_modules (900 bytes) and dist (10 bytes).
model::ScanReport dead_shop(const fs::path& shop) {
  model::ScanReport report;
  report.projects.push_back(project_record(shop, State::Dead, {regen_finding(shop / "node_modules", 900),
                                                               regen_finding(shop / "dist", 10)}));
  return report;
}

Plan plan_for(const model::ScanReport& report) { return plan_with(testing::plain_env(), report, {}, {}, true, false); }

TEST(Execute, RemovesExactlyThePlannedFoldersAndJournalsThem) {
  TempDir t;
  write_file(t / "outside" / "secret.txt", "mine");
  const fs::path shop = node_project(t / "shop", 100);
  // Two links lead out of the folder to be removed, one to a file and one to a directory. Removal
  // must delete the links themselves; following the second would empty the folder outside.
  fs::create_symlink(t / "outside" / "secret.txt", shop / "node_modules" / "left-pad" / "link.txt");
  fs::create_symlink(t / "outside", shop / "node_modules" / "outside-dir");
  const fs::path blog = node_project(t / "blog", 200, "yarn.lock");
  model::ScanReport report;
  report.projects.push_back(project_record(shop, State::Dead, {regen_finding(shop / "node_modules", 900),
                                                               regen_finding(shop / "dist", 100, "build output")}));
  report.projects.push_back(project_record(blog, State::Dead, {regen_finding(blog / "node_modules", 50)}));
  const Plan plan = plan_for(report);
  ASSERT_EQ(plan.items.size(), 3u);

  const fs::path journal = t / "state" / "journal.jsonl";
  Recorder rec;
  auto open = no_open_files();
  // What du counts of the projects, the folders' own blocks among it.
  const auto du = [&] {
    return std::stoull(testing::sh("du -sB1 --total shop blog | tail -n 1 | cut -f1", t.path()));
  };
  const std::uint64_t before = du();
  const Outcome out = execute(testing::plain_env(), plan, journal, {}, rec.fn(), open);

  // An id has the form 20250101-000000-abcd, 8 + 1 + 6 + 1 + 4 = 20 characters. The test with the
  // full disk counts on this length.
  EXPECT_EQ(out.run.size(), 20u);
  EXPECT_EQ(out.done.size(), 3u);
  EXPECT_TRUE(out.skipped.empty());
  EXPECT_TRUE(out.failed.empty());
  // Freed is what du lost, and what the preview offered.
  EXPECT_EQ(out.freed(), before - du());
  // The findings claim 900, 100 and 50 bytes, which aren't measured from the files. Agreement with
  // du shows that plan and run both count real disk use, not the report's figures.
  EXPECT_EQ(out.freed(), plan.bytes());
  for (const auto& i : plan.items) EXPECT_FALSE(files::exists_here(i.path)) << i.path;
  // Everything else is still there, also what links inside the removed folders pointed to.
  EXPECT_EQ(testing::read_file(t / "outside" / "secret.txt"), "mine");
  for (const auto* rel : {"shop/package.json", "shop/src/index.ts", "shop/.git/HEAD", "blog/package.json"}) {
    EXPECT_TRUE(fs::exists(t / rel)) << rel;
  }
  EXPECT_EQ(rec.events.size(), 3u);
  for (const auto& e : rec.events) EXPECT_TRUE(std::holds_alternative<Done>(e));

  const auto entries = read_journal(journal);
  ASSERT_EQ(entries.size(), 6u);
  // Only shop's lines are compared in order, as the test relies on no order between the lines of
  // two projects.
  std::vector<std::string> shop_lines;
  for (const auto& e : entries) {
    EXPECT_EQ(e.run, out.run);
    EXPECT_FALSE(e.reason);
    if (e.item.project_path == shop.string()) shop_lines.push_back(e.status + " " + e.item.label);
  }
  // Lines of one project follow the plan order: planned, then done, per folder.
  EXPECT_EQ(shop_lines, (std::vector<std::string>{"planned node_modules", "done node_modules", "planned dist", "done dist"}));
  // Each line carries the exact item.
  const std::string text = testing::read_file(journal);
  // The text searched for closes the entry right after item, so a line without a reason must leave
  // that field out instead of writing an empty one.
  EXPECT_NE(text.find(R"("status":"planned","item":)" + json::compact(to_json(plan.items[0])) + "}\n"), std::string::npos);
  EXPECT_NE(text.find(R"("status":"done","item":)" + json::compact(to_json(plan.items[0])) + "}\n"), std::string::npos);
}

TEST(Execute, EmptyPlan) {
  TempDir t;
  Recorder rec;
  // A run id is made even when there is nothing to do, but the journal file appears with its first
  // line, so none is created here.
  const Outcome out = execute(testing::plain_env(), Plan{}, t / "journal.jsonl", {}, rec.fn());
  EXPECT_EQ(out.run.size(), 20u);
  EXPECT_TRUE(out.done.empty() && out.skipped.empty() && out.failed.empty());
  EXPECT_TRUE(rec.events.empty());
  EXPECT_FALSE(fs::exists(t / "journal.jsonl"));
}

TEST(Execute, UndeletableFolderFailsWithTheSystemTextAndTheRunGoesOn) {
  TempDir t;
  const fs::path shop = node_project(t / "shop", 100);
  const fs::path blog = node_project(t / "blog", 100);
  const fs::path stuck = shop / "node_modules" / "left-pad" / "index.js";
  std::string expected;
  // Root ignores permission bits, so it needs the immutable flag. Other users are stopped by
  // taking write permission off the parent, because deleting a file changes its folder. The two
  // ways give different errors, EPERM and EACCES.
  if (testing::is_root()) {
    if (testing::run_command({"chattr", "+i", stuck.string()}).exit_code != 0) GTEST_SKIP() << "no immutable flag here";
    expected = os_error_text(EPERM);
  } else {
    ::chmod(stuck.parent_path().c_str(), 0500);
    expected = os_error_text(EACCES);
  }
  model::ScanReport report;
  report.projects.push_back(project_record(shop, State::Dead, {regen_finding(shop / "node_modules", 900)}));
  report.projects.push_back(project_record(blog, State::Dead, {regen_finding(blog / "node_modules", 10)}));
  Recorder rec;
  auto open = no_open_files();
  const Outcome out = execute(testing::plain_env(), plan_for(report), t / "journal.jsonl", {}, rec.fn(), open);
  // This has to come before the first ASSERT, which on failure would leave the test with a tree
  // that can't be deleted.
  if (testing::is_root()) testing::run_command({"chattr", "-i", stuck.string()});
  else ::chmod(stuck.parent_path().c_str(), 0700);

  ASSERT_EQ(out.failed.size(), 1u);
  EXPECT_EQ(out.failed[0].second, expected);
  ASSERT_EQ(out.done.size(), 1u);
  EXPECT_EQ(out.done[0].project_name, "blog");
  const auto entries = read_journal(t / "journal.jsonl");
  bool failed_line = false;
  for (const auto& e : entries) {
    if (e.status == kFailed) {
      failed_line = true;
      EXPECT_EQ(e.reason, expected);
    }
  }
  EXPECT_TRUE(failed_line);
}

TEST(Execute, UnwritableJournalStopsBeforeAnyRemoval) {
  TempDir t;
  const fs::path shop = node_project(t / "shop", 100);
  const model::ScanReport report = dead_shop(shop);
  fs::create_directories(t / "journal.jsonl");  // a folder in the journal's place
  Recorder rec;
  auto open = no_open_files();
  const Outcome out = execute(testing::plain_env(), plan_for(report), t / "journal.jsonl", {}, rec.fn(), open);
  // Opening a folder for writing gives EISDIR. The "planned" line comes before the removal, so a
  // journal that refuses it stops the run with both folders intact. There is one failure for two
  // planned folders, since dist was neither tried nor refused.
  ASSERT_EQ(out.failed.size(), 1u);
  EXPECT_EQ(out.failed[0].second, "journal can't be written (" + os_error_text(EISDIR) + "), stopping");
  EXPECT_TRUE(out.done.empty());
  EXPECT_TRUE(out.skipped.empty());  // the second folder was never reached
  EXPECT_TRUE(fs::exists(shop / "node_modules" / "left-pad" / "index.js"));
  EXPECT_TRUE(fs::exists(shop / "dist" / "index.js"));
  ASSERT_EQ(rec.events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<Failed>(rec.events[0]));
}

TEST(Execute, JournalFailingMidRunKeepsWhatWasDoneAndStopsEveryGroup) {
  TempDir t;
  const fs::path shop = node_project(t / "shop", 100);
  const model::ScanReport report = dead_shop(shop);
  const fs::path journal = t / "journal.jsonl";
  auto open = no_open_files();
  // After the first removal the journal turns into a dangling link, which is never followed.
  const Outcome out = execute(testing::plain_env(), plan_for(report), journal, {}, [&](const Progress& p) {
    // The event comes after the "done" line is written, so the moved file holds both lines of
    // node_modules. The next write, for dist, meets the link and fails with ELOOP instead of
    // creating its target.
    if (std::holds_alternative<Done>(p)) {
      fs::rename(journal, t / "journal-1.jsonl");
      fs::create_symlink(t / "nowhere", journal);
    }
  }, open);
  ASSERT_EQ(out.done.size(), 1u);
  EXPECT_EQ(out.done[0].label, "node_modules");
  ASSERT_EQ(out.failed.size(), 1u);
  EXPECT_EQ(out.failed[0].second, "journal can't be written (" + os_error_text(ELOOP) + "), stopping");
  EXPECT_TRUE(fs::exists(shop / "dist" / "index.js"));
  EXPECT_FALSE(fs::exists(t / "nowhere"));
  EXPECT_EQ(statuses(read_journal(t / "journal-1.jsonl")),
            (std::vector<std::string>{"planned node_modules", "done node_modules"}));
}

TEST(Execute, AFailedDoneLineStopsTheRunAndUndoStillSeesTheFolder) {
  TempDir t;
  const fs::path shop = node_project(t / "shop", 100);
  const model::ScanReport report = dead_shop(shop);
  // The time is fixed so that the entry measured below and the one execute writes carry timestamps
  // of the same length.
  const Env env = testing::at_time(testing::plain_env(), testing::now_seconds());
  const Plan plan = plan_with(env, report, {}, {}, true, false);
  ASSERT_EQ(plan.items.size(), 2u);
  ASSERT_EQ(plan.items[0].label, "node_modules");
  const fs::path journal = t / "journal.jsonl";
  // The run id has a fixed length, so this is the length of the first "planned" line.
  const std::size_t planned_line =
      json::compact(to_json(JournalEntry{"20250101-000000-abcd", env.now(), std::string(kPlanned), plan.items[0], {}}))
          .size() + 1;

  // The open-path list is asked for at the start of the group and again as the last guard of
  // each folder, after its git checks. At that second call the disk "fills up": the
  // "planned" line still fits, the "done" line after the removal doesn't.
  testing::FileSizeLimit disk;
  int calls = 0;
  // The clock given to the cache jumps ten seconds at each reading, so the stored list counts as
  // old and the second question really reaches the function that limits the disk.
  auto tick = std::chrono::steady_clock::now();
  OpenPaths open(
      [&]() -> Result<OpenPathList> {
        // Eight bytes of room are left after the "planned" line, so the "done" line can start but
        // not finish. The piece must be cut off again, which the size check below confirms.
        if (++calls == 2) disk.set(planned_line + 8);
        return OpenPathList{};
      },
      [&] { return tick += std::chrono::seconds(10); });
  Recorder rec;
  const Outcome out = execute(env, plan, journal, {}, rec.fn(), open);
  // The limit holds for the whole process, so it's lifted before the checks write or read anything
  // else.
  disk.set(RLIM_INFINITY);

  EXPECT_FALSE(fs::exists(shop / "node_modules")) << "the first folder was removed";
  EXPECT_TRUE(fs::exists(shop / "dist" / "index.js")) << "the run stopped before the next";
  // The folder is gone and yet not listed as done: without its journal line the removal is
  // reported as a failure, with a text that says it was removed.
  EXPECT_TRUE(out.done.empty());
  ASSERT_EQ(out.failed.size(), 1u);
  EXPECT_EQ(out.failed[0].second, "removed, but the journal can't be written (" + os_error_text(EFBIG) + "), stopping");
  EXPECT_TRUE(out.skipped.empty());
  const std::string text = testing::read_file(journal);
  EXPECT_EQ(text.size(), planned_line) << "no torn line is left behind";
  EXPECT_EQ(statuses(read_journal(journal)), std::vector<std::string>{"planned node_modules"});

  // Undo reads the "planned" line without an outcome as a folder that may be gone.
  const auto entries = read_journal(journal);
  const auto summaries = runs(entries);
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(summaries[0].run, out.run);
  EXPECT_EQ(summaries[0].folders, 1u);
  // With no run named, undo_plan picks one itself, here the only one there is. The step is the
  // restore command stored in the "planned" line, so no "done" line is needed.
  const auto undo = undo_plan(entries, std::nullopt);
  ASSERT_TRUE(undo);
  EXPECT_EQ(undo->run, out.run);
  ASSERT_EQ(undo->steps.size(), 1u);
  EXPECT_EQ(undo->steps[0].args, plan.items[0].restore.front());
  mark_restored(env, journal, out.run, entries);
  EXPECT_TRUE(runs(read_journal(journal)).front().undone);
}

TEST(Execute, OpenFilesUnknownSkipsTheWholeGroupWithoutJournalLines) {
  TempDir t;
  const fs::path shop = node_project(t / "shop", 100);
  const model::ScanReport report = dead_shop(shop);
  OpenPaths failing([]() -> Result<OpenPathList> { return fail(std::string(kOpenPathsUnknown)); },
                    [] { return std::chrono::steady_clock::now(); });
  Recorder rec;
  const Outcome out = execute(testing::plain_env(), plan_for(report), t / "journal.jsonl", {}, rec.fn(), failing);
  // Two folders are skipped but one event is sent, because the refusal is for the project as a
  // whole. It comes before the first "planned" line, so there is no journal file either. Not
  // knowing what is open counts against removal.
  ASSERT_EQ(out.skipped.size(), 2u);
  EXPECT_EQ(out.skipped[0].second, "can't see which programs are running");
  ASSERT_EQ(rec.events.size(), 1u);
  const auto* skipped = std::get_if<ProjectSkipped>(&rec.events[0]);
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->project, "shop");
  EXPECT_FALSE(fs::exists(t / "journal.jsonl"));
  EXPECT_TRUE(fs::exists(shop / "node_modules"));
}

TEST(Execute, RefusedProjectAndRefusedFolder) {
  TempDir t;
  const fs::path young = node_project(t / "young", 10);  // worked on 10 days ago
  const fs::path shop = node_project(t / "shop", 100);
  write_file(shop / "dist" / "state.sqlite", "x");
  // Writing the database file made the tree look fresh. Unless it's set back to 100 days, the
  // whole project would be refused for recent work and the check of dist never reached.
  age_tree(shop, testing::now_seconds() - 100 * kDay);
  model::ScanReport report;
  // The report calls this project dead, but execute goes by what it finds on disk, which is work
  // from 10 days ago.
  report.projects.push_back(project_record(young, State::Dead, {regen_finding(young / "node_modules", 900)}));
  report.projects.push_back(project_record(shop, State::Dead, {regen_finding(shop / "node_modules", 90),
                                                               regen_finding(shop / "dist", 10)}));
  Recorder rec;
  auto open = no_open_files();
  const Outcome out = execute(testing::plain_env(), plan_for(report), t / "journal.jsonl", {}, rec.fn(), open);

  std::map<std::string, std::string> reasons;
  for (const auto& [item, reason] : out.skipped) reasons[item.project_name + "/" + item.label] = reason;
  ASSERT_EQ(out.skipped.size(), 2u);
  EXPECT_EQ(reasons["young/node_modules"], "was worked on 10 days ago, no longer dead");
  EXPECT_EQ(reasons["shop/dist"], "it holds state.sqlite, which may be yours");
  EXPECT_TRUE(fs::exists(young / "node_modules"));
  EXPECT_TRUE(fs::exists(shop / "dist" / "state.sqlite"));
  EXPECT_FALSE(fs::exists(shop / "node_modules"));
  // The refused project has no journal line; the refused folder has exactly one "skipped".
  const auto entries = read_journal(t / "journal.jsonl");
  for (const auto& e : entries) EXPECT_NE(e.item.project_name, "young");
  std::vector<std::string> shop_lines = statuses(entries);
  // A folder refused by its own check gets one "skipped" line with no "planned" before it, and its
  // neighbour is still removed.
  EXPECT_EQ(shop_lines, (std::vector<std::string>{"planned node_modules", "done node_modules", "skipped dist"}));
  EXPECT_EQ(entries.back().reason, "it holds state.sqlite, which may be yours");
}

TEST(Execute, ProtectedAndBusyFoldersAreSkipped) {
  TempDir t;
  const fs::path shop = node_project(t / "shop", 100);
  const fs::path blog = node_project(t / "blog", 100);
  model::ScanReport report;
  report.projects.push_back(project_record(shop, State::Dead, {regen_finding(shop / "node_modules", 90),
                                                               regen_finding(shop / "dist", 10)}));
  report.projects.push_back(project_record(blog, State::Dead, {regen_finding(blog / "node_modules", 9)}));
  const Plan plan = plan_for(report);
  // A program started in the folder after planning, seen through the real lsof. It must outlive
  // both runs below, however slow lsof is on a loaded machine; the scope's end stops it.
  testing::RunningProgram sleeper({"/bin/sleep", "3600"}, {.cwd = shop / "node_modules" / "left-pad"});
  OpenPaths open(testing::plain_env());
  // Gives the new process up to 50 rounds of 100 ms, plus lsof's own time, to show up in the list.
  // Running out of rounds isn't an error here; the busy checks further down would then fail.
  for (int i = 0; i < 50; ++i) {
    auto list = user_open_paths(testing::plain_env());
    if (list && busy((shop / "node_modules").string(), *list)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  Recorder rec;
  const Outcome out = execute(testing::plain_env(), plan, t / "journal.jsonl", {(shop / "dist").string()}, rec.fn(), open);
  std::map<std::string, std::string> reasons;
  for (const auto& [item, reason] : out.skipped) reasons[item.project_name + "/" + item.label] = reason;
  // A protected folder inside the project protects the whole project.
  EXPECT_EQ(reasons["shop/node_modules"], "protected");
  EXPECT_EQ(reasons["shop/dist"], "protected");
  ASSERT_EQ(out.done.size(), 1u);
  EXPECT_EQ(out.done[0].project_name, "blog");

  // Unprotected, the running program refuses the project.
  TempDir t2;
  Recorder rec2;
  // The second run takes the same plan with a fresh list and its own journal. Folders removed by
  // the first run are still in that plan, so blog comes out as "already gone", a skip and not a
  // failure.
  OpenPaths open2(testing::plain_env());
  const Outcome out2 = execute(testing::plain_env(), plan, t2 / "journal.jsonl", {}, rec2.fn(), open2);
  std::map<std::string, std::string> reasons2;
  for (const auto& [item, reason] : out2.skipped) reasons2[item.project_name + "/" + item.label] = reason;
  const std::string busy_text = "a program is using it (pid " + std::to_string(sleeper.pid()) + ")";
  EXPECT_EQ(reasons2["shop/node_modules"], busy_text);
  // The program sits in node_modules, not here; dist is refused with it because one busy folder
  // holds back the project.
  EXPECT_EQ(reasons2["shop/dist"], busy_text);
  EXPECT_EQ(reasons2["blog/node_modules"], "already gone");
  EXPECT_TRUE(fs::exists(shop / "node_modules" / "left-pad"));
}

TEST(Execute, WorktreeRemovedByGitKeepsItsBranch) {
  TempDir t;
  const std::int64_t old = testing::now_seconds() - 60 * kDay;
  testing::GitRepo repo(t / "app");
  repo.commit("start", old, {{".gitignore", ".worktrees/\n"}, {"a.txt", "a"}});
  const fs::path wt = t / "app" / ".worktrees" / "feature";
  repo.git({"worktree", "add", "-q", "-b", "feature", wt.string()});
  age_tree(wt, old);
  model::ScanReport report;
  // Being alive doesn't keep the project out of the plan here: its worktree, idle for 60 days, is
  // offered by itself.
  report.projects.push_back(project_record(repo.path(), State::Alive, {testing::worktree_finding(wt, 10, "feature")}));
  const Plan plan = plan_for(report);
  ASSERT_EQ(plan.items.size(), 1u);
  Recorder rec;
  auto open = no_open_files();
  const Outcome out = execute(testing::plain_env(), plan, t / "journal.jsonl", {}, rec.fn(), open);
  ASSERT_EQ(out.done.size(), 1u) << (out.skipped.empty() ? "" : out.skipped[0].second);
  EXPECT_FALSE(files::exists_here(wt));
  // Commits made in the worktree stay reachable through this branch, which is why it has to
  // survive the removal.
  EXPECT_EQ(repo.git({"branch", "--list", "feature"}).find("feature") != std::string::npos, true);
}

TEST(ForgetCleaned, TrimsTheReport) {
  model::ScanReport r;
  auto dead = project_record("/p/dead", State::Dead, {regen_finding("/p/dead/node_modules", 700),
                                                      regen_finding("/p/dead/dist", 300)});
  auto wt = testing::worktree_finding("/p/dead/wt", 50, "b");
  dead.findings.push_back(wt);
  // Without a path this finding can't match a cleaned folder, so it stays and keeps its 5 bytes in
  // the total.
  auto no_path = regen_finding("/p/dead/x", 5);
  no_path.path.reset();
  dead.findings.push_back(no_path);
  dead.total_bytes = 2000;
  // The sum of the four findings, 700 + 300 + 50 + 5. Together with the 400 of the other project
  // it makes the summary's 1455.
  dead.reclaimable_bytes = 1055;
  auto alive = project_record("/p/alive", State::Alive, {regen_finding("/p/alive/node_modules", 400)});
  alive.total_bytes = 1000;
  alive.reclaimable_bytes = 400;
  r.projects = {dead, alive};
  r.summary.reclaimable_bytes = 1455;
  r.summary.reclaimable_by_tier.regenerable = 1455;
  r.summary.reclaimable_dead_bytes = 1055;
  r.machine.disk_free_bytes = 10;

  Item a;
  a.project_id = dead.id;
  a.path = "/p/dead/node_modules";
  a.bytes = 712;  // measured as it went, its folders' own blocks with it
  Item b;
  b.project_id = alive.id;
  b.path = "/p/alive/node_modules";
  b.bytes = 404;
  // Items are matched by project id and path. The project totals lose what the scan counted, 700
  // and 400, while free disk space grows by what was measured, 712 and 404, to 10 + 712 + 404 =
  // 1126.
  forget_cleaned(r, {a, b});
  // A project's total counts as the scan does: what the scan counted of the folders goes.
  EXPECT_EQ(r.projects[0].findings.size(), 3u);
  EXPECT_EQ(r.projects[0].total_bytes, 1300u);
  EXPECT_EQ(r.projects[0].reclaimable_bytes, 355u);
  EXPECT_EQ(r.projects[1].total_bytes, 600u);
  EXPECT_EQ(r.projects[1].reclaimable_bytes, 0u);
  EXPECT_EQ(r.summary.reclaimable_bytes, 1455u - 700u - 400u);
  EXPECT_EQ(r.summary.reclaimable_by_tier.regenerable, 1455u - 1100u);
  EXPECT_EQ(r.summary.reclaimable_dead_bytes, 1055u - 700u);
  EXPECT_EQ(r.machine.disk_free_bytes, 10u + 712u + 404u);

  // Nothing done: totals are recomputed from the findings, subtractions stop at 0.
  r.projects[0].reclaimable_bytes = 99999;
  forget_cleaned(r, {});
  EXPECT_EQ(r.projects[0].reclaimable_bytes, 355u);
  // The project's figure fell from 99999 to 300 + 50 + 5 = 355, a drop of 99644, but the summary
  // holds just 355. Unsigned numbers would wrap round below zero, so the subtraction has to stop
  // at 0.
  EXPECT_EQ(r.summary.reclaimable_bytes, 0u);
  EXPECT_EQ(r.summary.reclaimable_dead_bytes, 0u);
}

}  // namespace
}  // namespace dustpail::clean
