// The git runner and git facts against real repositories made in each test.
#include "core/scan/git.h"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "core/base/text.h"
#include "core/scan/git_cache.h"
#include "core/scan/git_private.h"
#include "core/scan/kept.h"
#include "tests/support/support.h"

namespace dustpail::git {
namespace {

using testing::GitRepo;
using testing::World;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Commit times are set as offsets from this fixed second count, so ages, week buckets and
// first-commit times can be checked exactly and don't drift with the clock.
constexpr std::int64_t kT = 1'700'000'000;
// Seven days in seconds: 7 * 24 * 3600 = 604800.
constexpr std::int64_t kWeek = 604800;

class GitTest : public ::testing::Test {
 protected:
  // Builds the path and creates nothing; a test that needs the folder itself has to make it.
  fs::path dir(const std::string& name) const { return world.home() / name; }

  // googletest builds a new fixture object for each test, so each one gets its own World and names
  // such as "r" can be used again in other tests.
  World world;
};

// ---- Runner ----------------------------------------------------------------------------

// A repository whose configuration would run a program (leaving a marker file) from the
// pager, the fsmonitor hook, a textconv driver and lfs-style filters.
struct HostileRepo {
  // The commits come before the configuration is written: the attributes already name filter lfs
  // and driver x, but nothing defines them in the repository yet, so building the history leaves
  // no markers. The markers folder has to exist first, because touch doesn't create parent
  // folders.
  HostileRepo(const fs::path& dir, const fs::path& markers) : repo(dir / "p") {
    fs::create_directories(markers);
    repo.commit("first", kT, {{"a.txt", "hello\n"}, {".gitattributes", "*.txt filter=lfs diff=x\n"}});
    repo.commit("second", kT + 60, {{"a.txt", "hello\nworld\n"}});
    const auto hook = dir / "fsmonitor-hook";
    // The hook needs mode 0755 or git couldn't run it. It exits with 1, which git takes as a
    // failed query, so it falls back to checking the files itself and status still completes after
    // the marker is left.
    testing::write_file(hook, "#!/bin/sh\ntouch '" + (markers / "fsmonitor").string() + "'\nexit 1\n", 0755);
    const std::string m = markers.string();
    // With required = true git treats a filter that is missing or fails as an error. Blanking the
    // commands alone would therefore break status and diff here, so the overrides have to set
    // required to false as well.
    repo.configure("[core]\n\tpager = touch " + m + "/pager\n\tfsmonitor = " + hook.string() +
                   "\n[pager]\n\tlog = touch " + m + "/pager-log\n" +
                   "[diff \"x\"]\n\ttextconv = \"sh -c 'touch " + m + "/textconv; cat \\\"$1\\\"' -\"\n" +
                   "[filter \"lfs\"]\n\tclean = \"sh -c 'touch " + m + "/clean; cat'\"\n" +
                   "\tsmudge = \"sh -c 'touch " + m + "/smudge; cat'\"\n\trequired = true\n");
    // Same content, new times: git has to look at the file again (through the clean filter).
    testing::set_mtime(repo.path() / "a.txt", kT - 1000);
  }
  GitRepo repo;
};

// Directory iteration has no fixed order, so the names are sorted before they are compared. The
// folder must exist, since the iterator throws otherwise; that is why a test that removes it
// creates it again.
std::vector<std::string> markers_in(const fs::path& markers) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(markers)) found.push_back(e.path().filename().string());
  std::sort(found.begin(), found.end());
  return found;
}

// Works in two halves: plain git first proves that the traps fire, then the markers are cleared
// and the runner is tried on the same repository from a child process. The final check on the
// markers covers everything the child did.
TEST_F(GitTest, HostileConfigurationRunsNothingAndFactsStayRight) {
  const fs::path markers = dir("markers");
  HostileRepo hostile(world.home(), markers);
  const fs::path repo = hostile.repo.path();

  // The fixture is armed: plain git runs the repository's programs.
  testing::run_command({"/usr/bin/git", "status", "--porcelain"}, repo, testing::git_env());
  testing::run_command({"/usr/bin/git", "log", "-p", "-1"}, repo, testing::git_env());
  // Without this check the test could pass for the wrong reason: if the traps never worked, the
  // marker folder would be empty at the end whatever the runner did.
  ASSERT_FALSE(markers_in(markers).empty());
  fs::remove_all(markers);
  fs::create_directories(markers);
  // The status run above can store the file's current times in the index, after which git would
  // skip reading the content. Another new time forces a second look, and so brings the clean
  // filter back into play.
  testing::set_mtime(repo / "a.txt", kT - 2000);

  // Inherited git variables that would point git elsewhere or add settings. They are the
  // process's own, so the facts are gathered by a child of this test program that has them.
  GitRepo decoy(dir("decoy"));
  // On Linux this link names the running test binary, so the child is the same program with a
  // filter that picks a single test.
  const fs::path self = fs::read_symlink("/proc/self/exe");
  // The decoy has no commits, so a runner that followed GIT_DIR or GIT_WORK_TREE would report 0
  // commits where the child expects 2. The other git variables try to add an fsmonitor hook and a
  // pager, each of which would leave a marker.
  const auto r = testing::run_command(
      {self.string(), "--gtest_filter=GitInChild.FactsIgnoreInheritedGitVariables"}, std::nullopt,
      {{"GIT_DIR", (decoy.path() / ".git").string()},
       {"GIT_WORK_TREE", decoy.path().string()},
       {"GIT_CONFIG_PARAMETERS", "'core.fsmonitor=" + (world.home() / "fsmonitor-hook").string() + "'"},
       {"GIT_CONFIG_COUNT", "1"},
       {"GIT_CONFIG_KEY_0", "core.pager"},
       {"GIT_CONFIG_VALUE_0", "touch " + (markers / "env-pager").string()},
       {"DP_HOSTILE_REPO", repo.string()},
       {"DP_HOSTILE_HOME", world.home().string()}});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  // An exit status of 0 isn't enough, because googletest also exits with 0 when the filter matches
  // no test or the test is skipped. If the child test is renamed, this line fails, not the status
  // check.
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test."), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("SKIPPED"), std::string::npos) << r.out;

  EXPECT_EQ(markers_in(markers), std::vector<std::string>{});
}

