// Undo of an agent's changes on real repositories with dated commits: the plan and its
// blockers, the undo with its stash, backup branch and record, putting it back, the refusals,
// and the record file when a step fails or the file is damaged.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/base/json.h"
#include "core/safety/undo_agent.h"
#include "tests/support/support.h"

namespace dustpail {
namespace {

namespace t = dustpail::testing;

// Exercises undo_agent on real repositories whose commit times count from T0, so that a chosen
// moment splits them exactly. plan() gathers the commits from that moment on and the uncommitted
// changes, or gives a sentence that blocks. apply() checks that the project still matches the
// plan, then keeps the old tip on a backup branch and the changes in a stash, and restore()
// reverses the project's newest record. The records in undo-agent.json connect the two, so the
// tests look at that file as well as at HEAD, the stash and the branches.
constexpr std::int64_t T0 = 1'700'000'000;
// 2025-06-15 15:06:40 UTC.
constexpr std::int64_t kNow = 1'750'000'000;
// kNow as it appears in backup branch names and stash messages; the two constants have to change
// together.
const std::string kNowText = "20250615-150640";

// The sentences are spelled out here instead of taken from the tested code, so a change of wording
// there fails a test.
constexpr std::string_view kNotGit = "This isn't a git project, so there's no history to undo to.";
constexpr std::string_view kNested = "This folder is inside another git project; undo it there.";
constexpr std::string_view kFilters =
    "This project uses git filters (like Git LFS). Undo it with git yourself so those files come back right.";
constexpr std::string_view kFirstCommit =
    "These go back to the very first commit, which can't be undone. Only the uncommitted changes can.";
constexpr std::string_view kNothing = "Nothing changed in that time.";
constexpr std::string_view kChanged = "The project changed since the preview. Nothing was undone; look again.";
constexpr std::string_view kPutBack = "Put back: the commits and changes are where they were.";

// Takes the line end off git's output, so that a sha from rev-parse compares equal to one from
// commit().
std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// Common ground for the undo tests. The static helpers ask git itself about a repository, so the
// results of undo_agent are checked independently of its own code.
class UndoAgentTest : public ::testing::Test {
 protected:
  t::World w;
  const Env& env() const { return w.env(); }

  t::GitRepo repo(const std::string& name) const {
    t::GitRepo r(w.home() / "code" / name);
    // The undo's own git runs (stash) need an identity of the repository's own.
    r.configure("[user]\n\tname = Test\n\temail = test@example.com\n");
    return r;
  }
  static std::string head(const t::GitRepo& r) { return trimmed(r.git({"rev-parse", "HEAD"})); }
  // With --untracked-files=all git names the files inside a new folder one by one instead of the
  // folder alone.
  static std::string status(const t::GitRepo& r) { return r.git({"status", "--porcelain", "--untracked-files=all"}); }
  // One line for each stash, newest first: the sha of the stash commit, a space and the message.
  static std::string stash_list(const t::GitRepo& r) { return r.git({"stash", "list", "--format=%H %gs"}); }
  static std::string branches(const t::GitRepo& r) { return r.git({"branch", "--list", "--format=%(refname:short)"}); }
  // One file serves the whole state folder; the path in each record tells the projects apart.
  fs::path record_file() const { return w.state() / "undo-agent.json"; }

  // c0 and c1 before the moment T0+1000, the agent's c2 and c3 after it; then a changed
  // tracked file and a new file.
  struct Agent {
    t::GitRepo r;
    std::string c0, c1, c2, c3;
  };
  // c2 lies exactly on T0+1000, so a plan from that moment also tests that the bound is inclusive:
  // c2 and c3 are undone, and c1 at T0+100 becomes the base.
  Agent agent_at_work(const std::string& name) const {
    Agent a{repo(name), "", "", "", ""};
    a.c0 = a.r.commit("start", T0, {{"a.txt", "one\n"}});
    a.c1 = a.r.commit("mine", T0 + 100, {{"b.txt", "b\n"}});
    a.c2 = a.r.commit("agent: rewrite a", T0 + 1000, {{"a.txt", "two\n"}});
    // The tab is there for the plan's subject, where it is expected to come out as a question
    // mark.
    a.c3 = a.r.commit("agent: add c\twith a tab", T0 + 1100, {{"c.txt", "c\n"}});
    // b.txt is tracked since c1 and new.txt isn't tracked, so a stash has to take in both kinds of
    // change.
    t::write_file(a.r.path() / "b.txt", "b changed\n");
    t::write_file(a.r.path() / "new.txt", "n\n");
    return a;
  }
};

// ---- Plan ----------------------------------------------------------------------------------

TEST(UndoAgentStatus, EntriesDropTheOldPathOfRenamesAndCopies) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    std::vector<std::string> entries;
  };
  // The s suffix keeps the zero bytes inside the texts; without it a string would end at the first
  // one. A digit placed right after \0 would be read as part of the escape.
  const std::vector<Case> cases = {
      {""s, {}},
      {" M a.txt\0?? new dir/x\0"s, {" M a.txt", "?? new dir/x"}},
      {"R  new.txt\0old.txt\0 M a\0"s, {"R  new.txt", " M a"}},
      {" C copy\0orig\0"s, {" C copy"}},
      {"M\0\0 M long\0"s, {" M long"}},
  };
  // In the rename case old.txt is the second field of the same entry and is dropped, so three
  // fields give two entries. In the last case the one-letter field and the empty one are passed
  // over.
  for (const auto& c : cases) EXPECT_EQ(undo_agent::parse_status(c.text), c.entries);
}

