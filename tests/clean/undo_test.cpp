/*
 * Checks the path from a cleaning journal to folders brought back: journal lines are summarised
 * into runs, a run becomes a plan of commands, and the plan's commands are run and the result
 * recorded. The early tests work on lines built in memory or appended to a temporary journal, and
 * compare whole lists, so order counts as much as content. The later ones run real processes,
 * mostly small shell scripts that stand in for tools, inside a throwaway home. Steps there build
 * on each other: a script must exist before a step names it, and a removal must be in the journal
 * before a plan can find it.
 */
#include "core/clean/undo.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/base/cache.h"
#include "core/base/state.h"
#include "core/base/util.h"
#include "core/scan/size.h"
#include "tests/clean/fixture.h"
#include "tests/support/support.h"

namespace dustpail::clean {
namespace {

using testing::TempDir;
using testing::World;
using testing::write_file;
namespace fs = std::filesystem;

// Derives the other folder fields from `path` and touches no disk: "/p/shop/node_modules" gives
// the label "node_modules" and "/p/shop" as both project path and restore folder. A test that
// needs the folder to exist creates it itself.
Item folder_item(const std::string& project, const std::string& path, std::vector<Command> restore,
                 std::uint64_t bytes = 100) {
  Item i;
  i.project_id = "id-" + project;
  i.project_name = project;
  i.project_path = fs::path(path).parent_path().string();
  i.path = path;
  i.label = fs::path(path).filename().string();
  i.bytes = bytes;
  i.restore = std::move(restore);
  // The default is the folder's parent; tests about shared restore folders overwrite it
  // afterwards.
  i.restore_dir = i.project_path;
  return i;
}

// `second` is a Unix time, so small numbers such as 10 or 31 are enough to tell lines apart and to
// check which one a summary takes its time from.
JournalEntry line(const std::string& run, std::int64_t second, std::string_view status, Item item,
                  std::optional<std::string> reason = std::nullopt) {
  return JournalEntry{run, time::from_unix(second), std::string(status), std::move(item), std::move(reason)};
}

// Three runs are in the journal but two are summarised: the first has no "done" line, so it freed
// nothing and there is nothing to undo in it.
TEST(Runs, SummariesNewestFirstOnlyWithRemovals) {
  const Item a = folder_item("shop", "/p/shop/node_modules", {{"npm", "install"}}, 500);
  const Item b = folder_item("shop", "/p/shop/dist", {}, 70);
  const std::vector<JournalEntry> entries = {
      line("20250101-000000-0001", 10, kSkipped, b, "protected"),  // a run that only skipped
      line("20250102-000000-0002", 20, kPlanned, a),
      line("20250102-000000-0002", 21, kSkipped, b, "already gone"),
      line("20250102-000000-0002", 22, kDone, a),
      line("20250103-000000-0003", 30, kPlanned, a),
      line("20250103-000000-0003", 31, kDone, a),
      line("20250103-000000-0003", 32, kPlanned, b),
      line("20250103-000000-0003", 33, kDone, b),
      line("20250103-000000-0003", 40, kRestored, a),
  };
  const auto summaries = runs(entries);
  ASSERT_EQ(summaries.size(), 2u);
  // The time is that of the run's first line (30), not of its first removal (31). The bytes are
  // 500 + 70 = 570, and one "restored" line, for `a` alone, is enough for the run to count as
  // undone.
  EXPECT_EQ(summaries[0], (RunSummary{"20250103-000000-0003", time::from_unix(30), 2, 570, true}));
  // Here `b` was skipped, so its 70 bytes stay out and one folder of 500 remains.
  EXPECT_EQ(summaries[1], (RunSummary{"20250102-000000-0002", time::from_unix(20), 1, 500, false}));
  // Grouping drops nothing, so the run that only skipped is there too: three groups against two
  // summaries. Lines keep their journal order inside a group, which is why index 1 is the skipped
  // one.
  const auto grouped = by_run(entries);
  EXPECT_EQ(grouped.size(), 3u);
  EXPECT_EQ(grouped.at("20250102-000000-0002").size(), 3u);
  EXPECT_EQ(grouped.at("20250102-000000-0002")[1].status, kSkipped);

  const std::vector<JournalEntry> only_skips(entries.begin(), entries.begin() + 1);
  EXPECT_TRUE(runs(only_skips).empty());
  // With no run named and none that removed anything there is no plan at all. A named run that
  // isn't found gives an empty plan instead, as the UndoPlan test shows.
  EXPECT_FALSE(undo_plan(only_skips, std::nullopt));
}

// History and Undo read the journal from its end, and only as far back as they need: the
// newest runs that removed something, or the run to undo with what was written after it.
TEST(Runs, TheNewestRunsAndAnUndosRunAreReadFromTheEnd) {
  TempDir t;
  const fs::path journal = t / "journal.jsonl";
  const Item a = folder_item("shop", "/p/shop/node_modules", {{"npm", "install"}}, 500);
  const Item b = folder_item("shop", "/p/shop/dist", {}, 70);
  // The lines stand in the order they were written, so the first run has its "restored" line after
  // the removals of the fourth. A reader that starts from the end meets that line long before the
  // removal it belongs to.
  const std::vector<JournalEntry> written = {
      line("20250101-000000-0001", 10, kPlanned, a),
      line("20250101-000000-0001", 11, kDone, a),
      line("20250102-000000-0002", 20, kSkipped, b, "protected"),  // removed nothing
      line("20250103-000000-0003", 30, kPlanned, a),
      line("20250103-000000-0003", 31, kDone, a),
      line("20250104-000000-0004", 40, kPlanned, b),
      line("20250104-000000-0004", 41, kDone, b),
      line("20250101-000000-0001", 50, kRestored, a),  // the first run undone later
      line("20250105-000000-0005", 60, kSkipped, b, "in use"),  // removed nothing
  };
  for (const auto& e : written) ASSERT_TRUE(append(journal, e));
  // The first 16 characters of a run ID are its date and time with their dashes, so
  // "20250104-000000-0004" is shortened to "0004".
  const auto names = [](const std::vector<JournalEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.run.substr(16) + " " + e.status);
    return out;
  };
  const auto listed = [](const std::vector<JournalEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& r : runs(entries)) out.push_back(r.run.substr(16) + (r.undone ? " undone" : ""));
    return out;
  };
  using V = std::vector<std::string>;

