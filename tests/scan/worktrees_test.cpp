// Linked worktrees against real repositories made in each test.
#include "core/scan/worktrees.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "core/scan/git.h"
#include "tests/support/support.h"

namespace dustpail::git {
namespace {

using testing::GitRepo;
using testing::World;
namespace fs = std::filesystem;

// Later steps add 10 to 30 to this, so commit times follow the order of the steps.
constexpr std::int64_t kTreeT = 1'700'000'000;

class WorktreesTest : public ::testing::Test {
 protected:
  WorktreesTest() : repo(world.home() / "repo") {
    base = repo.commit("base", kTreeT, {{"a.txt", "a\n"}});
  }
  fs::path dir(const std::string& name) const { return world.home() / name; }

  // Must stay declared before `repo`, which is built from world.home(); members are initialised in
  // declaration order.
  World world;
  GitRepo repo;
  std::string base;
};

// Compares the exact path text, without resolving links. The pointer leads into `list`, so it is
// valid only while that vector lives unchanged; null means the path is not listed.
const Worktree* find(const std::vector<Worktree>& list, const fs::path& path) {
  for (const auto& wt : list) {
    if (wt.path == path.string()) return &wt;
  }
  return nullptr;
}

TEST_F(WorktreesTest, NoLinkedWorktreeRunsOnlyTheListing) {
  // The counter is cumulative, so only the difference counts; whatever the fixture started lies
  // before this reading.
  const auto before = processes_started();
  EXPECT_TRUE(worktrees(world.env(), repo.path()).empty());
  EXPECT_EQ(processes_started() - before, 2u);  // configuration listing and worktree list
}

TEST_F(WorktreesTest, MergedDirtyDetachedAndMissing) {
  // Both branches stay at the base commit, so they hold nothing the main checkout lacks and count
  // as merged without any merge being run.
  repo.git({"branch", "done"});
  repo.git({"branch", "done-dirty"});
  repo.git({"worktree", "add", "-q", dir("wt-done").string(), "done"});
  repo.git({"worktree", "add", "-q", dir("wt-done-dirty").string(), "done-dirty"});
  // One untracked file is enough for dirty, and it leaves merged as it was: the two flags are
  // independent.
  testing::write_file(dir("wt-done-dirty") / "untracked.txt", "u");
  repo.git({"worktree", "add", "-q", "-b", "feature", dir("wt-feature").string()});
  GitRepo feature = GitRepo::existing(dir("wt-feature"));
  // Puts "feature" one commit ahead of the main checkout's branch, which is what makes it
  // unmerged.
  feature.commit("feature work", kTreeT + 10, {{"f.txt", "f"}});
  repo.git({"worktree", "add", "-q", "--detach", dir("wt-detached").string()});
  repo.git({"worktree", "add", "-q", "-b", "lost", dir("wt-gone").string()});
  // Deletes only the folder. Git's own record under .git/worktrees stays, so the entry is still
  // listed and must come back as gone.
  fs::remove_all(dir("wt-gone"));

  const auto list = worktrees(world.env(), repo.path());
  // Five linked worktrees were added; the main checkout is not part of the list.
  ASSERT_EQ(list.size(), 5u);
  // git's order: as listed by git (sorted by its admin folder names here).
  const auto* done = find(list, dir("wt-done"));
  const auto* done_dirty = find(list, dir("wt-done-dirty"));
  const auto* feature_wt = find(list, dir("wt-feature"));
  const auto* detached = find(list, dir("wt-detached"));
  const auto* gone = find(list, dir("wt-gone"));
  ASSERT_TRUE(done && done_dirty && feature_wt && detached && gone);

  EXPECT_EQ(done->branch, "done");
  EXPECT_TRUE(done->merged);
  EXPECT_FALSE(done->dirty);
  EXPECT_FALSE(done->gone);

  EXPECT_TRUE(done_dirty->merged);
  EXPECT_TRUE(done_dirty->dirty);

  EXPECT_EQ(feature_wt->branch, "feature");
  EXPECT_FALSE(feature_wt->merged);
  EXPECT_FALSE(feature_wt->dirty);

  // A detached HEAD has no branch to judge, so merged is false even though it stands on the base
  // commit.
  EXPECT_EQ(detached->branch, std::nullopt);
  EXPECT_FALSE(detached->merged);

  EXPECT_TRUE(gone->gone);
  EXPECT_FALSE(gone->dirty);
  // "lost" points at the base commit just as "done" does, so the missing folder alone makes this
  // false.
  EXPECT_FALSE(gone->merged);
}

// Entries forged through the files git reads its worktree list from: a line break in one
// entry's "gitdir" file that spells a whole further entry, and an entry whose "gitdir" names a
// project that isn't a worktree at all. Neither reaches the list; the genuine worktree does.
TEST_F(WorktreesTest, ForgedEntriesListNothingForged) {
  GitRepo victim(dir("victim"));
  victim.commit("precious", kTreeT, {{"v.txt", "v"}});
  // "done" stays at base, so the genuine worktree is merged and the forged block below can borrow
  // a branch that would also look merged.
  repo.git({"branch", "done"});
  repo.git({"worktree", "add", "-q", "-b", "a", dir("wt-a").string()});
  repo.git({"worktree", "add", "-q", "-b", "b", dir("wt-b").string()});
  repo.git({"worktree", "add", "-q", dir("wt-real").string(), "done"});
  const fs::path admin = repo.path() / ".git" / "worktrees";
  // Git keeps the path of a worktree's .git file here. Read line by line, the text after the blank
  // line would pass for a separate entry at the victim's path.
  testing::write_file(admin / "wt-a" / "gitdir", dir("wt-a").string() + "/.git\n\nworktree " + victim.path().string() +
                                                     "\nHEAD " + base + "\nbranch refs/heads/done\n\n" +
                                                     "worktree " + dir("wt-a").string() + "\n");
  testing::write_file(admin / "wt-b" / "gitdir", (victim.path() / ".git").string() + "\n");

  const auto list = worktrees(world.env(), repo.path());
  // The number of entries is left open: the two altered ones may appear, but only as gone and
  // unmerged, and the victim's path may not appear at all.
  for (const auto& wt : list) {
    EXPECT_NE(wt.path, victim.path().string());
    EXPECT_TRUE(wt.gone || wt.path == dir("wt-real").string()) << wt.path;
    EXPECT_FALSE(wt.merged && wt.path != dir("wt-real").string()) << wt.path;
  }
  const auto* real = find(list, dir("wt-real"));
  ASSERT_TRUE(real);
  EXPECT_TRUE(real->merged);
  EXPECT_FALSE(real->gone);
}

TEST_F(WorktreesTest, WorktreeOnlyCommits) {
  repo.git({"worktree", "add", "-q", "-b", "w", dir("wt").string()});
  GitRepo wt = GitRepo::existing(dir("wt"));
  const std::string lost = wt.commit("first try", kTreeT + 10, {{"x.txt", "first\n"}});
  // Moves branch "w" back to base, which leaves the first commit only in the worktree's reflog.
  // The second commit is held by "w" and so must not be reported.
  wt.git({"reset", "-q", "--hard", base});
  wt.commit("second try", kTreeT + 20, {{"y.txt", "second\n"}});

  // The first try is reachable from no ref and its change is not on main.
  EXPECT_EQ(worktree_only_commits(world.env(), repo.path(), dir("wt")), std::vector<std::string>{lost});

  // The pick puts the same change on the main checkout's branch as a separate commit. `lost` is
  // still on no ref, so the list empties because its change is found there.
  const auto pick = testing::run_command({"/usr/bin/git", "cherry-pick", lost}, repo.path(), testing::git_env(kTreeT + 30));
  ASSERT_EQ(pick.exit_code, 0) << pick.err;
  // Expects an empty list, which differs from an optional without a value.
  EXPECT_EQ(worktree_only_commits(world.env(), repo.path(), dir("wt")), std::vector<std::string>{});
}

TEST_F(WorktreesTest, RootCommitMadeOnlyInAWorktreeCounts) {
  repo.git({"worktree", "add", "-q", "--detach", dir("wt").string()});
  GitRepo wt = GitRepo::existing(dir("wt"));
  // An orphan branch makes the next commit a root, with no parent to compare it against.
  wt.git({"checkout", "-q", "--orphan", "fresh"});
  const std::string root = wt.commit("new root", kTreeT + 10, {{"r.txt", "r"}});
  // HEAD has to leave "fresh" first, as git refuses to delete a branch that is checked out. After
  // the deletion no ref holds the new root.
  wt.git({"checkout", "-q", "--detach", base});
  wt.git({"branch", "-D", "fresh"});
  const auto only = worktree_only_commits(world.env(), repo.path(), dir("wt"));
  ASSERT_TRUE(only.has_value());
  EXPECT_NE(std::find(only->begin(), only->end(), root), only->end());
}

// A branch that was only created still points at an existing commit and has none of its own. An
// unknown name also gives false, so false does not prove that the branch exists.
TEST_F(WorktreesTest, BranchOwnCommits) {
  repo.git({"branch", "created-only"});
  EXPECT_FALSE(branch_has_own_commits(world.env(), repo.path(), "created-only"));
  repo.git({"checkout", "-q", "-b", "worked"});
  repo.commit("work", kTreeT + 10, {{"w.txt", "w"}});
  EXPECT_TRUE(branch_has_own_commits(world.env(), repo.path(), "worked"));
  EXPECT_FALSE(branch_has_own_commits(world.env(), repo.path(), "no-such-branch"));
}

}  // namespace
}  // namespace dustpail::git