// The facts part of the test above, in the child that inherited the git variables.
TEST(GitInChild, FactsIgnoreInheritedGitVariables) {
  // This Env serves only to read the variables the parent passed on. The facts are gathered with a
  // second Env made for the given home, while the git variables stay set in the process.
  const Env outside = Env::from_process(KeptReadings::none());
  const auto hostile = outside.var("DP_HOSTILE_REPO");
  const auto home = outside.var("DP_HOSTILE_HOME");
  // In an ordinary run of the whole test program these variables are absent and the test skips;
  // the parent test looks for that word in the output so that a skip there counts as a failure.
  if (!hostile || !home) GTEST_SKIP() << "runs in a child with inherited git variables set";
  // Shows that the inherited git variables really arrived; otherwise the checks below would prove
  // nothing about ignoring them.
  ASSERT_TRUE(outside.var("GIT_DIR"));
  const Env env = Env::for_home(*home, scan::fresh_readings());
  const fs::path repo(*hostile);

  const GitInfo gi = info(env, repo);
  EXPECT_TRUE(gi.git);
  EXPECT_EQ(gi.commit_count, 2u);
  ASSERT_EQ(gi.commits.size(), 2u);
  EXPECT_EQ(gi.commits[0].subject, "second");
  // The file has a new time but the same content, so 0 means git compared it properly with the
  // filter blanked. A repository that couldn't be read would give 1.
  EXPECT_EQ(gi.dirty_files, 0u);
  EXPECT_FALSE(gi.has_remote);
  // An emptied textconv driver makes git refuse a text diff rather than run anything.
  EXPECT_FALSE(git(env, repo, {"log", "-p", "-1"}).has_value());
  // With --no-textconv git doesn't consult the emptied driver at all, so the command that needs a
  // text diff works again.
  EXPECT_TRUE(git(env, repo, {"show", "--no-textconv", "HEAD"}).has_value());
  // Compares the working files with the first commit, where a.txt held only "hello", so the line
  // added since shows up as "+world".
  const auto diff = git_out(env, repo, {"diff", "--no-ext-diff", "--no-textconv", "HEAD~1"}, 30s);
  ASSERT_TRUE(diff.has_value());
  EXPECT_EQ(diff->code, 0);
  EXPECT_NE(diff->out.find("+world"), std::string::npos);
  EXPECT_TRUE(ignored_entries(env, repo).has_value());
  EXPECT_EQ(default_branch(env, repo), "main");
}