  // Going back from the end, the skip of 0005 and the restore of 0001 don't count as removals, so
  // reading goes on to 0004 and stops at its "planned" line. The lines passed on the way stay in
  // the result although they belong to other runs.
  EXPECT_EQ(names(newest_runs(journal, 1)), (V{"0004 planned", "0004 done", "0001 restored", "0005 skipped"}));
  // The lone "restored" line of 0001 doesn't make it a listed run: its "done" line wasn't read.
  EXPECT_EQ(listed(newest_runs(journal, 1)), V{"0004"});
  EXPECT_EQ(listed(newest_runs(journal, 2)), (V{"0004", "0003"}));
  EXPECT_EQ(names(newest_runs(journal, 2)).front(), "0003 planned") << "the older runs are not read";
  // Reaching the third removal takes in the "done" line of 0001, which now meets its later
  // "restored" line and shows as undone. The run 0002 in between removed nothing and uses up none
  // of the three.
  EXPECT_EQ(listed(newest_runs(journal, 3)), (V{"0004", "0003", "0001 undone"}));
  EXPECT_EQ(newest_runs(journal, 3), written);
  // Asking for more runs than the journal has gives the whole journal, not an error.
  EXPECT_EQ(newest_runs(journal, 50), written);
  EXPECT_TRUE(newest_runs(journal, 0).empty());

  // The newest run that removed something, and a named one with its later "restored" line.
  EXPECT_EQ(names(lines_for_undo(journal, std::nullopt)),
            (V{"0004 planned", "0004 done", "0001 restored", "0005 skipped"}));
  EXPECT_EQ(undo_plan(lines_for_undo(journal, std::nullopt), std::nullopt)->run, "20250104-000000-0004");
  // A named run is read back to its own first line and no further, so the lines of 0001 and 0002
  // stay out.
  EXPECT_EQ(names(lines_for_undo(journal, "20250103-000000-0003")).front(), "0003 planned");
  // This run starts at the top of the journal, so finding it takes in every line.
  const auto first = lines_for_undo(journal, "20250101-000000-0001");
  EXPECT_EQ(first, written);
  // The plan must come out the same from the lines read for the undo as from the full journal, or
  // reading less would change what is run.
  EXPECT_EQ(undo_plan(first, "20250101-000000-0001")->steps, undo_plan(written, "20250101-000000-0001")->steps);
  EXPECT_EQ(lines_for_undo(journal, "20990101-000000-ffff"), written) << "a run that isn't there: all is read";
  // A journal that doesn't exist reads as one with no lines.
  EXPECT_TRUE(lines_for_undo(t / "absent.jsonl", std::nullopt).empty());
}