TEST_F(UndoAgentTest, APlanListsTheAgentsCommitsAndChanges) {
  const auto a = agent_at_work("plan");
  const auto p = undo_agent::plan(env(), a.r.path(), T0 + 1000);
  EXPECT_EQ(p.blocked, std::nullopt);
  EXPECT_EQ(p.path, a.r.path().string());
  EXPECT_EQ(p.branch, "main");
  EXPECT_EQ(p.head, a.c3);
  // The two leading characters are git's status: a space and M for a change that isn't staged, two
  // question marks for an untracked file.
  EXPECT_EQ(p.changes, (std::vector<std::string>{" M b.txt", "?? new.txt"}));
  EXPECT_EQ(p.change_count, 2u);
  ASSERT_EQ(p.commits.size(), 2u);
  // Commits are listed newest first, so the oldest one is at the end.
  EXPECT_EQ(p.commits[0].sha, a.c3);
  EXPECT_EQ(p.commits[0].subject, "agent: add c?with a tab");
  EXPECT_EQ(p.commits[0].at, T0 + 1100);
  EXPECT_EQ(p.commits[1].sha, a.c2);
  // The base is the parent of the oldest listed commit, the place the branch would go back to.
  EXPECT_EQ(p.base, a.c1);
  EXPECT_EQ(p.commits_note, std::nullopt);
  EXPECT_FALSE(p.pushed);
  // Eight characters are the brace, the quoted key and the colon, so this checks that path is
  // written first.
  EXPECT_EQ(json::compact(undo_agent::to_json(p)).substr(0, 8), R"({"path":)");

  // Once a remote-tracking branch holds the oldest commit, the plan says so.
  a.r.git({"update-ref", "refs/remotes/origin/main", a.c3});
  EXPECT_TRUE(undo_agent::plan(env(), a.r.path(), T0 + 1000).pushed);
  // Changes alone: no commits, no base.
  const auto later = undo_agent::plan(env(), a.r.path(), T0 + 5000);
  EXPECT_TRUE(later.commits.empty());
  EXPECT_EQ(later.base, std::nullopt);
  EXPECT_FALSE(later.pushed);
  EXPECT_EQ(later.blocked, std::nullopt);
}

