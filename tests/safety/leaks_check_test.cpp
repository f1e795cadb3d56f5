// The check of one repository over real repositories made in each test: what is searched and
// what is left out, the findings' order, reuse by signature, one history scan per store, and
// a repository's own programs never run. Fake keys are made from the key table at run time.
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/safety/leaks.h"
#include "core/scan/git.h"
#include "tests/safety/fake_tools.h"
#include "tests/safety/printers.h"
#include "tests/support/fake_keys.h"
#include "tests/support/support.h"

namespace dustpail::leaks {
namespace {

using testing::fake_key_of_row;
using testing::GitRepo;
using testing::LoggingGit;
using testing::World;
using testing::write_file;

// Base time passed to the commits; later commits in a test add 10 or 20 to it, so their order
// doesn't depend on how fast the test runs.
constexpr std::int64_t kT = 1'700'000'000;
// Indexes into PATTERNS, also taken by fake_key_of_row. The tests below pair them with the labels
// "AWS key", "GitHub token" and "Stripe test key", so a row inserted ahead of them in the table
// means changing these numbers too.
constexpr std::size_t kAws = 1, kGitHub = 4, kStripeTest = 14;

// A text holding one fake key of the row, as a config line would.
std::string with_key(std::size_t row, std::uint64_t seed = 1) {
  // The quotes and the newline mark the end of the key, so callers can append more text directly.
  // Another seed is used where a test needs a different key of the same kind.
  return "value = \"" + fake_key_of_row(row, seed) + "\"\n";
}

// A finding cut down to file and kind, for tests where severity and the current flag don't matter.
// PrintTo is found by GoogleTest and makes a failed comparison readable.
struct Seen {
  std::string file;
  std::string kind;
  bool operator==(const Seen&) const = default;
  friend void PrintTo(const Seen& s, std::ostream* os) { *os << s.file << " (" << s.kind << ")"; }
};

// Sorts by file and then kind, so these tests don't depend on the report's order. Expected lists
// must be written in that same order; the report's own order is checked in
// FindingsOrderAndCurrentFiles.
std::vector<Seen> seen(const std::vector<Finding>& findings) {
  std::vector<Seen> out;
  for (const auto& f : findings) out.push_back({f.file, f.kind});
  std::ranges::sort(out, [](const Seen& a, const Seen& b) { return std::tie(a.file, a.kind) < std::tie(b.file, b.kind); });
  return out;
}

// GoogleTest builds a new fixture for each test, so each one starts with its own World and no
// logging wrapper.
class LeakCheck : public ::testing::Test {
 protected:
  // No tool folders: no hosting tool of this machine is ever asked.
  LeakCheck() { world.env().tool_dirs.clear(); }
  // Each repository is named after the last part of its folder, which is why tests expect names
  // such as "r" or "main". Without a previous report nothing can be reused and each repository is
  // checked afresh.
  Report run(const std::vector<fs::path>& folders, const Report* previous = nullptr) {
    std::vector<Repo> repos;
    for (const auto& f : folders) repos.push_back({f.filename().string(), f});
    return check(world.env(), repos, previous, {});
  }
  // The findings of the single project of a report, or none when it has no findings.
  static std::vector<Finding> only(const Report& r) {
    // A skipped repository fails the test here, with its reason as the message; otherwise it would
    // look the same as one without findings. The conditional keeps skipped[0] from being read when
    // the list is empty.
    EXPECT_TRUE(r.skipped.empty()) << (r.skipped.empty() ? "" : r.skipped[0].second);
    if (r.projects.empty()) return {};
    EXPECT_EQ(r.projects.size(), 1u);
    return r.projects[0].findings;
  }
  // Routes git through a logging wrapper.
  LoggingGit& log_git(const std::string& refuse = "") {
    // A second call destroys the earlier wrapper, so a reference returned before must not be used
    // afterwards.
    logging = std::make_unique<LoggingGit>(world.home() / "bin", refuse);
    world.env().git = logging->path();
    return *logging;
  }