// Each item below stands for one rule of the plan, and the expected steps at the end show them
// together: equal commands in one folder merge, folders that exist again are left out, and folders
// without a command are listed apart.
TEST(UndoPlan, StepsOncePerCommandAndFolderAndNothingForFoldersBack) {
  TempDir t;
  const std::string run = "20250102-000000-0002";
  const std::string shop = (t / "shop").string();
  Item web = folder_item("shop", shop + "/web/node_modules", {{"npm", "install"}});
  // Moves the restore folder up from shop/web to shop, as with a workspace whose one install fills
  // several folders.
  web.restore_dir = shop;
  Item api = folder_item("shop", shop + "/api/node_modules", {{"npm", "install"}});
  api.restore_dir = shop;  // the same command in the same folder: one step
  Item lib = folder_item("shop", shop + "/lib/node_modules", {{"npm", "install"}});
  lib.restore_dir = shop + "/lib";  // the same command elsewhere: its own step
  Item back = folder_item("shop", shop + "/back/node_modules", {{"pnpm", "install"}});
  fs::create_directories(back.path);  // exists again: no step
  // The empty command in the middle yields no step, so three entries become two steps, in the
  // order given.
  Item venv = folder_item("shop", shop + "/.venv", {{"python3", "-m", "venv", ".venv"}, {}, {".venv/bin/pip", "install"}});
  fs::create_directories(venv.path);  // failed folders get their steps, existing or not
  // With no restore command there is nothing to run, so this folder and the next end up in the
  // plan's `items`, one after a removal and one after a failure.
  const Item dist = folder_item("shop", shop + "/dist", {});
  const Item cache = folder_item("shop", shop + "/.next", {});

  // The last line belongs to a run with a lower ID but a later place and time, and the plan still
  // picks the 2025 run. The skip of `lib` after its removal doesn't take its step away.
  const std::vector<JournalEntry> entries = {
      line(run, 1, kPlanned, web),      line(run, 2, kDone, web),    line(run, 3, kDone, api),
      line(run, 4, kDone, lib),         line(run, 5, kDone, back),   line(run, 6, kFailed, venv, "Permission denied"),
      line(run, 7, kDone, dist),        line(run, 8, kFailed, cache, "x"), line(run, 9, kSkipped, lib, "protected"),
      line("20240101-000000-0000", 10, kDone, web),
  };
  const auto plan = undo_plan(entries, std::nullopt);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->run, run);
  // Steps follow the first line that asks for them: `web` brings the shared install, `api` adds
  // nothing to it, `lib` differs by folder, and `back` is missing because its folder exists.
  const std::vector<Step> want = {
      {"shop", shop, {"npm", "install"}},
      {"shop", shop + "/lib", {"npm", "install"}},
      {"shop", venv.restore_dir, {"python3", "-m", "venv", ".venv"}},
      {"shop", venv.restore_dir, {".venv/bin/pip", "install"}},
  };
  EXPECT_EQ(plan->steps, want);
  EXPECT_EQ(plan->items, (std::vector<Item>{dist, cache}));

  // A run named by the caller gets a plan even if the journal doesn't know it, with that name and
  // nothing to do.
  const auto unknown = undo_plan(entries, std::string("20990101-000000-ffff"));
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->run, "20990101-000000-ffff");
  EXPECT_TRUE(unknown->steps.empty());
  EXPECT_TRUE(unknown->items.empty());
}

// A fake tool that records its arguments and working folder, then exits with `code`.
void fake_tool(const fs::path& file, const fs::path& record, int code = 0, const std::string& say = "") {
  // The script appends, so calls pile up in the record and a test can count them across several
  // versions of the tool. Both texts go between single quotes in the shell code, so neither may
  // hold a single quote itself.
  write_file(file,
             "#!/bin/sh\necho \"$PWD|$*\" >> '" + record.string() + "'\n" + (say.empty() ? "" : "echo '" + say + "'\n") +
                 "exit " + std::to_string(code) + "\n",
             0755);
  ::chmod(file.c_str(), 0755);
}