TEST_F(UndoAgentTest, BlockersStopThePlanWithTheirSentence) {
  // Not a repository.
  fs::create_directories(w.home() / "plain");
  auto p = undo_agent::plan(env(), w.home() / "plain", T0);
  EXPECT_EQ(p.blocked, kNotGit);
  // Outside a repository there is no branch or head to report, so both are empty strings.
  EXPECT_EQ(p.branch, "");
  EXPECT_EQ(p.head, "");

  auto r = repo("blockers");
  const std::string c0 = r.commit("start", T0, {{"src/a.txt", "a\n"}});
  EXPECT_EQ(undo_agent::plan(env(), r.path() / "src", T0).blocked, kNested);
  // The commit is ten seconds too early for this moment and the files are untouched, which leaves
  // nothing to undo.
  EXPECT_EQ(undo_agent::plan(env(), r.path(), T0 + 10).blocked, kNothing);

  const fs::path gd = r.path() / ".git";
  // git marks an unfinished operation with files in its folder, so writing them by hand gives the
  // state without a real conflict.
  t::write_file(gd / "MERGE_HEAD", c0 + "\n");
  EXPECT_EQ(undo_agent::plan(env(), r.path(), T0).blocked, "git is in the middle of a merge. Finish or abort it first.");
  fs::remove(gd / "MERGE_HEAD");
  fs::create_directories(gd / "rebase-apply");
  // REVERT_HEAD stays in place through the next two cases. That shows which marker wins: the
  // rebase is named before it, then the cherry-pick, and the revert once it is alone.
  t::write_file(gd / "REVERT_HEAD", c0 + "\n");
  EXPECT_EQ(undo_agent::plan(env(), r.path(), T0).blocked, "git is in the middle of a rebase. Finish or abort it first.");
  fs::remove_all(gd / "rebase-apply");
  t::write_file(gd / "CHERRY_PICK_HEAD", c0 + "\n");
  EXPECT_EQ(undo_agent::plan(env(), r.path(), T0).blocked,
            "git is in the middle of a cherry-pick. Finish or abort it first.");
  fs::remove(gd / "CHERRY_PICK_HEAD");
  EXPECT_EQ(undo_agent::plan(env(), r.path(), T0).blocked, "git is in the middle of a revert. Finish or abort it first.");
  fs::remove(gd / "REVERT_HEAD");

  // Detached HEAD.
  r.git({"checkout", "-q", "--detach"});
  EXPECT_EQ(undo_agent::plan(env(), r.path(), T0).blocked, "No branch is checked out (detached HEAD).");
  r.git({"checkout", "-q", "main"});

  // No commits yet.
  auto empty = repo("empty");
  // With a file present the block must come from the lack of commits and not from having nothing
  // to undo.
  t::write_file(empty.path() / "x.txt", "x\n");
  const auto e = undo_agent::plan(env(), empty.path(), T0);
  EXPECT_EQ(e.blocked, "There are no commits yet.");
  // HEAD names its branch even before the first commit, so the plan can still give it.
  EXPECT_EQ(e.branch, "main");
}