// Each case starts from a repository that works, then adds one driver name that can't be
// overridden. From then on every entry point has to give nothing, because running git with only
// some drivers neutralised would leave the remaining one active.
TEST_F(GitTest, UnsafeConfigurationNamesMakeEveryRunGiveNothing) {
  struct Case {
    const char* what;
    std::string config;
  };
  // Overrides are passed as -c name=value, and git splits that text at the first equals sign. For
  // the driver a=b, "filter.a=b.clean=" would set filter.a to "b.clean=" and leave the real filter
  // as it was.
  const Case cases[] = {
      {"equals sign", "[filter \"a=b\"]\n\tclean = cat\n"},
      {"tab", "[diff \"a\tb\"]\n\ttextconv = cat\n"},
      {"invalid UTF-8", "[filter \"\xff\"]\n\tclean = cat\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GitRepo repo(dir(std::string("r-") + c.what));
    repo.commit("one", kT, {{"a.txt", "a\n"}});
    // Git has to answer here first, so that the refusals below can only come from the
    // configuration written next.
    ASSERT_TRUE(git(world.env(), repo.path(), {"rev-parse", "HEAD"}).has_value());
    repo.configure(c.config);

    EXPECT_FALSE(driver_overrides(world.env(), repo.path()).has_value());
    EXPECT_FALSE(git(world.env(), repo.path(), {"rev-parse", "HEAD"}).has_value());
    EXPECT_FALSE(git_out(world.env(), repo.path(), {"rev-parse", "HEAD"}, 30s).has_value());
    EXPECT_FALSE(git_in_contexts(world.env(), repo.path(), {repo.path()}, {"rev-parse", "HEAD"}).has_value());
    const GitInfo gi = info(world.env(), repo.path());
    EXPECT_TRUE(gi.git);
    EXPECT_TRUE(gi.commits.empty());
    EXPECT_EQ(gi.dirty_files, 1u);  // unreadable counts as dirty
    // An error and not an empty result: "no repository here" and "a repository that can't be read"
    // must stay distinct for the caller.
    EXPECT_EQ(testing::error_of(repo_root(world.env(), repo.path())), "it's inside a git repo that can't be read safely");
  }
}

TEST_F(GitTest, OverridesNeutraliseDriversInConfigurationOrder) {
  GitRepo plain(dir("plain"));
  GitRepo repo(dir("r"));
  repo.configure(
      "[filter \"lfs\"]\n\tsmudge = x\n[pager]\n\tlog = less\n[difftool \"x\"]\n\tcmd = x\n"
      "[diff \"Foo\"]\n\ttextconv = x\n[core]\n\tbare = false\n[mergetool \"m\"]\n\tpath = x\n");
  // One filter setting, smudge, brings out overrides for the whole driver: smudge, clean, process
  // and required. Pagers become cat, the other commands become empty, and core.bare yields
  // nothing. That is 8 pairs, so 16 arguments. Foo keeps its capital letter because git compares
  // subsection names with regard to case.
  const Overrides expected = {"-c", "filter.lfs.smudge=",   "-c", "filter.lfs.clean=", "-c", "filter.lfs.process=",
                              "-c", "filter.lfs.required=false", "-c", "pager.log=cat",  "-c", "difftool.x.cmd=",
                              "-c", "diff.Foo.textconv=",   "-c", "mergetool.m.path="};
  // The machine's own configuration (and the fixed settings on the command line) add the
  // same entries to both; the repository's come in its file's order.
  const auto base = driver_overrides(world.env(), plain.path());
  const auto got = driver_overrides(world.env(), repo.path());
  ASSERT_TRUE(base && got);
  // The size shows that nothing beyond the expected pairs was added, core.bare included. The
  // search then needs them as one unbroken run, so both a changed order and a stray entry between
  // them fail.
  EXPECT_EQ(got->size(), base->size() + expected.size());
  EXPECT_NE(std::search(got->begin(), got->end(), expected.begin(), expected.end()), got->end());
}

// A FIFO named as the attributes or ignore file would make git wait for a writer whenever it
// looks at attributes or ignore rules; it is read as an empty file instead, while a regular
// file named there is still read.
TEST_F(GitTest, AttributesAndIgnoreFilesThatAreFifosDontHangGit) {
  GitRepo repo(dir("r"));
  repo.commit("first", kT, {{"a.txt", "a\n"}});
  const fs::path fifo = world.home() / "pipe";
  // Nothing ever opens this pipe for writing, so a plain open for reading would block.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  testing::write_file(world.home() / "attrs", "*.txt marked\n");
  // The same pipe is named in two ways: by its full path, and relative to the repository folder,
  // where ../pipe leads from home/r back to home/pipe. Both forms have to be recognised.
  for (const std::string& named : {fifo.string(), std::string("../pipe")}) {
    SCOPED_TRACE(named);
    repo.configure("[core]\n\tattributesFile = " + named + "\n\texcludesFile = " + named + "\n");
    // The limit turns a hang into a missing value, so a regression fails the test and doesn't
    // stall the whole run.
    const auto attrs = git_out(world.env(), repo.path(), {"check-attr", "-a", "a.txt"}, 60s);
    ASSERT_TRUE(attrs.has_value());
    EXPECT_EQ(attrs->code, 0);
    const auto ignored = git_out(world.env(), repo.path(), {"check-ignore", "--no-index", "b.txt"}, 60s);
    ASSERT_TRUE(ignored.has_value());
    EXPECT_EQ(ignored->code, 1);  // not ignored
  }
  repo.configure("[core]\n\tattributesFile = " + (world.home() / "attrs").string() + "\n");
  const auto attrs = git_out(world.env(), repo.path(), {"check-attr", "-a", "a.txt"}, 60s);
  ASSERT_TRUE(attrs.has_value());
  // Guards against the opposite mistake, where every configured attributes file is replaced by an
  // empty one.
  EXPECT_EQ(attrs->out, "a.txt: marked: set");
}

TEST_F(GitTest, ContextsMergeSharedPairsOnce) {
  GitRepo a(dir("a"));
  GitRepo b(dir("b"));
  a.configure("[pager]\n\tlog = less\n");
  b.configure("[pager]\n\tlog = more\n[core]\n\teditor = vi\n");
  // With --show-origin git labels settings given through -c as "command line:", so the listing
  // reveals which overrides the runner passed and how often.
  const auto out = git_in_contexts(world.env(), a.path(), {a.path(), b.path()}, {"config", "--list", "--show-origin"});
  ASSERT_TRUE(out.has_value());
  std::size_t pager_pairs = 0, editor_pairs = 0;
  for (const auto line : text::lines(*out)) {
    if (line.starts_with("command line:") && line.find("pager.log=cat") != std::string_view::npos) ++pager_pairs;
    if (line.starts_with("command line:") && line.find("core.editor=") != std::string_view::npos) ++editor_pairs;
  }
  // Both repositories set pager.log, to different programs, yet the override is pager.log=cat for
  // each. The equal pairs are passed once; core.editor, set only in b, has to be there too
  // although the command runs in a.
  EXPECT_EQ(pager_pairs, 1u);
  EXPECT_EQ(editor_pairs, 1u);
  // With no contexts to draw overrides from, the command still runs.
  EXPECT_EQ(git_in_contexts(world.env(), a.path(), {}, {"rev-parse", "--is-inside-work-tree"}), "true");
}

TEST(GitLimit, TimeLimitComesFromTheEnvironment) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  // The largest duration stands for "no limit" in the table.
  constexpr milliseconds none = milliseconds::max();
  struct Case {
    std::optional<std::string> value;
    milliseconds plain;
    // Removing a worktree gets the longer of the plain limit and 900 seconds: 30 gives 900, 1200
    // gives 1200, and no limit stays no limit.
    milliseconds worktree_remove;
  };
  // A value is digits with at most one leading plus; anything else falls back to 60 seconds and
  // not to zero. The two longest numbers sit on either side of the unsigned 64-bit range: 2^64 - 1
  // still parses but is too many seconds for the clock, so it means no limit, while 2^64 doesn't
  // parse and gives 60.
  const Case cases[] = {
      {std::nullopt, seconds(60), seconds(900)},
      {"+30", seconds(30), seconds(900)},
      {"0", seconds(0), seconds(900)},
      {"1200", seconds(1200), seconds(1200)},
      {"18446744073709551615", none, none},  // beyond the clock: no limit
      {"-5", seconds(60), seconds(900)},
      {"30s", seconds(60), seconds(900)},
      {" 30", seconds(60), seconds(900)},
      {"", seconds(60), seconds(900)},
      {"+", seconds(60), seconds(900)},
      {"-", seconds(60), seconds(900)},
      {"++5", seconds(60), seconds(900)},
      {"18446744073709551616", seconds(60), seconds(900)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    Env::Vars vars;
    // Leaving the variable out and setting it to an empty text are separate cases, though both end
    // at the default.
    if (c.value) vars.emplace("DUSTPAIL_GIT_TIMEOUT_SECS", *c.value);
    const Env env = Env::from_vars(vars, KeptReadings::none());
    EXPECT_EQ(env.git_timeout, c.plain);
    EXPECT_EQ(time_limit(env, {"worktree", "list"}), c.plain);
    EXPECT_EQ(time_limit(env, {"worktree", "remove", "x"}), c.worktree_remove);
  }
}

TEST_F(GitTest, ZeroLimitStopsRunsAndALimitRunsNormally) {
  GitRepo repo(dir("r"));
  repo.commit("one", kT);
  Env env = world.env();
  env.git_cache = nullptr;  // every run lists the configuration
  env.git_timeout = std::chrono::milliseconds(0);
  EXPECT_FALSE(git(env, repo.path(), {"rev-parse", "HEAD"}).has_value());
  // "soon" isn't a number, so this brings back the default of 60 seconds, and the same command
  // then succeeds.
  env.git_timeout = Env::from_vars({{"DUSTPAIL_GIT_TIMEOUT_SECS", "soon"}}, KeptReadings::none()).git_timeout;
  EXPECT_TRUE(git(env, repo.path(), {"rev-parse", "HEAD"}).has_value());
  // git_out's limit is the caller's alone.
  env.git_timeout = std::chrono::milliseconds(0);
  // A run through git_out is two processes with two limits: the configuration listing obeys the
  // environment's limit, here 0, and the command obeys the 30 seconds passed in. The first one
  // fails, so the command isn't reached.
  EXPECT_FALSE(git_out(env, repo.path(), {"rev-parse", "HEAD"}, 30s).has_value());  // its listing is limited
  // raw_full does no listing of its own, so the zero limit in the environment doesn't touch it and
  // the caller's 30 seconds apply.
  EXPECT_TRUE(raw_full(env, repo.path(), {}, {"rev-parse", "HEAD"}, 30s, {}).has_value());
}

TEST_F(GitTest, SafeFlagsOnlyForShowAndLog) {
  // If log.showSignature is set, git starts a signature checking program for log and show; this
  // flag turns that off. It goes directly after the subcommand, ahead of the caller's arguments.
  // The name is matched whole, so shortlog stays as it is, and an empty list is returned
  // unchanged.
  EXPECT_EQ(with_safe_flags({"log", "-5"}), (Args{"log", "--no-show-signature", "-5"}));
  EXPECT_EQ(with_safe_flags({"show"}), (Args{"show", "--no-show-signature"}));
  EXPECT_EQ(with_safe_flags({"status"}), (Args{"status"}));
  EXPECT_EQ(with_safe_flags({"shortlog"}), (Args{"shortlog"}));
  EXPECT_EQ(with_safe_flags({}), (Args{}));
}

TEST_F(GitTest, OutputTextsAndExitStatuses) {
  GitRepo repo(dir("r"));
  repo.commit("one", kT, {{"a.txt", "a\n"}});
  repo.commit("two", kT + 1, {{"bad\xff.txt", "b"}});

  // Trailing white space goes, leading stays; invalid bytes become U+FFFD.
  EXPECT_EQ(git(world.env(), repo.path(), {"log", "-1", "--format=  %s%n%n  \t"}), "  two");
  // By default git would print this name in quotes with an octal escape. The expected text shows
  // that the raw byte came through and was then replaced by U+FFFD, whose UTF-8 form is EF BF BD.
  EXPECT_EQ(git(world.env(), repo.path(), {"ls-files", "bad*"}), "bad\xEF\xBF\xBD.txt");

  // Exit status 1 with output: nothing from git, the whole Output from git_out.
  testing::write_file(repo.path() / "a.txt", "changed\n");
  // With --exit-code, 1 only means that there are differences. git() treats any such status as no
  // result, so a caller that needs to tell 1 from a real failure has to use git_out and look at
  // the code.
  EXPECT_FALSE(git(world.env(), repo.path(), {"diff", "--no-ext-diff", "--exit-code"}).has_value());
  const auto out = git_out(world.env(), repo.path(), {"diff", "--no-ext-diff", "--exit-code"}, 30s);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->code, 1);
  EXPECT_NE(out->out.find("+changed"), std::string::npos);

  // Killed by a signal.
  const auto killed = git_out(world.env(), repo.path(), {"-c", "alias.die=!kill -KILL $PPID", "die"}, 30s);
  // The alias runs in a shell whose parent is git, so $PPID makes git itself the victim. A killed
  // process has no exit status; the Output is still returned, with -1 as its code.
  ASSERT_TRUE(killed.has_value());
  EXPECT_EQ(killed->code, -1);

  // Standard error is kept apart.
  const auto failed = git_out(world.env(), repo.path(), {"rev-parse", "--verify", "no-such-ref"}, 30s);
  ASSERT_TRUE(failed.has_value());
  EXPECT_NE(failed->code, 0);
  EXPECT_FALSE(failed->err.empty());
}