TEST(RunStep, RefusalsUseTheirSentences) {
  World w;
  const fs::path proj = w.home() / "code" / "shop";
  fs::create_directories(proj);
  // An empty `dir` stands for the project folder, so most cases name just the command.
  const auto step = [&](std::vector<std::string> args, std::string dir = "") {
    return run_step(w.env(), Step{"shop", dir.empty() ? proj.string() : dir, std::move(args)});
  };
  EXPECT_EQ(step({}).error(), "This step has no command, so nothing was run.");
  // The folder is checked before the program: "tool" doesn't exist either, but the sentence is
  // about the folder. A path under the home is shown with "~".
  EXPECT_EQ(step({"tool", "x"}, (w.home() / "code" / "gone").string()).error(),
            "~/code/gone isn't there any more, so nothing was run.");
  // A relative folder is refused although code/shop does exist under the home: it isn't resolved
  // against it.
  EXPECT_EQ(step({"tool", "x"}, "code/shop").error(), "code/shop isn't there any more, so nothing was run.");
  // An absolute path, or one that starts with "./" or has a ".." in it, is refused by its
  // spelling. None of these files exists, yet the sentence isn't the one for a missing program.
  for (const std::string program : {"./tool", "../tool", "/usr/local/bin/tool", "bin/../tool"}) {
    EXPECT_EQ(step({program, "x"}).error(),
              "`" + program + "` isn't a program DustPail runs. Run `" + program + " x` yourself in ~/code/shop.");
  }
  // A bare name is looked up among the installed tools, while a name with a slash, as in the next
  // case, is looked for inside the project. That is why the two get different sentences.
  EXPECT_EQ(step({"dustpail-no-such-tool", "x"}).error(),
            "dustpail-no-such-tool isn't installed where DustPail can find it. Run `dustpail-no-such-tool x` yourself "
            "in ~/code/shop.");
  // This must come before the file is written below; afterwards the same command fails for its
  // permissions instead.
  EXPECT_EQ(step({"bin/tool", "x"}).error(), "Not run: not found. Run `bin/tool x` yourself in ~/code/shop.");
  // 0757 lets other users write. The mode given at creation can be narrowed by the umask, so the
  // chmod that follows sets it exactly.
  write_file(proj / "bin" / "tool", "#!/bin/sh\n", 0757);
  ::chmod((proj / "bin" / "tool").c_str(), 0757);
  EXPECT_EQ(step({"bin/tool", "x"}).error(),
            "Not run: " + (proj / "bin" / "tool").string() + " can be changed by other users. Run `bin/tool x` yourself "
            "in ~/code/shop.");
  // The project folder is no repository and the subcommand doesn't exist; both causes share one
  // sentence.
  EXPECT_EQ(step({"git", "frobnicate"}).error(),
            "Git refused, or the repo can't be read safely. Run `git frobnicate` yourself in ~/code/shop.");
}

TEST(RunStep, RunsTrustedProgramsAndReportsTheirFailures) {
  World w;
  const fs::path proj = w.home() / "code" / "shop";
  const fs::path record = w.home() / "record.txt";
  fake_tool(proj / "node_modules" / ".bin" / "tool", record);
  // A "." inside the path is accepted, unlike the leading "./" refused above. The recorded folder
  // shows that the step ran in the project; `$*` joins arguments with spaces, so the record shows
  // their text and order.
  ASSERT_TRUE(run_step(w.env(), Step{"shop", proj.string(), {"node_modules/./.bin/tool", "a b", "c"}}));
  EXPECT_EQ(testing::read_file(record), proj.string() + "|a b c\n");

  // What a failing program prints becomes the error, without the spaces around it. The quiet one
  // below prints nothing, so its name and exit status are used.
  fake_tool(proj / "bin" / "loud", record, 1, "  npm ERR! peer conflict  ");
  EXPECT_EQ(run_step(w.env(), Step{"shop", proj.string(), {"bin/loud"}}).error(), "npm ERR! peer conflict");
  fake_tool(proj / "bin" / "quiet", record, 1);
  EXPECT_EQ(run_step(w.env(), Step{"shop", proj.string(), {"bin/quiet"}}).error(), "bin/quiet failed (exit status: 1).");
  // The script kills its own shell, so the process ends by a signal and has no exit status to
  // report.
  write_file(proj / "bin" / "killed", "#!/bin/sh\nkill -9 $$\n", 0755);
  ::chmod((proj / "bin" / "killed").c_str(), 0755);
  EXPECT_EQ(run_step(w.env(), Step{"shop", proj.string(), {"bin/killed"}}).error(), "bin/killed failed (signal: 9 (SIGKILL)).");
  // Executable, but with no "#!" line and no binary format, so the system refuses to start it with
  // ENOEXEC. That is a failure to start, not a failed run, and the sentence tells the user how to
  // run it by hand.
  write_file(proj / "bin" / "broken", "not a script", 0755);
  ::chmod((proj / "bin" / "broken").c_str(), 0755);
  EXPECT_EQ(run_step(w.env(), Step{"shop", proj.string(), {"bin/broken"}}).error(),
            "bin/broken couldn't start (" + os_error_text(ENOEXEC) + "). Run `bin/broken` yourself in ~/code/shop.");
}