// Tests both sides of the limit: exactly 20,000 new files still give a plan, and one more blocks
// it.
TEST_F(UndoAgentTest, MoreThanTwentyThousandNewFilesBlock) {
  auto r = repo("many");
  r.commit("start", T0, {{"a.txt", "a\n"}});
  fs::create_directories(r.path() / "node_modules");
  for (int i = 0; i < 20'000; ++i) {
    std::ofstream(r.path() / "node_modules" / ("f" + std::to_string(i))) << "x";
  }
  auto p = undo_agent::plan(env(), r.path(), T0 + 10);
  EXPECT_EQ(p.blocked, std::nullopt);
  EXPECT_EQ(p.change_count, 20'000u);
  // The list is cut at 500 entries, while change_count keeps the full number.
  EXPECT_EQ(p.changes.size(), 500u);

  t::write_file(r.path() / "one-more.txt", "x");
  p = undo_agent::plan(env(), r.path(), T0 + 10);
  EXPECT_EQ(p.blocked,
            "20001 new files, usually a node_modules folder with no .gitignore. Add a .gitignore first, then undo.");
  // A plan blocked for this reason carries no lists, but the count stays and also appears in the
  // sentence.
  EXPECT_TRUE(p.changes.empty());
  EXPECT_EQ(p.change_count, 20'001u);
  EXPECT_TRUE(p.commits.empty());
}

TEST_F(UndoAgentTest, AttributeFilesThatNameAFilterBlock) {
  auto r = repo("filters");
  r.commit("start", T0, {{"a.txt", "a\n"}, {"notes.gitattributes", "*.psd filter=lfs\n"}});
  // A change is needed here, or the plan would be blocked for having nothing to undo.
  t::write_file(r.path() / "a.txt", "changed\n");
  // A tracked file whose name only ends in ".gitattributes" doesn't count.
  EXPECT_EQ(undo_agent::plan(env(), r.path(), T0 + 10).blocked, std::nullopt);

  // An attributes file in a subfolder counts as well as one at the top.
  r.commit("sub", T0 + 1, {{"art/.gitattributes", "*.psd filter=lfs diff=lfs\n"}});
  EXPECT_EQ(undo_agent::plan(env(), r.path(), T0 + 10).blocked, kFilters);
  // Taken out again so that the next block comes from .git/info/attributes alone.
  r.git({"rm", "-q", "art/.gitattributes"});
  r.commit("no sub", T0 + 2);
  t::write_file(r.path() / "a.txt", "changed once more\n");

  t::write_file(r.path() / ".git/info/attributes", "*.bin filter=crypt\n");
  EXPECT_EQ(undo_agent::plan(env(), r.path(), T0 + 10).blocked, kFilters);
  fs::remove(r.path() / ".git/info/attributes");

  // core.attributesFile of the repository's own config: "~/" is the Env's home; a FIFO there
  // is passed over instead of hanging the plan.
  t::write_file(w.home() / "attrs", "* filter=x\n");
  r.configure("[core]\n\tattributesFile = ~/attrs\n");
  EXPECT_EQ(undo_agent::plan(env(), r.path(), T0 + 10).blocked, kFilters);
  const fs::path fifo = w.home() / "attrs.fifo";
  // Opening a FIFO to read normally waits for a writer, and here nobody writes to it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  r.configure("[core]\n\tattributesFile = " + fifo.string() + "\n");
  EXPECT_EQ(undo_agent::plan(env(), r.path(), T0 + 10).blocked, std::nullopt);
}

TEST_F(UndoAgentTest, CommitsBackToTheFirstCommitCanOnlyUndoTheChanges) {
  auto r = repo("first");
  r.commit("first", T0 + 1000, {{"a.txt", "a\n"}});
  r.commit("second", T0 + 1001, {{"b.txt", "b\n"}});
  auto p = undo_agent::plan(env(), r.path(), T0 + 1000);
  // Both commits fall in the window, and the older one has no parent to go back to. So they are
  // listed, but there is no base.
  EXPECT_EQ(p.commits.size(), 2u);
  EXPECT_EQ(p.base, std::nullopt);
  EXPECT_EQ(p.commits_note, kFirstCommit);
  // With no uncommitted changes the note is also the block. Once b.txt is edited there is
  // something to undo, so the block goes away and the note stays.
  EXPECT_EQ(p.blocked, kFirstCommit);

  t::write_file(r.path() / "b.txt", "changed\n");
  p = undo_agent::plan(env(), r.path(), T0 + 1000);
  EXPECT_EQ(p.commits_note, kFirstCommit);
  EXPECT_EQ(p.blocked, std::nullopt);
}

TEST_F(UndoAgentTest, IgnoredFilesInTheWayKeepTheCommits) {
  struct Case {
    std::vector<std::string> files;
    std::string note;
  };
  // The first case tests the singular wording. The second has four files, of which the note names
  // three and leaves out gen/d.txt.
  const std::vector<Case> cases = {
      {{"gen/out.txt"},
       "These commits stopped tracking gen/out.txt, and you have it on disk now. Undoing them would put the old "
       "committed version back over it, so DustPail only undoes the uncommitted changes here."},
      {{"gen/a.txt", "gen/b.txt", "gen/c.txt", "gen/d.txt"},
       "These commits stopped tracking gen/a.txt, gen/b.txt, gen/c.txt, and you have them on disk now. Undoing them "
       "would put the old committed version back over them, so DustPail only undoes the uncommitted changes here."},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto r = repo("ignored-" + std::to_string(n++));
    std::map<std::string, std::string> files = {{"keep.txt", "k\n"}};
    for (const auto& f : c.files) files[f] = "generated\n";
    r.commit("start", T0, files);
    r.commit("before", T0 + 1, {{"keep.txt", "k2\n"}});
    // --cached takes gen out of the index but leaves its files on disk, and the .gitignore
    // committed next hides them from git status. Going back before that commit would write the
    // tracked versions over them.
    r.git({"rm", "-r", "-q", "--cached", "gen"});
    r.commit("agent: stop tracking gen", T0 + 1000, {{".gitignore", "gen/\n"}});
    const auto p = undo_agent::plan(env(), r.path(), T0 + 1000);
    EXPECT_EQ(p.commits.size(), 1u);
    // The commit is still listed, but without a base it can't be undone.
    EXPECT_EQ(p.base, std::nullopt);
    EXPECT_EQ(p.commits_note, c.note);
    EXPECT_EQ(p.blocked, c.note);

    // Without the files on disk the commits can be undone.
    fs::remove_all(r.path() / "gen");
    EXPECT_TRUE(undo_agent::plan(env(), r.path(), T0 + 1000).base.has_value());
  }
}

// ---- Undo and put back -----------------------------------------------------------------------

TEST_F(UndoAgentTest, UndoAndPutBackRoundTrip) {
  const auto a = agent_at_work("round");
  const auto p = undo_agent::plan(env(), a.r.path(), T0 + 1000);
  // The time is passed in, which makes the branch name and the stash message predictable.
  const auto rec = undo_agent::apply(env(), p, kNow);
  ASSERT_TRUE(rec) << rec.error();

  const std::string backup = "dustpail/before-undo-" + kNowText;
  EXPECT_EQ(rec->path, a.r.path().string());
  EXPECT_EQ(rec->branch, "main");
  EXPECT_EQ(rec->head_before, a.c3);
  EXPECT_EQ(rec->base, a.c1);
  EXPECT_EQ(rec->backup_branch, backup);
  ASSERT_TRUE(rec->stash);
  EXPECT_EQ(rec->at, kNow);

  // The branch is back at c1, the work is in the stash, the old tip on the backup branch.
  EXPECT_EQ(head(a.r), a.c1);
  // An empty status means that the untracked new.txt was taken away along with the edit of b.txt.
  EXPECT_EQ(status(a.r), "");
  EXPECT_EQ(t::read_file(a.r.path() / "a.txt"), "one\n");
  EXPECT_FALSE(fs::exists(a.r.path() / "c.txt"));
  EXPECT_FALSE(fs::exists(a.r.path() / "new.txt"));
  EXPECT_EQ(trimmed(a.r.git({"rev-parse", backup})), a.c3);
  // The record holds the sha of the stash commit. A position such as stash@{0} would come to mean
  // another entry after the next stash.
  EXPECT_EQ(stash_list(a.r), *rec->stash + " On main: DustPail undo " + kNowText + "\n");
  const auto saved = undo_agent::last(env(), a.r.path());
  ASSERT_TRUE(saved);
  // Comparing the JSON texts checks the saved record against the returned one in one step.
  EXPECT_EQ(json::compact(undo_agent::to_json(*saved)), json::compact(undo_agent::to_json(*rec)));

  const auto back = undo_agent::restore(env(), a.r.path());
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, kPutBack);
  EXPECT_EQ(head(a.r), a.c3);
  EXPECT_EQ(status(a.r), " M b.txt\n?? new.txt\n");
  EXPECT_EQ(t::read_file(a.r.path() / "b.txt"), "b changed\n");
  EXPECT_EQ(t::read_file(a.r.path() / "new.txt"), "n\n");
  // A complete put back also removes the backup branch, the stash and the record.
  EXPECT_EQ(branches(a.r), "main\n");
  EXPECT_EQ(stash_list(a.r), "");
  EXPECT_TRUE(undo_agent::records(env()).empty());
  // The file is kept with an empty list in it and not deleted.
  EXPECT_EQ(t::read_file(record_file()), "[]");
}

TEST_F(UndoAgentTest, AnUndoOfChangesAloneMakesNoBranchAndWritesEveryKey) {
  auto r = repo("changes");
  const std::string c0 = r.commit("start", T0, {{"a.txt", "a\n"}});
  t::write_file(r.path() / "a.txt", "edited\n");
  // T0+500 is later than the commit, so HEAD stays where it is and there is no old tip to keep on
  // a branch.
  const auto rec = undo_agent::apply(env(), undo_agent::plan(env(), r.path(), T0 + 500), kNow);
  ASSERT_TRUE(rec) << rec.error();
  EXPECT_EQ(rec->base, std::nullopt);
  EXPECT_EQ(rec->backup_branch, std::nullopt);
  ASSERT_TRUE(rec->stash);
  EXPECT_EQ(head(r), c0);
  EXPECT_EQ(branches(r), "main\n");
  EXPECT_EQ(status(r), "");
  // The file is compared byte for byte: two spaces of indent, the keys in this order, absent
  // values written as null and no newline at the end.
  EXPECT_EQ(t::read_file(record_file()), "[\n  {\n    \"path\": \"" + r.path().string() +
                                             "\",\n    \"branch\": \"main\",\n    \"head_before\": \"" + c0 +
                                             "\",\n    \"base\": null,\n    \"backup_branch\": null,\n    \"stash\": \"" +
                                             *rec->stash + "\",\n    \"at\": 1750000000\n  }\n]");
  struct stat st{};
  ASSERT_EQ(::stat(record_file().c_str(), &st), 0);
  // The mask leaves the permission bits; 0600 lets the owner read and write and gives others
  // nothing.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(UndoAgentTest, AnythingThatMovedSinceThePreviewStopsTheUndo) {
  // A commit between preview and run.
  auto a = agent_at_work("moved");
  auto p = undo_agent::plan(env(), a.r.path(), T0 + 1000);
  // HEAD is now a commit that the plan doesn't know.
  a.r.commit("agent again", T0 + 2000, {{"d.txt", "d\n"}});
  EXPECT_EQ(t::error_of(undo_agent::apply(env(), p, kNow)), kChanged);
  // No file means that the refusal came before a record was written.
  EXPECT_FALSE(fs::exists(record_file()));

  // The changes went away: nothing is left to undo.
  auto r = repo("gone");
  r.commit("start", T0, {{"a.txt", "a\n"}});
  t::write_file(r.path() / "a.txt", "edited\n");
  p = undo_agent::plan(env(), r.path(), T0 + 500);
  // The file has its committed text again, so the answer is that nothing changed and not that the
  // project moved on.
  t::write_file(r.path() / "a.txt", "a\n");
  EXPECT_EQ(t::error_of(undo_agent::apply(env(), p, kNow)), kNothing);

  // A file the commits stopped tracking appears, ignored, between preview and run.
  auto g = repo("appears");
  g.commit("start", T0, {{"keep.txt", "k\n"}, {"gen/out.txt", "o\n"}});
  g.commit("before", T0 + 1, {{"keep.txt", "k2\n"}});
  g.git({"rm", "-r", "-q", "--cached", "gen"});
  g.commit("agent", T0 + 1000, {{".gitignore", "gen/\n"}});
  // With the files gone the commits can be undone, so this plan gets a base, which the next steps
  // rely on.
  fs::remove_all(g.path() / "gen");
  p = undo_agent::plan(env(), g.path(), T0 + 1000);
  ASSERT_TRUE(p.base);
  // The file is ignored, so HEAD and git status look the same as in the preview. Comparing those
  // two alone would miss it.
  t::write_file(g.path() / "gen/out.txt", "o\n");
  EXPECT_EQ(t::error_of(undo_agent::apply(env(), p, kNow)), kChanged);
  EXPECT_FALSE(fs::exists(record_file()));
}

TEST_F(UndoAgentTest, PuttingBackIsRefusedWhenTheProjectMovedOn) {
  EXPECT_EQ(t::error_of(undo_agent::restore(env(), w.home() / "nowhere")), "Nothing to put back in this project.");

  auto a = agent_at_work("refusals");
  const auto rec = undo_agent::apply(env(), undo_agent::plan(env(), a.r.path(), T0 + 1000), kNow);
  ASSERT_TRUE(rec) << rec.error();

  // Another branch checked out.
  a.r.git({"checkout", "-q", "-b", "elsewhere"});
  EXPECT_EQ(t::error_of(undo_agent::restore(env(), a.r.path())), "Switch back to the main branch first.");
  // Each cause is removed before the next one is set up, so that a refusal can be traced to a
  // single cause.
  a.r.git({"checkout", "-q", "main"});
  a.r.git({"branch", "-q", "-D", "elsewhere"});

  // An operation in progress.
  t::write_file(a.r.path() / ".git/MERGE_HEAD", a.c1 + "\n");
  EXPECT_EQ(t::error_of(undo_agent::restore(env(), a.r.path())),
            "git is in the middle of a merge. Finish or abort it first.");
  fs::remove(a.r.path() / ".git/MERGE_HEAD");

  // A changed tracked file.
  t::write_file(a.r.path() / "a.txt", "edited since\n");
  EXPECT_EQ(t::error_of(undo_agent::restore(env(), a.r.path())),
            "There are new changes since the undo. Commit or stash them first, then put it back.");
  a.r.git({"checkout", "-q", "--", "a.txt"});

  // A new commit on the undone branch.
  const std::string since = a.r.commit("new work", T0 + 3000, {{"e.txt", "e\n"}});
  EXPECT_EQ(t::error_of(undo_agent::restore(env(), a.r.path())),
            "There are new commits since the undo, so DustPail won't move the branch. Your earlier commits are safe on "
            "the branch dustpail/before-undo-" +
                kNowText + ".");
  // The refusal leaves things as they are: the new commit is still the tip, and the record and the
  // stash remain for a later attempt.
  EXPECT_EQ(head(a.r), since);
  EXPECT_EQ(undo_agent::records(env()).size(), 1u);
  EXPECT_EQ(stash_list(a.r).empty(), false);
}

TEST_F(UndoAgentTest, AStashThatCantBeAppliedStaysWithItsRecord) {
  const auto a = agent_at_work("clash");
  const auto rec = undo_agent::apply(env(), undo_agent::plan(env(), a.r.path(), T0 + 1000), kNow);
  ASSERT_TRUE(rec) << rec.error();
  // A new file where the stash would put its untracked one back.
  t::write_file(a.r.path() / "new.txt", "someone else's\n");
  const std::string error = t::error_of(undo_agent::restore(env(), a.r.path()));
  // The middle of the message is git's own text and may vary, so just the fixed start and end are
  // compared.
  EXPECT_TRUE(error.starts_with("git stash failed: ")) << error;
  EXPECT_TRUE(error.ends_with(". Your changes are still in git's stash (\"DustPail undo\").")) << error;
  // The branch went forward again; the stash, the backup branch and the record stay. (git
  // applied the stash's tracked changes before it met the file in the way.)
  EXPECT_EQ(head(a.r), a.c3);
  EXPECT_EQ(status(a.r), " M b.txt\n?? new.txt\n");
  // The first 40 characters of the line are the sha of the stash commit.
  EXPECT_EQ(stash_list(a.r).substr(0, 40), *rec->stash);
  EXPECT_EQ(branches(a.r), "dustpail/before-undo-" + kNowText + "\nmain\n");
  EXPECT_EQ(undo_agent::records(env()).size(), 1u);

  // Once the way is clear, putting back finishes.
  fs::remove(a.r.path() / "new.txt");
  // The b.txt edit that came back in the failed attempt now counts as a new change. It can be
  // thrown away below, since the stash still holds it.
  EXPECT_EQ(t::error_of(undo_agent::restore(env(), a.r.path())),
            "There are new changes since the undo. Commit or stash them first, then put it back.");
  a.r.git({"checkout", "-q", "--", "b.txt"});
  // The branch is already at c3 from the first attempt, so restore() has to accept that position
  // as well as the base.
  EXPECT_EQ(undo_agent::restore(env(), a.r.path()), kPutBack);
  EXPECT_EQ(t::read_file(a.r.path() / "new.txt"), "n\n");
  EXPECT_EQ(status(a.r), " M b.txt\n?? new.txt\n");
  EXPECT_EQ(branches(a.r), "main\n");
}

TEST_F(UndoAgentTest, AnUntrackedFileAloneDoesNotStopPuttingBack) {
  const auto a = agent_at_work("untracked");
  ASSERT_TRUE(undo_agent::apply(env(), undo_agent::plan(env(), a.r.path(), T0 + 1000), kNow));
  // The stash has no scratch.txt, so the new file isn't in its way.
  t::write_file(a.r.path() / "scratch.txt", "s\n");
  EXPECT_EQ(undo_agent::restore(env(), a.r.path()), kPutBack);
  EXPECT_EQ(head(a.r), a.c3);
  EXPECT_TRUE(fs::exists(a.r.path() / "new.txt"));
}

TEST_F(UndoAgentTest, TwoUndosArePutBackNewestFirst) {
  const auto a = agent_at_work("twice");
  const auto first = undo_agent::apply(env(), undo_agent::plan(env(), a.r.path(), T0 + 1000), kNow);
  ASSERT_TRUE(first) << first.error();
  t::write_file(a.r.path() / "later.txt", "l\n");
  // By now the agent's commits are off the branch, and kNow is later than the ones that remain.
  // The second undo therefore covers later.txt alone and has no base.
  const auto second = undo_agent::apply(env(), undo_agent::plan(env(), a.r.path(), kNow), kNow + 600);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->base, std::nullopt);
  ASSERT_EQ(undo_agent::records(env()).size(), 2u);

  // The record at kNow + 600 is the newest, so later.txt comes back first, while the branch stays
  // at c1.
  EXPECT_EQ(undo_agent::restore(env(), a.r.path()), kPutBack);
  EXPECT_TRUE(fs::exists(a.r.path() / "later.txt"));
  EXPECT_FALSE(fs::exists(a.r.path() / "new.txt"));
  EXPECT_EQ(head(a.r), a.c1);
  ASSERT_EQ(undo_agent::records(env()).size(), 1u);
  EXPECT_EQ(undo_agent::last(env(), a.r.path())->at, kNow);

  // later.txt is untracked at this point, which doesn't stop the older undo from being put back.
  EXPECT_EQ(undo_agent::restore(env(), a.r.path()), kPutBack);
  EXPECT_EQ(head(a.r), a.c3);
  EXPECT_EQ(status(a.r), " M b.txt\n?? later.txt\n?? new.txt\n");
  EXPECT_EQ(stash_list(a.r), "");
  EXPECT_FALSE(undo_agent::last(env(), a.r.path()).has_value());
}