TEST_F(GitTest, ReadingAfterGitExitsStopsAtTheDeadline) {
  GitRepo repo(dir("r"));
  const fs::path pidfile = dir("grandchild.pid");
  // git exits at once, but a process it started keeps its standard output open.
  const std::string alias = "alias.bg=!sh -c 'echo $$ > " + pidfile.string() + "; exec sleep 20' & echo started";
  // There is no value even though git has finished and "started" was written: the output ends only
  // when every holder of the pipe closes it, and the sleeping process would keep it open for 20
  // seconds. The deadline therefore has to cover the reading as well as the process.
  EXPECT_FALSE(git_out(world.env(), repo.path(), {"-c", alias, "bg"}, 200ms).has_value());
  // Cleans up the sleeper so it doesn't outlive the test. Its shell wrote $$ and then used exec,
  // which keeps the process id, so the file names the sleep itself. The file may be missing if the
  // shell didn't get that far.
  if (fs::exists(pidfile)) {
    const pid_t pid = static_cast<pid_t>(std::stol(testing::read_file(pidfile)));
    // Zero or a negative number would make kill signal a whole group of processes.
    if (pid > 0) ::kill(pid, SIGKILL);
  }
}

TEST(GitProgram, ChosenFromTheFixedList) {
  // Which of these exists depends on the machine, so the test asks only that the chosen path is
  // one of them, for both ways of making an Env.
  const std::vector<fs::path> allowed = {
      "/Library/Developer/CommandLineTools/usr/bin/git", "/Applications/Xcode.app/Contents/Developer/usr/bin/git",
      "/opt/homebrew/bin/git", "/usr/local/bin/git", "/usr/bin/git"};
  EXPECT_NE(std::find(allowed.begin(), allowed.end(), Env::from_process(KeptReadings::none()).git), allowed.end());
  EXPECT_NE(std::find(allowed.begin(), allowed.end(), Env::for_home("/nowhere", KeptReadings::none()).git),
            allowed.end());
}