TEST(UndoAll, RunsTheFakeNpmAndMarksTheRunRestoredOnlyWhenAllStepsWorked) {
  World w;
  const fs::path bin = w.home() / ".local" / "bin";
  const fs::path record = w.home() / "npm-calls.txt";
  fake_tool(bin / "npm", record);
  // Only the world's own tool folder and the system's: a real npm elsewhere can't come first.
  w.env().tool_dirs = {bin, "/usr/bin", "/bin"};
  // A guard before anything runs: if the lookup found another npm, the steps below would start a
  // real install.
  const auto found = util::find_tool(w.env(), "npm");
  ASSERT_EQ(found, bin / "npm");

  const fs::path journal = w.state() / "journal.jsonl";
  const fs::path shop = w.home() / "code" / "shop";
  fs::create_directories(shop);
  const std::string run = "20250102-000000-0002";
  const Item nm = folder_item("shop", (shop / "node_modules").string(), {{"npm", "install"}}, 900);
  const Item dist = folder_item("shop", (shop / "dist").string(), {}, 10);
  for (const auto& e : {line(run, 1, kPlanned, nm), line(run, 2, kDone, nm), line(run, 3, kPlanned, dist),
                        line(run, 4, kDone, dist)}) {
    ASSERT_TRUE(append(journal, e));
  }
  auto plan = undo_plan(read_journal(journal), std::nullopt);
  ASSERT_TRUE(plan);
  // Two folders were removed but just one has a command; the other has no step.
  ASSERT_EQ(plan->steps.size(), 1u);

  // A failing step: nothing is marked.
  fake_tool(bin / "npm", record, 1, "registry unreachable");
  std::vector<std::string> told;
  // The answer is the number of failed steps, and the callback hears the result of each step as it
  // is run.
  EXPECT_EQ(undo_all(w.env(), journal, *plan, [&](const Step&, const Result<void>& r) { told.push_back(r ? "ok" : r.error()); }),
            1u);
  EXPECT_EQ(told, (std::vector<std::string>{"registry unreachable"}));
  EXPECT_FALSE(runs(read_journal(journal)).front().undone);

  fake_tool(bin / "npm", record, 0);
  EXPECT_EQ(undo_all(w.env(), journal, *plan, {}), 0u);
  // Both attempts are in the record, since the script writes its line before it exits. The same
  // plan can be run again after a failure.
  EXPECT_EQ(testing::read_file(record), shop.string() + "|install\n" + shop.string() + "|install\n");
  const auto entries = read_journal(journal);
  // Four lines were there and two are added, one "restored" line per removed folder. `dist` gets
  // one too although no step was run for it.
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(entries[4].status, kRestored);
  EXPECT_EQ(entries[4].item, nm);
  EXPECT_EQ(entries[5].item, dist);
  EXPECT_FALSE(entries[5].reason);
  EXPECT_TRUE(runs(entries).front().undone);

  // Marking a run without removals writes nothing.
  mark_restored(w.env(), journal, "20990101-000000-0000", entries);
  // The named run has no removals among `entries`, so the count stays at six.
  EXPECT_EQ(read_journal(journal).size(), 6u);
}