TEST_F(UndoAgentTest, AStashDroppedByHandGivesTheNote) {
  const auto a = agent_at_work("dropped");
  ASSERT_TRUE(undo_agent::apply(env(), undo_agent::plan(env(), a.r.path(), T0 + 1000), kNow));
  // The record still names the dropped stash. restore() brings the commits back all the same, adds
  // a note and removes the record; new.txt stays lost.
  a.r.git({"stash", "drop", "-q"});
  EXPECT_EQ(undo_agent::restore(env(), a.r.path()),
            std::string(kPutBack) + " The stashed changes were already taken out of git's stash.");
  EXPECT_EQ(head(a.r), a.c3);
  EXPECT_FALSE(fs::exists(a.r.path() / "new.txt"));
  EXPECT_TRUE(undo_agent::records(env()).empty());
}

TEST_F(UndoAgentTest, AFailedStepLeavesARecordThatPutsBackWhatWasDone) {
  const auto a = agent_at_work("failed");
  // With the b.txt edit gone, new.txt is the one change left, which gives the count of 1 and the
  // single status line at the end.
  a.r.git({"checkout", "-q", "--", "b.txt"});
  const auto p = undo_agent::plan(env(), a.r.path(), T0 + 1000);
  ASSERT_EQ(p.change_count, 1u);
  // git can't stash while another git holds the index.
  t::write_file(a.r.path() / ".git/index.lock", "");
  const auto rec = undo_agent::apply(env(), p, kNow);
  const std::string error = t::error_of(rec);
  EXPECT_TRUE(error.starts_with("git stash failed: ")) << error;
  EXPECT_TRUE(error.ends_with(". Nothing is lost: Put it back in DustPail restores what was done so far.")) << error;

  // The backup branch was made and recorded; nothing was stashed or moved.
  const auto kept = undo_agent::last(env(), a.r.path());
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->backup_branch, "dustpail/before-undo-" + kNowText);
  // The record is on disk although apply() failed, so it is written before the undo is complete.
  // Its empty stash shows that no changes were put away yet.
  EXPECT_EQ(kept->stash, std::nullopt);
  EXPECT_EQ(head(a.r), a.c3);

  fs::remove(a.r.path() / ".git/index.lock");
  const auto back = undo_agent::restore(env(), a.r.path());
  // HEAD was still at c3, so the backup branch and the record are what is left to take away.
  EXPECT_EQ(back, kPutBack) << t::error_of(back);
  EXPECT_EQ(branches(a.r), "main\n");
  EXPECT_EQ(head(a.r), a.c3);
  EXPECT_EQ(status(a.r), "?? new.txt\n");
  EXPECT_TRUE(undo_agent::records(env()).empty());
}