// ---- Facts -----------------------------------------------------------------------------

TEST_F(GitTest, NoGitFolderGivesEmptyInfoWithoutRunningGit) {
  fs::create_directories(dir("plain"));
  const auto before = processes_started();
  const GitInfo gi = info(world.env(), dir("plain"));
  EXPECT_EQ(processes_started(), before);
  EXPECT_FALSE(gi.git);
  EXPECT_TRUE(gi.commits.empty());
  // Having no repository counts as 0 here, unlike a repository that can't be read, which counts as
  // 1.
  EXPECT_EQ(gi.dirty_files, 0u);
}

TEST_F(GitTest, HistoryFacts) {
  GitRepo repo(dir("r"));
  const std::string root = repo.commit("very old", kT - 26 * kWeek, {{"a.txt", "1"}});
  repo.commit("week before", kT - kWeek, {{"a.txt", "2"}});
  repo.commit("just inside", kT - kWeek + 1, {{"a.txt", "3"}});
  repo.commit("tab\there\n\nCo-authored-by: Ann <ann@example.com>\nCo-authored-by: Bob <bob@example.com>\n",
              kT - 3600, {{"a.txt", "4"}});
  repo.commit("newest", kT, {{"a.txt", "5"}});

  const GitInfo gi = info(world.env(), repo.path());
  EXPECT_TRUE(gi.git);
  EXPECT_FALSE(gi.linked_worktree);
  EXPECT_EQ(gi.commit_count, 5u);
  ASSERT_EQ(gi.commits.size(), 5u);
  EXPECT_EQ(gi.commits[0].time, kT);
  EXPECT_EQ(gi.commits[0].subject, "newest");
  EXPECT_EQ(gi.commits[0].co_authors, "");
  // The tab in the subject is replaced by a question mark, and the co-author lines from the
  // message body are joined with a comma.
  EXPECT_EQ(gi.commits[1].subject, "tab?here");
  EXPECT_EQ(gi.commits[1].co_authors, "Ann <ann@example.com>,Bob <bob@example.com>");

  // A commit lands in bucket 25 minus its age in whole weeks, measured from the newest commit and
  // not from today. Ages of 0, 3600 and 604799 seconds give bucket 25, exactly 604800 gives 24,
  // and 26 weeks would give -1, so that commit is left out.
  std::vector<std::uint16_t> weekly(26, 0);
  weekly[25] = 3;  // newest, the co-authored one, and one second inside the week
  weekly[24] = 1;  // exactly one week older than the newest
  EXPECT_EQ(gi.weekly, weekly);  // 26 weeks older is not counted

  EXPECT_EQ(gi.roots, std::vector<std::string>{root});
  // Comes from the root commit, so it reaches further back than the weekly counts, which have
  // dropped that same commit.
  EXPECT_EQ(gi.first_commit_at, kT - 26 * kWeek);
  EXPECT_EQ(gi.dirty_files, 0u);
  EXPECT_FALSE(gi.has_remote);
  EXPECT_TRUE(gi.unpushed);  // no upstream and no remote branch holds it
}

TEST_F(GitTest, TwoRootsSortedWithTheEarlierTime) {
  GitRepo repo(dir("r"));
  const std::string a = repo.commit("a", kT + 100, {{"a.txt", "a"}});
  repo.git({"checkout", "-q", "--orphan", "other"});
  // Switching to an orphan branch keeps the old files in the index; removing them makes the second
  // root hold only b.txt.
  repo.git({"rm", "-q", "-rf", "."});
  const std::string b = repo.commit("b", kT, {{"b.txt", "b"}});
  repo.git({"checkout", "-q", "main"});
  // Joins the two histories so that both roots can be reached from HEAD. Git refuses to merge
  // histories with no common commit unless told otherwise.
  const auto merge = testing::run_command(
      {"/usr/bin/git", "merge", "-q", "--allow-unrelated-histories", "-m", "join", "other"}, repo.path(),
      testing::git_env(kT + 200));
  ASSERT_EQ(merge.exit_code, 0) << merge.err;

  const GitInfo gi = info(world.env(), repo.path());
  // Commit ids have no relation to the order in which the commits were made, so the expected list
  // is sorted the way info returns it.
  std::vector<std::string> roots = {a, b};
  std::sort(roots.begin(), roots.end());
  EXPECT_EQ(gi.roots, roots);
  // Root a was made first but carries kT + 100; the answer is the smallest time, not that of the
  // first root found.
  EXPECT_EQ(gi.first_commit_at, kT);
}

TEST_F(GitTest, WeeklyCountsStopAtTheirLimit) {
  // 70000 is more than a 16-bit count can hold. It has to stop at 65535; wrapping around would
  // show 4464, making a very busy week look quiet.
  std::vector<std::int64_t> times(70000, kT);
  // 25 weeks is the oldest age that still has a bucket, index 0.
  times.push_back(kT - 25 * kWeek);
  const auto weekly = weekly_buckets(times);
  ASSERT_EQ(weekly.size(), 26u);
  EXPECT_EQ(weekly[25], 65535);
  EXPECT_EQ(weekly[0], 1);
  // No times give an empty list and not 26 zeros.
  EXPECT_TRUE(weekly_buckets({}).empty());
  // Extreme times don't overflow.
  const auto extreme = weekly_buckets({std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()});
  // The gap between the two times doesn't fit in a signed 64-bit number. The later one is the
  // newest and has age 0, so it alone belongs in the last bucket.
  EXPECT_EQ(extreme[25], 1);
}