TEST(UndoAll, GitStepPutsAWorktreeBack) {
  TempDir t;
  testing::GitRepo repo(t / "app");
  repo.commit("start", testing::now_seconds() - 1000, {{"a.txt", "a"}});
  // The branch has to exist first: `git worktree add` with a path and a branch name checks out
  // that branch.
  repo.git({"branch", "feature"});
  const fs::path wt = t / "app" / ".worktrees" / "feature";
  ASSERT_TRUE(run_step(testing::plain_env(), Step{"app", repo.path().string(), {"git", "worktree", "add", wt.string(), "feature"}}));
  // The file shows that the branch was checked out there, not just that a folder was made.
  EXPECT_TRUE(fs::exists(wt / "a.txt"));
}

// The folders an undo brings back are measured into the saved scan at once: Today and Projects
// show what came back, not a blank until the next scan. One comes back by its real command (a
// Python environment), one by itself (a build output); one that stays away stays out.
TEST(UndoJob, FoldersThatCameBackAreMeasuredIntoTheSavedScan) {
  World w;
  // The system's folders are searched because this test needs a real python3.
  w.env().tool_dirs = {"/usr/bin", "/bin"};
  const fs::path shop = w.home() / "code" / "shop";
  fs::create_directories(shop);
  model::ScanReport report;
  report.projects.push_back(testing::project_record(shop, model::State::Dead));  // as the clean left it
  // The saved totals start at 7 rather than 0, so the checks at the end can tell adding to them
  // from replacing them.
  report.summary.reclaimable_bytes = 7;
  report.summary.reclaimable_dead_bytes = 7;
  report.machine.disk_free_bytes = 1'000'000'000'000;
  state::save_cache(w.env(), report);

  const std::string run = "20250102-000000-0003";
  const Item venv = folder_item("shop", (shop / ".venv").string(), {{"python3", "-m", "venv", "--without-pip", ".venv"}});
  const Item dist = folder_item("shop", (shop / "dist").string(), {});
  const Item cache = folder_item("shop", (shop / ".cache").string(), {});
  // The journal is the one the environment names: undo_job isn't given a path, so lines written
  // elsewhere wouldn't be seen.
  const auto journal = state::journal_path(w.env());
  ASSERT_TRUE(journal);
  for (const auto& item : {venv, dist, cache}) {
    ASSERT_TRUE(append(*journal, line(run, 1, kPlanned, item)));
    ASSERT_TRUE(append(*journal, line(run, 2, kDone, item)));
  }
  // Written after the removal was logged. `dist` has no command, so this file is the sole reason
  // it counts as back, while `.cache` is never created again.
  write_file(shop / "dist" / "index.js", std::string(50'000, 'x'));  // rebuilt meanwhile
  const auto plan = undo_plan(read_journal(*journal), run);
  ASSERT_TRUE(plan);
  // Two kinds of failure are told apart: the job itself can fail with a text, or it can finish and
  // answer how many steps failed.
  const auto failed = undo_job(w.env(), *plan, {});
  ASSERT_TRUE(failed) << failed.error().text;
  ASSERT_EQ(*failed, 0u);

  const auto saved = state::read_cache(w.env());
  ASSERT_TRUE(saved);
  const auto& p = saved->projects.at(0);
  ASSERT_EQ(p.findings.size(), 2u);
  std::uint64_t back = 0;
  for (const auto& f : p.findings) {
    SCOPED_TRACE(f.label);
    ASSERT_TRUE(f.path);
    EXPECT_TRUE(*f.path == venv.path || *f.path == dist.path);
    EXPECT_EQ(f.detector, "regenerable_dir");
    // The size is measured anew from the disk; the 100 bytes each journal item carries must not be
    // used.
    EXPECT_EQ(f.bytes, size::Sizer().size_path(*f.path));
    EXPECT_GT(f.bytes, 0u);
    back += f.bytes;
  }
  EXPECT_EQ(p.findings[0].restore_command, "python3 -m venv --without-pip .venv");
  EXPECT_EQ(p.reclaimable_bytes, back);
  EXPECT_EQ(p.total_bytes, back);
  // What came back is added to both totals, the second because the project was saved as dead, and
  // taken off the free disk space below.
  EXPECT_EQ(saved->summary.reclaimable_bytes, 7 + back);
  EXPECT_EQ(saved->summary.reclaimable_dead_bytes, 7 + back);
  EXPECT_EQ(saved->machine.disk_free_bytes, 1'000'000'000'000 - back);
}

}  // namespace
}  // namespace dustpail::clean