TEST_F(UndoAgentTest, ADamagedRecordFileIsKeptAsideBeforeItIsReplaced) {
  fs::create_directories(w.state());
  // The text breaks off inside an object, as a half-written file would.
  const std::string damaged = "[{\"path\": \"/p\", \"stash\": \"abc\"";
  t::write_file(record_file(), damaged, 0600);
  // A file that can't be parsed reads as having no records, not as an error.
  EXPECT_TRUE(undo_agent::records(env()).empty());

  auto r = repo("damaged");
  r.commit("start", T0, {{"a.txt", "a\n"}});
  t::write_file(r.path() / "a.txt", "edited\n");
  ASSERT_TRUE(undo_agent::apply(env(), undo_agent::plan(env(), r.path(), T0 + 500), kNow));
  // apply() has to write a new list to the same path, so the old text must survive in the copy,
  // byte for byte.
  EXPECT_EQ(t::only_bad_copy(record_file()), damaged);
  ASSERT_EQ(undo_agent::records(env()).size(), 1u);

  // Records that read well are never copied aside again.
  for (const auto& copy : t::bad_copies(record_file())) fs::remove(copy);
  ASSERT_TRUE(undo_agent::restore(env(), r.path()));
  EXPECT_TRUE(t::bad_copies(record_file()).empty());

  // A key given twice makes the file unreadable too.
  const std::string twice =
      "[{\"path\":\"/p\",\"branch\":\"main\",\"head_before\":\"x\",\"at\":1,\"at\":2}]";
  // Many JSON parsers accept a repeated key and keep one value. Here at is both 1 and 2, and the
  // whole file counts as damaged.
  t::write_file(record_file(), twice, 0600);
  EXPECT_TRUE(undo_agent::records(env()).empty());
  // The three empty values are base, backup_branch and stash, as in an undo that had nothing to
  // move or stash.
  undo_agent::Record rec{"/q", "main", "y", std::nullopt, std::nullopt, std::nullopt, 5};
  ASSERT_TRUE(undo_agent::put(env(), rec));
  EXPECT_EQ(t::only_bad_copy(record_file()), twice);
  ASSERT_EQ(undo_agent::records(env()).size(), 1u);
  // The list starts afresh with /q; the /p entry of the unreadable file lives on just in the copy.
  EXPECT_EQ(undo_agent::records(env())[0].path, "/q");
}

}  // namespace
}  // namespace dustpail