TEST_F(GitTest, EmptyRepositoryAndLinkedWorktree) {
  GitRepo empty(dir("empty"));
  testing::write_file(empty.path() / "new.txt", "x");
  const GitInfo gi = info(world.env(), empty.path());
  EXPECT_TRUE(gi.git);
  EXPECT_TRUE(gi.commits.empty());
  EXPECT_TRUE(gi.weekly.empty());
  EXPECT_EQ(gi.commit_count, 0u);
  EXPECT_TRUE(gi.roots.empty());
  EXPECT_FALSE(gi.first_commit_at.has_value());
  // Without commits there is nothing to push, so this is false although the repository has no
  // remote either; with commits and no remote it is true.
  EXPECT_FALSE(gi.unpushed);
  EXPECT_EQ(gi.dirty_files, 1u);

  GitRepo repo(dir("r"));
  repo.commit("one", kT);
  repo.git({"worktree", "add", "-q", "-b", "side", (dir("side")).string()});
  const GitInfo linked = info(world.env(), dir("side"));
  EXPECT_TRUE(linked.git);
  EXPECT_TRUE(linked.linked_worktree);
  // A linked worktree shares the history of the repository it came from, so the commit made there
  // is counted.
  EXPECT_EQ(linked.commit_count, 1u);
}

TEST_F(GitTest, UnpushedAgainstABareOrigin) {
  testing::run_command({"/usr/bin/git", "init", "-q", "--bare", "-b", "main", dir("origin.git").string()}, std::nullopt,
                       testing::git_env());
  GitRepo repo(dir("r"));
  repo.commit("one", kT, {{"a.txt", "1"}});
  repo.git({"remote", "add", "origin", dir("origin.git").string()});
  // -u makes origin/main the upstream of main, which the following checks rely on.
  repo.git({"-c", "protocol.file.allow=always", "push", "-q", "-u", "origin", "main"});

  GitInfo gi = info(world.env(), repo.path());
  EXPECT_TRUE(gi.has_remote);
  EXPECT_FALSE(gi.unpushed);

  repo.commit("two", kT + 10, {{"a.txt", "2"}});
  EXPECT_TRUE(info(world.env(), repo.path()).unpushed);

  // No upstream: unpushed unless some remote branch holds HEAD.
  repo.git({"checkout", "-q", "-b", "topic", "origin/main"});
  // The new branch starts at the commit that origin/main holds. Commit "two" on the local main is
  // still unpushed, but the question concerns only what is checked out.
  EXPECT_FALSE(info(world.env(), repo.path()).unpushed);
  repo.commit("three", kT + 20, {{"b.txt", "3"}});
  EXPECT_TRUE(info(world.env(), repo.path()).unpushed);
}

TEST_F(GitTest, DirtyCountCountsAnUntrackedFolderOnce) {
  GitRepo repo(dir("r"));
  repo.commit("one", kT, {{"a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c"}});
  testing::write_file(repo.path() / "a.txt", "A");
  testing::write_file(repo.path() / "b.txt", "B");
  // Git reports a wholly untracked folder as one entry, new/, whatever it holds. With a.txt and
  // b.txt changed the total is 3, and the empty folder adds nothing because git doesn't track
  // folders.
  for (int i = 0; i < 5; ++i) testing::write_file(repo.path() / "new" / ("f" + std::to_string(i)), "x");
  fs::create_directories(repo.path() / "empty-folder");
  EXPECT_EQ(count_dirty(world.env(), repo.path()), 3u);
  EXPECT_EQ(info(world.env(), repo.path()).dirty_files, 3u);
  // A failed count gives 1 and not 0, so a folder git can't read doesn't pass for one without
  // changes.
  EXPECT_EQ(count_dirty(world.env(), dir("not-a-repo")), 1u);
}

TEST_F(GitTest, DefaultBranch) {
  GitRepo from_origin(dir("o"));
  const std::string head = from_origin.commit("one", kT);
  // Writes the remote's references by hand, so no real remote or fetch is needed. The branch named
  // by origin/HEAD wins over the local main, which exists here too.
  from_origin.git({"update-ref", "refs/remotes/origin/develop", head});
  from_origin.git({"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/develop"});
  EXPECT_EQ(default_branch(world.env(), from_origin.path()), "develop");

  GitRepo both(dir("both"), "master");
  both.commit("one", kT);
  both.git({"branch", "main"});
  // main is preferred to master even though master is the branch checked out.
  EXPECT_EQ(default_branch(world.env(), both.path()), "main");

  GitRepo master(dir("master"), "master");
  master.commit("one", kT);
  EXPECT_EQ(default_branch(world.env(), master.path()), "master");

  GitRepo trunk(dir("trunk"), "trunk");
  trunk.commit("one", kT);
  // The current branch isn't used as a guess: with no origin/HEAD, main or master there is no
  // answer.
  EXPECT_EQ(default_branch(world.env(), trunk.path()), std::nullopt);
}

TEST_F(GitTest, SafeBranchNames) {
  for (const char* ok : {"main", "feature/x-1", "fix@{1}", "caf\xc3\xa9"}) EXPECT_TRUE(safe_branch(ok)) << ok;
  // A leading dash would read as an option, and "..", "~", "^" and ":" have meaning in git's
  // revision syntax. The two Unicode cases show that spaces and control characters are judged by
  // character and not by byte, while the accented name accepted above shows that non-ASCII letters
  // are fine. The last one isn't valid UTF-8.
  for (const char* bad : {"", "-x", "a..b", "a b", "a\tb", "a~1", "a^", "a:b", "a?", "a*", "a[", "a\\b",
                          "a\xc2\x85" /* NEL */, "a\xe2\x80\x83" /* em space */, "\xff"}) {
    EXPECT_FALSE(safe_branch(bad)) << bad;
  }
}