  // Declared before logging, so it is destroyed after it: the wrapper lives in a folder under
  // world.home().
  World world;
  std::unique_ptr<LoggingGit> logging;
};

TEST_F(LeakCheck, SkipListsApplyToContentOnlyAndNamesAreSearchedEverywhere) {
  GitRepo repo(world.home() / "r");
  std::map<std::string, std::string> files;
  for (const char* path : {"node_modules/pkg/index.js", "web/node_modules/x.js", "vendor/lib.txt", "app/vendor/y.txt",
                           "package-lock.json", "sub/Cargo.lock", "img/logo.PNG", "dist/app.min.map", "vendored/ok.txt",
                           "src/config.js", "notes", "x.tar.gz.txt"}) {
    // Git stores equal contents as one blob, and a blob is reported under one path. Without the
    // path in the text, a single finding would stand for all these files and the skip list would
    // go untested.
    files[path] = with_key(kAws) + "// " + path + "\n";  // one blob per path
  }
  // The key stands at the very start, so it is the size that keeps this file out; the 1.5 MB files
  // of the large history test are searched.
  files["big.txt"] = with_key(kAws) + std::string(2'000'001, 'x');
  // Holds no key: it must be found by its name, although the content of files in this folder is
  // skipped.
  files["node_modules/.env"] = "A=1\n";
  repo.commit("files", kT, files);
  // "vendored" is not the folder "vendor", and "x.tar.gz.txt" counts as .txt because the last
  // extension decides. "logo.PNG" is missing because extensions are compared without regard to
  // case.
  EXPECT_EQ(seen(only(run({repo.path()}))), (std::vector<Seen>{{"node_modules/.env", ".env file"},
                                                              {"notes", "AWS key"},
                                                              {"src/config.js", "AWS key"},
                                                              {"vendored/ok.txt", "AWS key"},
                                                              {"x.tar.gz.txt", "AWS key"}}));
}

TEST_F(LeakCheck, EveryRowIsFoundWithItsLabelAndSeverity) {
  GitRepo repo(world.home() / "r");
  std::map<std::string, std::string> files;
  for (std::size_t row = 0; row < PATTERNS.size(); ++row) files["row" + std::to_string(row + 10) + ".txt"] = with_key(row);
  // Two kinds in one file must give two findings, not one per file.
  files["both.txt"] = with_key(kAws, 2) + with_key(kGitHub, 2);
  repo.commit("keys", kT, files);
  const auto findings = only(run({repo.path()}));
  std::vector<Seen> want;
  for (std::size_t row = 0; row < PATTERNS.size(); ++row) {
    want.push_back({"row" + std::to_string(row + 10) + ".txt", std::string(PATTERNS[row].label)});
  }
  want.push_back({"both.txt", "AWS key"});
  want.push_back({"both.txt", "GitHub token"});
  std::ranges::sort(want, [](const Seen& a, const Seen& b) { return std::tie(a.file, a.kind) < std::tie(b.file, b.kind); });
  // The comparison is exact, so a fake key that also matched another row would add a second label
  // for its file and fail here.
  EXPECT_EQ(seen(findings), want);
  for (const auto& f : findings) {
    EXPECT_EQ(f.severity, f.kind == "Stripe test key" ? Severity::Low : Severity::High) << f.file;
  }
}

TEST_F(LeakCheck, FindingsOrderAndCurrentFiles) {
  GitRepo repo(world.home() / "r");
  repo.commit("one", kT, {{".env", "A=1\n"}, {"old.txt", with_key(kAws)}, {"test.txt", with_key(kStripeTest)}});
  // The next commit records both removals, so these files remain in the history but not in the
  // checked-out commit.
  fs::remove(repo.path() / ".env");
  fs::remove(repo.path() / "old.txt");
  repo.commit("two", kT + 10, {{"cur.txt", with_key(kGitHub, 1)}});
  repo.commit("three", kT + 20, {{"cur.txt", with_key(kGitHub, 2)}});  // another version, same kind
  // Severity comes first, then current before past, then the file name. So cur.txt precedes .env
  // although its name sorts later, and test.txt comes last although it is current, because its
  // severity is Low.
  EXPECT_EQ(only(run({repo.path()})), (std::vector<Finding>{{"cur.txt", "GitHub token", Severity::High, true},
                                                             {".env", ".env file", Severity::High, false},
                                                             {"old.txt", "AWS key", Severity::High, false},
                                                             {"test.txt", "Stripe test key", Severity::Low, true}}));
}

TEST_F(LeakCheck, NoCheckedOutCommitMeansNothingIsCurrent) {
  GitRepo repo(world.home() / "r");
  repo.commit("one", kT, {{"key.pem", "x\n"}});
  // HEAD now names a branch without a commit, while the first branch still keeps key.pem in the
  // history. The file also stays on disk, so this shows that "current" means present in the
  // checked-out commit, not in the folder.
  repo.git({"checkout", "-q", "--orphan", "fresh"});
  EXPECT_EQ(only(run({repo.path()})), (std::vector<Finding>{{"key.pem", "Key file", Severity::High, false}}));
}

TEST_F(LeakCheck, ControlCharactersAreShownAsQuestionMarksAndStillCurrent) {
  GitRepo repo(world.home() / "r");
  // The current flag must still be true although the name shown differs from the name git has for
  // the file.
  repo.commit("odd", kT, {{"we\tird.txt", with_key(kAws)}});
  EXPECT_EQ(only(run({repo.path()})), (std::vector<Finding>{{"we?ird.txt", "AWS key", Severity::High, true}}));
}

TEST_F(LeakCheck, LargeHistoriesAreReadInRunsAndNothingIsLost) {
  // 45 blobs of 1.5 MB: more than enough for the most readers at once.
  GitRepo repo(world.home() / "r");
  std::map<std::string, std::string> files;
  std::vector<Seen> want;
  for (int i = 0; i < 45; ++i) {
    const std::string path = "data/part" + std::to_string(100 + i) + ".txt";
    // The path at the end makes each blob different; equal ones would be stored once and the
    // history would shrink to a single large blob.
    std::string content = std::string(1'500'000, 'x') + path + "\n";
    // Parts 0, 4, ... 44 get a key, 12 of the 45, at offsets from 0 to 44,000. The numbers 100 to
    // 144 have equal width, so want is already in the order that seen() gives.
    if (i % 4 == 0) {
      content.insert(static_cast<std::size_t>(i) * 1000, with_key(kAws, static_cast<std::uint64_t>(i)));
      want.push_back({path, "AWS key"});
    }
    files[path] = std::move(content);
  }
  repo.commit("big", kT, files);
  EXPECT_EQ(seen(only(run({repo.path()}))), want);
}

TEST_F(LeakCheck, ABlobUnderTwoPathsIsReportedUnderTheFirst) {
  GitRepo repo(world.home() / "r");
  // Equal contents share one blob, and rev-list --objects prints an object once, with the path
  // where it was first met.
  repo.commit("twice", kT, {{"a/first.txt", with_key(kAws)}, {"b/second.txt", with_key(kAws)}});
  EXPECT_EQ(seen(only(run({repo.path()}))), (std::vector<Seen>{{"a/first.txt", "AWS key"}}));
}

TEST_F(LeakCheck, OnlyHistoryReachableFromARefIsSearched) {
  GitRepo repo(world.home() / "r");
  repo.commit("base", kT, {{"readme.txt", "hi\n"}});
  repo.commit("oops", kT + 10, {{"leak.txt", with_key(kAws)}, {"prod.env", "A=1\n"}});
  repo.git({"reset", "-q", "--hard", "HEAD~1"});  // kept only by the reflog now
  repo.commit("amended away", kT + 20, {{"gone.txt", with_key(kGitHub)}});
  // The amended commit still contains gone.txt, so one more amend is needed to take the file out
  // of the reachable history.
  repo.git({"commit", "-q", "--amend", "-m", "replaced"});
  fs::remove(repo.path() / "gone.txt");
  // With gone.txt removed, the commit has the same tree as its parent, and git refuses such an
  // amend without --allow-empty.
  repo.git({"commit", "-q", "-a", "--amend", "--allow-empty", "-m", "replaced again"});
  const auto r = run({repo.path()});
  EXPECT_TRUE(r.projects.empty());
  EXPECT_TRUE(r.skipped.empty());
  // The repository counts as checked: the empty result comes from a finished search, not from a
  // skip.
  EXPECT_EQ(r.checked, 1u);
}

TEST_F(LeakCheck, FoldersThatAreNotTheirOwnRepositoryHaveNoFindings) {
  GitRepo outer(world.home() / "outer");
  // Both .env files belong to the outer repository. If git were allowed to look upwards, they
  // would be reported as findings of the inner folders.
  outer.commit("one", kT, {{"inner/.env", "A=1\n"}, {"plain/.env", "B=1\n"}});
  fs::create_directories(outer.path() / "inner" / ".git");  // not a repository: git looks further up

  const auto before = git::processes_started();
  auto r = run({outer.path() / "plain"});
  EXPECT_EQ(git::processes_started(), before);  // no ".git": no git at all
  EXPECT_TRUE(r.projects.empty());

  auto& git_log = log_git();
  r = run({outer.path() / "inner"});
  EXPECT_TRUE(r.projects.empty());
  EXPECT_TRUE(r.skipped.empty());
  EXPECT_EQ(git_log.count("rev-list"), 0);
  EXPECT_EQ(git_log.count(" log "), 0);
}

TEST_F(LeakCheck, RepositoryWithoutRefsHasNoFindings) {
  GitRepo repo(world.home() / "r");
  // Never committed, so it must not be reported: the check searches the history, not the working
  // folder.
  write_file(repo.path() / ".env", "A=1\n");
  const auto r = run({repo.path()});
  EXPECT_TRUE(r.projects.empty());
  EXPECT_TRUE(r.skipped.empty());
  EXPECT_EQ(r.checked, 1u);
  // Even without refs there is a content signature for a later run to compare.
  EXPECT_EQ(r.sigs.count(repo.path().string()), 1u);
}

TEST_F(LeakCheck, UnchangedRepositoriesAreReusedByEachSignature) {
  GitRepo repo(world.home() / "r");
  repo.commit("one", kT, {{"a.txt", with_key(kAws)}});
  // Signatures are stored under the full path, not the repository's name.
  const std::string key = repo.path().string();
  const Report first = run({repo.path()});
  ASSERT_EQ(first.projects.size(), 1u);
  EXPECT_EQ(first.reused, 0u);
  ASSERT_EQ(first.sigs.count(key), 1u);
  ASSERT_EQ(first.stat_sigs.count(key), 1u);

  // Same files and refs: the metadata signature alone answers; no git reads the repository
  // (only the remote lookup of a project with findings runs).
  auto& git_log = log_git();
  // Each run below gets the report of the run before it, so reused results must carry their
  // signatures forward for the chain to work.
  const Report second = run({repo.path()}, &first);
  EXPECT_GT(git_log.count(" remote"), 0);
  for (const char* command : {"rev-parse", "for-each-ref", "worktree", "rev-list", "cat-file", "ls-tree"}) {
    EXPECT_EQ(git_log.count(command), 0) << command;
  }
  EXPECT_EQ(second.reused, 1u);
  EXPECT_EQ(second.projects, first.projects);
  EXPECT_EQ(second.sigs, first.sigs);
  EXPECT_EQ(second.stat_sigs, first.stat_sigs);

  // Packed refs change the metadata but not the content: reused through the content
  // signature, with no history command.
  repo.git({"pack-refs", "--all"});
  // Clears the log for the third run. It isn't cleared again, so the rev-list counts below add up:
  // 0 after the third run, 1 after the fourth, 2 after the fifth.
  git_log.clear();
  const Report third = run({repo.path()}, &second);
  EXPECT_EQ(third.reused, 1u);
  EXPECT_EQ(third.projects, first.projects);
  EXPECT_EQ(third.sigs, first.sigs);
  EXPECT_NE(third.stat_sigs.at(key), first.stat_sigs.at(key));
  EXPECT_EQ(git_log.count("rev-list"), 0);
  EXPECT_GT(git_log.count("for-each-ref"), 0);

  // A moved ref is a new check.
  repo.git({"branch", "side"});
  // The new branch points at the commit already checked out, so no object was added; the changed
  // list of refs alone must force the scan.
  const Report fourth = run({repo.path()}, &third);
  EXPECT_EQ(fourth.reused, 0u);
  EXPECT_EQ(git_log.count("rev-list --objects --all"), 1);
  EXPECT_NE(fourth.sigs.at(key), first.sigs.at(key));

  // So is a new checked-out commit.
  repo.commit("two", kT + 10, {{"b.txt", "nothing\n"}});
  const Report fifth = run({repo.path()}, &fourth);
  EXPECT_EQ(fifth.reused, 0u);
  EXPECT_EQ(git_log.count("rev-list --objects --all"), 2);
}

TEST_F(LeakCheck, TooBigIsRememberedWhileTheSignaturesStay) {
  GitRepo repo(world.home() / "r");
  repo.commit("one", kT, {{"a.txt", with_key(kAws)}});
  const std::string key = repo.path().string();
  const auto content = content_signature(world.env(), repo.path());
  const auto stat = stat_signature(repo.path());
  // Both values are dereferenced below, so the test has to stop here if either is missing.
  ASSERT_TRUE(content && stat);

  auto& git_log = log_git();
  Report previous;
  // Built by hand, so no slow scan is needed to reach this state. The first run falls back to the
  // content signature and records the metadata one, which the second run then uses.
  previous.too_big[key] = *content;  // no metadata signature: found through the content one
  Report r = run({repo.path()}, &previous);
  ASSERT_EQ(r.skipped.size(), 1u);
  EXPECT_EQ(r.skipped[0], (std::pair<std::string, std::string>{"r", "too big to check in time"}));
  // A repository skipped as too big isn't counted as checked, even though its signature matched.
  EXPECT_EQ(r.checked, 0u);
  EXPECT_EQ(r.too_big.at(key), *content);
  EXPECT_EQ(r.stat_sigs.at(key), *stat);
  EXPECT_EQ(git_log.count("rev-list"), 0);

  git_log.clear();
  Report again = run({repo.path()}, &r);
  EXPECT_EQ(again.skipped, r.skipped);
  EXPECT_EQ(again.too_big, r.too_big);
  // Unlike a reused project with findings, a skipped one has no remote to look up, so the log
  // stays empty.
  EXPECT_EQ(git_log.count(""), 0);  // the metadata signature answered: no git at all
}

TEST_F(LeakCheck, FailuresGiveTheirSentences) {
  GitRepo repo(world.home() / "r");
  repo.commit("one", kT, {{"a.txt", with_key(kAws)}});
  log_git("*rev-list\\ --objects*");
  auto r = run({repo.path()});
  ASSERT_EQ(r.skipped.size(), 1u);
  EXPECT_EQ(r.skipped[0].second, "git couldn't read this repo");
  // A failed scan leaves no signature behind, so a later run can't take the failure for an
  // unchanged result.
  EXPECT_TRUE(r.sigs.empty());

  // Refuses the listing of the settings instead of the history scan; the different sentence shows
  // that the two failures are told apart.
  log_git("*config\\ -z\\ --show-origin\\ --list*");
  r = run({repo.path()});
  ASSERT_EQ(r.skipped.size(), 1u);
  EXPECT_EQ(r.skipped[0].second, "its git settings can't be read safely");
}

TEST_F(LeakCheck, OneHistoryScanPerStore) {
  GitRepo repo(world.home() / "main");
  repo.commit("one", kT, {{".env", "A=1\n"}});
  // A linked worktree shares objects and refs with the main one, so a single scan covers both. Its
  // checked-out commit is its own, which is why the current flags can differ.
  repo.git({"worktree", "add", "-q", "-b", "feature", (world.home() / "wt").string()});
  GitRepo wt = GitRepo::existing(world.home() / "wt");
  // Moves the branch "feature" only; the main folder stays at the first commit, so wt.txt is not
  // current there.
  wt.commit("two", kT + 10, {{"wt.txt", with_key(kAws)}});

  auto& git_log = log_git();
  const auto r = run({repo.path(), wt.path()});
  EXPECT_EQ(git_log.count("rev-list --objects --all"), 1);
  ASSERT_EQ(r.projects.size(), 2u);
  for (const auto& p : r.projects) {
    const bool main = p.name == "main";
    // The same hits, each project with its own checked-out files.
    const std::vector<Finding> want =
        main ? std::vector<Finding>{{".env", ".env file", Severity::High, true}, {"wt.txt", "AWS key", Severity::High, false}}
             : std::vector<Finding>{{".env", ".env file", Severity::High, true}, {"wt.txt", "AWS key", Severity::High, true}};
    EXPECT_EQ(p.findings, want) << p.name;
  }
}

TEST_F(LeakCheck, ARepositorysOwnProgramsNeverRun) {
  GitRepo repo(world.home() / "r");
  // Assigns each file to the diff driver and the filter "x", so the textconv, clean, smudge and
  // process programs configured below would apply to them.
  repo.commit("one", kT, {{".gitattributes", "* diff=x filter=x\n"}, {"a.txt", with_key(kAws)}, {"b.env", "A=1\n"}});
  repo.git({"remote", "add", "origin", "git@github.com:octo/r.git"});
  const fs::path marks = world.home() / "marks";
  fs::create_directories(marks);
  // Each script leaves a file named after its setting, so a failure can be traced to the program
  // that ran. The final cat passes the input on, so a filter that ran wouldn't change the
  // findings; the mark is what gives it away.
  const auto marker = [&](const std::string& name) {
    const fs::path script = world.home() / ("run-" + name);
    write_file(script, "#!/bin/sh\ntouch '" + (marks / name).string() + "'\ncat\n", 0755);
    return script.string();
  };
  // Written after the commit on purpose: a git command of the test itself, such as a later commit,
  // could run these programs and leave marks that the check didn't cause.
  repo.configure("[core]\n\tpager = " + marker("pager") + "\n\tfsmonitor = " + marker("fsmonitor") +
                 "\n\tsshCommand = " + marker("ssh") + "\n[diff \"x\"]\n\ttextconv = " + marker("textconv") +
                 "\n[filter \"x\"]\n\tclean = " + marker("clean") + "\n\tsmudge = " + marker("smudge") +
                 "\n\tprocess = " + marker("process") + "\n[pager]\n\tlog = " + marker("pagerlog") +
                 "\n[credential]\n\thelper = " + marker("credential") + "\n");
  const auto r = run({repo.path()});
  ASSERT_EQ(r.projects.size(), 1u);
  // The findings must be there too, since an empty marks folder would prove nothing if the check
  // had read nothing.
  EXPECT_EQ(seen(r.projects[0].findings), (std::vector<Seen>{{"a.txt", "AWS key"}, {"b.env", ".env file"}}));
  EXPECT_TRUE(fs::is_empty(marks)) << "a configured program ran";
}

TEST_F(LeakCheck, StatSignatureWalksTheRefsAndTheReftable) {
  GitRepo repo(world.home() / "r");
  repo.commit("one", kT, {{"a.txt", "a\n"}});
  const auto base = stat_signature(repo.path());
  ASSERT_TRUE(base.has_value());
  EXPECT_EQ(base->size(), 16u);
  EXPECT_EQ(stat_signature(repo.path()), base);

  write_file(repo.path() / ".git" / "reftable" / "tables.list", "0x000001-0x000001-abcd.ref\n");
  const auto with_table = stat_signature(repo.path());
  EXPECT_NE(with_table, base);
  // Two characters longer than before, so the size differs even if both writes get the same
  // timestamp.
  write_file(repo.path() / ".git" / "reftable" / "tables.list", "0x000001-0x000002-abcdef.ref\n");
  EXPECT_NE(stat_signature(repo.path()), with_table);

  const auto before_ref = stat_signature(repo.path());
  // No object has this id. That doesn't matter, because the signature is made from file metadata
  // and doesn't resolve refs.
  write_file(repo.path() / ".git" / "refs" / "tags" / "v1", std::string(40, 'a') + "\n");
  EXPECT_NE(stat_signature(repo.path()), before_ref);

  // A link among the refs gives no signature at all, rather than one that could miss changes
  // behind the link.
  fs::create_symlink("/nonexistent", repo.path() / ".git" / "refs" / "heads" / "linked");
  EXPECT_EQ(stat_signature(repo.path()), std::nullopt);

  EXPECT_EQ(stat_signature(world.home()), std::nullopt);  // no .git
  repo.git({"worktree", "add", "-q", "-b", "w", (world.home() / "wt").string()});
  EXPECT_EQ(stat_signature(world.home() / "wt"), std::nullopt);  // .git is a file
}

TEST(LeakPieces, SplitZAndSkippedPaths) {
  // The length of 9 is needed because the literal contains NULs and would otherwise end after "b".
  // The text is split at both NUL and newline into b, a, b, an empty piece and c; the result is
  // sorted, without the empty piece or the repeated b.
  EXPECT_EQ(split_z(std::string("b\0a\nb\0\0c\n", 9)), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(split_z("").empty());
  for (const char* p : {"node_modules/a.js", "x/node_modules/a.js", "VENDOR/a", "a/Vendor/b", "yarn.lock", "a/Gemfile.lock",
                        "pic.JPEG", "a.b.woff2", "model.safetensors", "lib.so", "x.a"}) {
    EXPECT_TRUE(skipped_path(p)) << p;
  }
  // Near misses of the list above: folder names must match as a whole, lock files go by known
  // names rather than by ".lock", and "png" without a dot is a name, not an extension.
  for (const char* p : {"node_modulesx/a", "myvendor/a", "a.lock", "yarn.lock.txt", "png", "a.png.txt", "README"}) {
    EXPECT_FALSE(skipped_path(p)) << p;
  }
}

TEST(LeakPieces, PushHitKeepsOnePerFileAndKind) {
  std::vector<Hit> hits;
  push_hit(hits, {"a", "AWS key", Severity::High});
  // Same file and kind, so it is dropped despite the other severity; the first hit stays
  // unchanged, as the last check shows.
  push_hit(hits, {"a", "AWS key", Severity::Low});
  push_hit(hits, {"a", ".env file", Severity::High});
  push_hit(hits, {"b", "AWS key", Severity::High});
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].severity, Severity::High);
}

TEST(LeakPieces, KeyMatcherTriesTheRowsOnlyOnAMatch) {
  const KeyMatcher keys;
  ASSERT_TRUE(keys.ok());
  std::vector<std::string> labels;
  // The explicit length of 10 keeps the leading NUL. Together with the 0xff byte, which isn't
  // valid UTF-8, it shows that keys are found after binary data.
  const std::string bytes = std::string("\0\xff binary ", 10) + fake_key_of_row(kAws) + " and " + fake_key_of_row(kStripeTest);
  keys.match(bytes, [&](const Pattern& p) { labels.emplace_back(p.label); });
  EXPECT_EQ(labels, (std::vector<std::string>{"AWS key", "Stripe test key"}));
  labels.clear();
  keys.match("nothing to see here", [&](const Pattern& p) { labels.emplace_back(p.label); });
  EXPECT_TRUE(labels.empty());
}

}  // namespace
}  // namespace dustpail::leaks