TEST_F(GitTest, HiddenChanges) {
  GitRepo repo(dir("r"));
  repo.commit("one", kT, {{"skip.txt", "s"}, {"assume.txt", "a"}, {"plain.txt", "p"}});
  // Both index flags stop git from reporting edits to a file, so status can't be trusted to show
  // them. The files aren't edited here: carrying a flag is enough to be listed, and plain.txt,
  // which has none, is left out.
  repo.git({"update-index", "--skip-worktree", "skip.txt"});
  repo.git({"update-index", "--assume-unchanged", "assume.txt"});
  auto hidden = hidden_changes(world.env(), repo.path());
  ASSERT_TRUE(hidden.has_value());
  std::sort(hidden->begin(), hidden->end());
  EXPECT_EQ(*hidden, (std::vector<std::string>{"assume.txt", "skip.txt"}));
}

TEST_F(GitTest, IgnoredPathsIncludingNonAsciiNames) {
  GitRepo repo(dir("r"));
  // The literal is split after \xa9 because a hex escape takes in every hex digit that follows,
  // and the "e" of "es" would become part of it.
  repo.commit("one", kT, {{".gitignore", "donn\xc3\xa9" "es/\nbuild/\n*.log\n"}, {"keep.txt", "k"}});
  testing::write_file(repo.path() / "donn\xc3\xa9" "es" / "x", "x");
  testing::write_file(repo.path() / "build" / "y", "y");
  testing::write_file(repo.path() / "a.log", "l");
  testing::write_file(repo.path() / "new.txt", "n");

  Env env = world.env();
  env.git_cache = nullptr;  // every run lists the configuration
  auto entries = ignored_entries(env, repo.path());
  ASSERT_TRUE(entries.has_value());
  std::sort(entries->begin(), entries->end());
  EXPECT_EQ(*entries, (std::vector<std::string>{"a.log", "build/", "donn\xc3\xa9" "es/"}));

  std::vector<std::string> paths = {"donn\xc3\xa9" "es", "build/", "a.log"};
  // Adds f0.txt to f446.txt to the three paths above, making 450: two full batches and a partial
  // one.
  for (int i = 0; paths.size() < 450; ++i) paths.push_back("f" + std::to_string(i) + ".txt");
  const auto before = processes_started();
  const auto found = ignored(env, repo.path(), paths);
  EXPECT_EQ(processes_started() - before, 6u);  // three batches of 200, 200 and 50, each with its listing
  // Results of ignored have no trailing slash, even for "build/", which was asked with one.
  // ignored_entries keeps the slash on folders, so the two can't be compared directly.
  EXPECT_EQ(found, (std::set<std::string>{"a.log", "build", "donn\xc3\xa9" "es"}));
}

TEST_F(GitTest, RepoRoot) {
  GitRepo repo(dir("r"));
  repo.commit("one", kT);
  fs::create_directories(repo.path() / "a" / "b");
  fs::create_directory_symlink(repo.path(), dir("link"));
  const auto nested = repo_root(world.env(), dir("link") / "a" / "b");
  ASSERT_TRUE(nested.has_value());
  // The lookup starts below a symbolic link, but the root comes back as the resolved path.
  EXPECT_EQ(*nested, std::optional<fs::path>(fs::canonical(repo.path())));

  fs::create_directories(dir("plain"));
  // The result has two layers: a successful call with no path inside means there is no repository,
  // while an error means that one was found and couldn't be read.
  const auto plain = repo_root(world.env(), dir("plain"));
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(*plain, std::nullopt);

  // The .git file points at a folder that doesn't exist. That has to be an error and not "no
  // repository", which a caller could take as leave to treat the folder as unversioned.
  testing::write_file(dir("broken") / ".git", "gitdir: /nonexistent/place\n");
  fs::create_directories(dir("broken") / "sub");
  EXPECT_EQ(testing::error_of(repo_root(world.env(), dir("broken") / "sub")), "it's inside a git repo that can't be read safely");
}

TEST_F(GitTest, RecordRemote) {
  GitRepo repo(dir("r"));
  const std::string head = repo.commit("one", kT);
  // The space makes the branch name unacceptable. The call refuses before recording a remote,
  // otherwise the next call on the same repository would find one and fail.
  EXPECT_EQ(testing::error_of(record_remote(world.env(), repo.path(), "https://github.com/o/r.git", "bad branch", head)),
            "couldn't write it into the project");
  ASSERT_TRUE(record_remote(world.env(), repo.path(), "https://github.com/o/r.git", "main", head).has_value());
  EXPECT_EQ(repo.git({"config", "remote.origin.url"}), "https://github.com/o/r.git\n");
  EXPECT_EQ(repo.git({"config", "branch.main.merge"}), "refs/heads/main\n");
  // The given commit is recorded as the remote branch's position, so later checks see it as
  // already pushed without a fetch.
  EXPECT_EQ(repo.git({"rev-parse", "refs/remotes/origin/main"}), head + "\n");
  // Any remote already present stops the call, even one with the same address, so calling it twice
  // doesn't succeed twice.
  EXPECT_EQ(testing::error_of(record_remote(world.env(), repo.path(), "https://github.com/o/r.git", "main", head)),
            "found a remote added in the meantime, so it left the settings alone");
}

}  // namespace
}  // namespace dustpail::git

namespace dustpail::git {
namespace {

// ---- Kept configuration listings ----------------------------------------------------------

// A textconv driver that would leave a marker, set after the first listing was kept: in the
// repository's own configuration, and in an included file that didn't exist at first.
TEST_F(GitTest, ChangedConfigurationIsListedAgainBeforeTheNextCommand) {
  enum class Where { own_config, included_file };
  for (const Where where : {Where::own_config, Where::included_file}) {
    const std::string name = where == Where::own_config ? "own" : "included";
    const fs::path markers = dir("markers-" + name);
    fs::create_directories(markers);
    GitRepo repo(dir("r-" + name));
    repo.commit("one", kT, {{"a.txt", "a\n"}, {".gitattributes", "*.txt diff=x\n"}});
    repo.commit("two", kT + 60, {{"a.txt", "a\nb\n"}});
    const fs::path included = dir("extra-" + name + ".cfg");
    // Git silently skips an included file that doesn't exist, so the first listing succeeds
    // without it. To notice the file appearing later, a kept listing has to be tied to paths that
    // were absent as well as to those that were read.
    repo.configure("[include]\n\tpath = " + included.string() + "\n");
    const std::string driver =
        "[diff \"x\"]\n\ttextconv = \"sh -c 'touch " + (markers / "textconv").string() + "; cat \\\"$1\\\"' -\"\n";

    Env env = world.env();
    // A new cache for each round, so the first command must list the configuration and the process
    // counts below are exact.
    env.git_cache = std::make_shared<Cache>();
    const auto before = processes_started();
    ASSERT_TRUE(git(env, repo.path(), {"rev-parse", "HEAD"}));
    EXPECT_EQ(processes_started() - before, 2u) << name;  // the listing, then the command
    ASSERT_TRUE(git(env, repo.path(), {"rev-parse", "HEAD"}));
    EXPECT_EQ(processes_started() - before, 3u) << name;  // the kept listing serves

    if (where == Where::own_config) {
      repo.configure(driver);
    } else {
      testing::write_file(included, driver);
    }
    // The fixture is armed: plain git runs the driver.
    testing::run_command({"/usr/bin/git", "log", "-p", "-1"}, repo.path(), testing::git_env());
    ASSERT_EQ(markers_in(markers), std::vector<std::string>{"textconv"}) << name;
    // Removes the marker left by plain git, so that a marker found later could only come from the
    // runner.
    fs::remove(markers / "textconv");

    // With the driver emptied git can't diff through it, and says so; nothing ran.
    EXPECT_FALSE(git(env, repo.path(), {"log", "-p", "-1"})) << name;
    // The plain git run isn't in this count, as it went through the test helper: 3 so far, plus a
    // new listing and the command, makes 5.
    EXPECT_EQ(processes_started() - before, 5u) << name;  // listed again, then the command
    EXPECT_EQ(markers_in(markers), std::vector<std::string>{}) << name;
    const auto overrides = driver_overrides(env, repo.path());
    ASSERT_TRUE(overrides) << name;
    EXPECT_NE(std::find(overrides->begin(), overrides->end(), "diff.x.textconv="), overrides->end()) << name;
    EXPECT_EQ(processes_started() - before, 5u) << name;  // and that listing is kept again
  }
}

TEST_F(GitTest, SubmoduleCheckoutIsNotALinkedWorktree) {
  GitRepo lib(dir("lib"));
  lib.commit("lib", kT, {{"lib.txt", "l"}});
  GitRepo super(dir("super"));
  super.commit("super", kT, {{"s.txt", "s"}});
  // Git by default refuses to clone a submodule from a local path, so the permission is given for
  // this one command.
  const auto add = testing::run_command(
      {"/usr/bin/git", "-c", "protocol.file.allow=always", "submodule", "add", "-q", lib.path().string(), "lib"},
      super.path(), testing::git_env(kT + 10));
  ASSERT_EQ(add.exit_code, 0) << add.err;
  // A submodule has a .git file, just as a linked worktree does, so the kind of entry can't tell
  // the two apart. This makes sure that the case is really being tested.
  ASSERT_TRUE(fs::is_regular_file(dir("super") / "lib" / ".git"));

  const GitInfo sub = info(world.env(), dir("super") / "lib");
  EXPECT_TRUE(sub.git);
  EXPECT_FALSE(sub.linked_worktree);
  EXPECT_EQ(sub.commit_count, 1u);
  EXPECT_FALSE(is_linked_worktree(dir("super") / "lib"));
  EXPECT_FALSE(is_linked_worktree(dir("super")));
}

// Histories shorter than the weekly log come from that one log; longer ones are counted and
// their roots listed by their own runs. Both give what git counts.
TEST_F(GitTest, CountAndRootsEitherSideOfTheWeeklyLogsLength) {
  // The weekly log reads at most 1000 commits. One that comes back full can't tell whether older
  // commits exist, so exactly 1000 already needs the separate count; 999 and 1001 are the plain
  // cases on either side.
  for (const int commits : {999, 1000, 1001}) {
    GitRepo repo(dir("r" + std::to_string(commits)));
    std::string stream;
    for (int i = 1; i <= commits; ++i) {
      // One import stream is much faster than a thousand commit runs. Commits name no parent:
      // within a stream, each one on the same branch follows the last, so only the first is a
      // root. "data 2" covers the message "c" and its newline.
      stream += "commit refs/heads/main\ncommitter T <t@example.com> " + std::to_string(kT + i * 60) + " +0000\n";
      stream += "data 2\nc\n";
    }
    const fs::path input = dir("import-" + std::to_string(commits));
    testing::write_file(input, stream);
    testing::sh("git fast-import --quiet < '" + input.string() + "'", repo.path());
    const GitInfo gi = info(world.env(), repo.path());
    EXPECT_EQ(gi.commit_count, static_cast<std::uint32_t>(commits));
    ASSERT_EQ(gi.roots.size(), 1u);
    // The expected root comes from git itself, with the newline removed to match the bare id.
    EXPECT_EQ(gi.roots[0], testing::sh("git rev-list --max-parents=0 HEAD | tr -d '\\n'", repo.path()));
    EXPECT_EQ(gi.first_commit_at, kT + 60);
    // The list of recent commits stops at 30, separately from the 1000 used for the weekly counts.
    EXPECT_EQ(gi.commits.size(), 30u);
    EXPECT_EQ(gi.commits.front().time, kT + commits * 60);
    std::uint32_t weekly = 0;
    for (const auto n : gi.weekly) weekly += n;
    // All the commits lie within about 17 hours, so none is too old for a bucket. The sum falls
    // short only through the log's own limit: 1001 commits give 1000.
    EXPECT_EQ(weekly, static_cast<std::uint32_t>(std::min(commits, 1000)));
  }
}

}  // namespace
}  // namespace dustpail::git
