// The leak-check run over real repositories with a fake gh: remotes, visibility with its
// carry-over, progress, the order of the results, and the job that saves the report.
#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "core/safety/leaks.h"
#include "tests/safety/fake_tools.h"
#include "tests/safety/printers.h"
#include "tests/support/fake_keys.h"
#include "tests/support/support.h"

namespace dustpail::leaks {
namespace {

using testing::FakeGh;
using testing::GitRepo;
using testing::World;

// A fixed commit time, so the test repositories do not depend on the clock.
constexpr std::int64_t kRunAt = 1'700'000'000;
// Rows handed to fake_key_of_row: the first makes a key that is reported as high, the second one
// that is reported as low.
constexpr std::size_t kAwsRow = 1, kStripeTestRow = 14;

// Answers the login question with "octo" and every visibility question from the variable
// FAKE_PRIVATE ("true" or "false"; unset: an error).
const std::string kGhBody = R"(case "$*" in
  "api user --jq .login") echo octo ;;
  "api --method GET repos/"*) [ -n "$FAKE_PRIVATE" ] || exit 1; echo "$FAKE_PRIVATE" ;;
  *) exit 2 ;;
esac)";

// Each test gets its own world and its own fake gh. Tests steer the answers through the world's
// variables, run the check, then read from the fake's call log what was asked.
class LeakRun : public ::testing::Test {
 protected:
  // tool_dirs is replaced, not extended, so the fake's folder is the only one listed. Tests that
  // need gh to be missing point it at a folder that does not exist.
  LeakRun() : gh(world.home() / "tools", kGhBody) { world.env().tool_dirs = {gh.dir()}; }

  // A repository holding one .env file, with the given remotes (name, url).
  fs::path repo_with(const std::string& name, const std::vector<std::pair<std::string, std::string>>& remotes = {},
                     const std::map<std::string, std::string>& files = {{".env", "A=1\n"}}) {
    // The default .env file matters: a repository without findings does not appear in the report's
    // projects, so there would be no entry to look at. Only the path is returned; a test that
    // needs the repository again reopens it with GitRepo::existing.
    GitRepo repo(world.home() / name);
    repo.commit("one", kRunAt, files);
    for (const auto& [remote, url] : remotes) repo.git({"remote", "add", remote, url});
    return repo.path();
  }
  // Names each repository after its folder and passes no progress callback. Without a previous
  // report nothing can be reused or carried over.
  Report run(const std::vector<fs::path>& folders, const Report* previous = nullptr) {
    std::vector<Repo> repos;
    for (const auto& f : folders) repos.push_back({f.filename().string(), f});
    return check(world.env(), repos, previous, {});
  }
  // The visibility questions gh was asked, as "owner/repo".
  std::vector<std::string> asked() const {
    std::vector<std::string> out;
    for (const auto& call : gh.calls()) {
      // A visibility question has six words, the fourth being "repos/owner/name"; cutting its
      // first six characters leaves "owner/name". The login question has four words and is passed
      // over.
      if (call.size() == 6 && call[0] == "api" && call[1] == "--method") out.push_back(call[3].substr(6));
    }
    // Sorted so that the tests do not depend on the order in which the repositories were asked
    // about.
    std::ranges::sort(out);
    return out;
  }

  // Must stay above gh: members are built in the order they are declared, and gh is created inside
  // this world's home folder.
  World world;
  FakeGh gh;
};

TEST_F(LeakRun, EmptyListGivesAnEmptyReportAndAsksNobody) {
  int calls = 0;
  const Report r = check(world.env(), {}, nullptr, [&](auto, auto, auto) { ++calls; });
  EXPECT_EQ(r.checked, 0u);
  EXPECT_TRUE(r.projects.empty() && r.skipped.empty() && r.sigs.empty() && r.too_big.empty() && r.stat_sigs.empty());
  EXPECT_EQ(r.reused, 0u);
  EXPECT_EQ(calls, 0);
  // Not even the login is asked when there is nothing to check.
  EXPECT_TRUE(gh.calls().empty());
}

TEST_F(LeakRun, RemotesChosenAndPushedFlags) {
  const auto none = repo_with("none");
  // origin is chosen although upstream was added first.
  const auto both = repo_with("both", {{"upstream", "git@gitlab.com:up/both.git"}, {"origin", "https://gitlab.com/me/both"}});
  // Without an origin another remote is taken, here fork and not upstream.
  const auto fork = repo_with("fork", {{"fork", "git@gitlab.com:f/fork.git"}, {"upstream", "git@gitlab.com:u/fork.git"}});
  const auto dash = repo_with("dash");
  // Written straight into the configuration, because git would read "-x" on its command line as an
  // option.
  GitRepo::existing(dash).configure("[remote \"-x\"]\n\turl = git@gitlab.com:d/dash.git\n");
  const Report r = run({none, both, fork, dash});
  ASSERT_EQ(r.projects.size(), 4u);
  // The pointers lead into r.projects, so they hold only while r lives and its list is left
  // unchanged.
  std::map<std::string, const ProjectLeaks*> by_name;
  for (const auto& p : r.projects) by_name[p.name] = &p;

  EXPECT_EQ(by_name["none"]->remote, std::nullopt);
  EXPECT_FALSE(by_name["none"]->pushed);
  EXPECT_EQ(by_name["none"]->is_public, std::nullopt);
  EXPECT_EQ(by_name["both"]->remote, (Remote{"gitlab.com", "me", "both"}));
  EXPECT_TRUE(by_name["both"]->pushed);
  EXPECT_EQ(by_name["fork"]->remote, (Remote{"gitlab.com", "f", "fork"}));
  EXPECT_EQ(by_name["dash"]->remote, std::nullopt);  // a name beginning with "-" is no remote
  EXPECT_FALSE(by_name["dash"]->pushed);
  EXPECT_TRUE(gh.calls().empty());  // no remote on the hosting service: gh is never looked up
  EXPECT_EQ(r.projects.back().name, "none");  // never pushed: last, after "dash" by name
}

TEST_F(LeakRun, ARemoteWhoseUrlGitCantGiveIsPushedWithoutARemote) {
  const auto repo = repo_with("r", {{"origin", "git@github.com:octo/r.git"}});
  // The pattern picks out the git calls that ask for a remote's address; the other calls are not
  // meant to be affected.
  testing::LoggingGit git(world.home() / "bin", "*get-url*");
  world.env().git = git.path();
  const Report r = run({repo});
  ASSERT_EQ(r.projects.size(), 1u);
  // Having a remote is enough to count as pushed, even when its address can't be had. The exposure
  // is then not understated.
  EXPECT_TRUE(r.projects[0].pushed);
  EXPECT_EQ(r.projects[0].remote, std::nullopt);
  // The address is asked for in two forms, with and without `--`, each exactly once. As neither
  // gives one, no host is known and gh has nothing to be asked about.
  EXPECT_EQ(git.count("remote get-url -- origin"), 1);
  EXPECT_EQ(git.count("remote get-url origin"), 1);
  EXPECT_TRUE(gh.calls().empty());
}

TEST_F(LeakRun, VisibilityAskedOnlyOfTheHostingServicesRepositories) {
  // gh answers whether a repository is private, so "false" here turns into is_public being true
  // below.
  world.env().vars["FAKE_PRIVATE"] = "false";
  // Set only to prove that it does not reach gh: the fake's record of its environment must not
  // contain the name.
  world.env().vars["GH_TOKEN"] = "not for gh";
  const auto pub = repo_with("pub", {{"origin", "git@github.com:octo/pub.git"}});
  const auto www = repo_with("www", {{"origin", "https://www.github.com/octo/www"}});
  const auto other = repo_with("other", {{"origin", "git@gitlab.com:octo/other.git"}});
  // The host is right, but an owner beginning with a dot is refused by the address parser. Without
  // an owner no question can be put together, and the visibility stays unknown.
  const auto bad = repo_with("bad", {{"origin", "https://github.com/.octo/bad.git"}});
  const Report r = run({pub, www, other, bad});
  EXPECT_EQ(asked(), (std::vector<std::string>{"octo/pub", "octo/www"}));
  std::map<std::string, std::optional<bool>> vis;
  for (const auto& p : r.projects) vis[p.name] = p.is_public;
  EXPECT_EQ(vis["pub"], true);
  EXPECT_EQ(vis["www"], true);
  EXPECT_EQ(vis["other"], std::nullopt);
  EXPECT_EQ(vis["bad"], std::nullopt);
  EXPECT_EQ(gh.env_log().find("GH_TOKEN"), std::string::npos);
  // The login was asked once, before any visibility question.
  const auto calls = gh.calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), (std::vector<std::string>{"api", "user", "--jq", ".login"}));
  // Counts the calls equal to the login question: one for the whole run, although two repositories
  // needed an answer.
  EXPECT_EQ(std::ranges::count(calls, calls.front()), 1);
}

TEST_F(LeakRun, PrivateUnknownAndNoLogin) {
  const auto repo = repo_with("r", {{"origin", "git@github.com:octo/r.git"}});
  world.env().vars["FAKE_PRIVATE"] = "true";
  EXPECT_EQ(run({repo}).projects[0].is_public, false);

  world.env().vars.erase("FAKE_PRIVATE");  // the question fails
  // A failed question leaves the visibility unknown. Reading it as private would hide a possible
  // exposure.
  EXPECT_EQ(run({repo}).projects[0].is_public, std::nullopt);

  FakeGh nobody(world.home() / "tools2", "exit 1");
  world.env().tool_dirs = {nobody.dir()};
  EXPECT_EQ(run({repo}).projects[0].is_public, std::nullopt);
  // After the failed login no visibility question follows, although the repository is on the
  // hosting service.
  EXPECT_EQ(nobody.calls().size(), 1u);  // only the login, which failed

  world.env().tool_dirs = {world.home() / "no-tools"};
  EXPECT_EQ(run({repo}).projects[0].is_public, std::nullopt);
}

TEST_F(LeakRun, PublicCarriesOverWhileTheRemoteStays) {
  const auto repo = repo_with("r", {{"origin", "git@github.com:octo/r.git"}});
  world.env().tool_dirs = {world.home() / "no-tools"};  // nothing can be asked
  // A real run supplies a previous report whose remote matches the repository; the test then edits
  // only what it needs.
  Report previous = run({repo});
  ASSERT_EQ(previous.projects.size(), 1u);
  // With the signatures left in place the old result could be reused as a whole, and the
  // carry-over of the visibility would not be tested.
  previous.sigs.clear();  // force a fresh check
  previous.stat_sigs.clear();
  previous.projects[0].is_public = true;
  // gh is still missing in this run, so true can only come from the previous report.
  EXPECT_EQ(run({repo}, &previous).projects[0].is_public, true);

  // Another owner: asked again.
  world.env().tool_dirs = {gh.dir()};
  world.env().vars["FAKE_PRIVATE"] = "true";
  // The repository itself still points to octo, so the previous entry now describes a different
  // remote and its "public" no longer applies. gh says private, and that answer wins.
  previous.projects[0].remote = Remote{"github.com", "someone", "r"};
  EXPECT_EQ(run({repo}, &previous).projects[0].is_public, false);
  EXPECT_EQ(asked(), (std::vector<std::string>{"octo/r"}));

  // A previous "private" is never carried over.
  previous.projects[0].remote = Remote{"github.com", "octo", "r"};
  // gh now says public. Had the old false been kept, the result would be false, so true shows that
  // gh was asked.
  previous.projects[0].is_public = false;
  world.env().vars["FAKE_PRIVATE"] = "false";
  EXPECT_EQ(run({repo}, &previous).projects[0].is_public, true);
}

TEST_F(LeakRun, ProgressOncePerRepositoryWithTheNameAsGiven) {
  const auto a = repo_with("a");
  // No finding here, and the third folder does not exist; both must still be reported as progress.
  const auto b = repo_with("b", {}, {{"readme", "nothing\n"}});
  std::mutex m;
  std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> seen;
  const Report r = check(world.env(), {{"we\tird", a}, {"b", b}, {"gone", world.home() / "missing"}}, nullptr,
                         [&](std::uint64_t done, std::uint64_t total, std::string_view name) {
                           // Guards the list in case calls from different repositories overlap.
                           std::lock_guard lock(m);
                           seen.emplace_back(done, total, std::string(name));
                         });
  ASSERT_EQ(seen.size(), 3u);
  std::set<std::uint64_t> dones;
  std::set<std::string> names;
  for (const auto& [done, total, name] : seen) {
    dones.insert(done);
    names.insert(name);
    EXPECT_EQ(total, 3u);
  }
  // Compared as sets because the order in which repositories finish is not fixed. Together with
  // the size of 3 above, this means that no number and no name came twice.
  EXPECT_EQ(dones, (std::set<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(names, (std::set<std::string>{"we\tird", "b", "gone"}));
  ASSERT_EQ(r.projects.size(), 1u);
  // The report replaces the tab with "?", while the callback got the name unchanged.
  EXPECT_EQ(r.projects[0].name, "we?ird");
  // Counts the repository without findings and the missing folder as well, though only one project
  // is listed.
  EXPECT_EQ(r.checked, 3u);
}

TEST_F(LeakRun, MostExposedFirst) {
  world.env().vars["FAKE_PRIVATE"] = "false";
  // Makes the text of a file holding one fake key. The row picks the kind of key and the seed
  // varies it, so t1 and t2 in the first repository hold keys made from different seeds.
  const auto key = [](std::size_t row, int seed) { return testing::fake_key_of_row(row, static_cast<std::uint64_t>(seed)) + "\n"; };
  // Public, 3 high and 2 low findings.
  const auto five = repo_with("five", {{"origin", "git@github.com:o/five.git"}},
                              {{"a.env", "A=1\n"}, {"b.env", "B=1\n"}, {"c.env", "C=1\n"}, {"t1", key(kStripeTestRow, 1)},
                               {"t2", key(kStripeTestRow, 2)}});
  // Public, 3 high and 1 low.
  const auto four = repo_with("four", {{"origin", "git@github.com:o/four.git"}},
                              {{"a.env", "A=1\n"}, {"b.env", "B=1\n"}, {"c.env", "C=1\n"}, {"t1", key(kStripeTestRow, 1)}});
  // Public with equal counts: names decide in byte order ("Zed" before "apple").
  const auto zed = repo_with("Zed", {{"origin", "git@github.com:o/zed.git"}}, {{"a.env", "A=1\n"}});
  // Has one finding and must still come before "pushed" with four: exposure is compared before any
  // count.
  const auto apple = repo_with("apple", {{"origin", "git@github.com:o/apple.git"}}, {{"a.env", "A=1\n"}});
  // Pushed elsewhere with many findings, and never pushed with even more.
  const auto pushed = repo_with("pushed", {{"origin", "git@gitlab.com:o/p.git"}},
                                {{"a.env", "A=1\n"}, {"b.env", "B=1\n"}, {"c.env", "C=1\n"}, {"d", key(kAwsRow, 1)}});
  // Five files with findings, the most high ones of all, yet it belongs last because it has no
  // remote.
  const auto local = repo_with("local", {},
                               {{"a.env", "A=1\n"}, {"b.env", "B=1\n"}, {"c.env", "C=1\n"}, {"d", key(kAwsRow, 1)}, {"e.pem", "x"}});
  // Handed over nearly back to front, so keeping the given order could not pass. "five" and "four"
  // tie at three high findings, and the low ones, two against one, decide between them.
  const Report r = run({local, apple, pushed, zed, four, five});
  std::vector<std::string> order;
  for (const auto& p : r.projects) order.push_back(p.name);
  EXPECT_EQ(order, (std::vector<std::string>{"five", "four", "Zed", "apple", "pushed", "local"}));
}

TEST_F(LeakRun, TheJobSavesTheReportAndStartsFromTheSavedOne) {
  const auto repo = repo_with("r");
  // Nothing has been saved yet, so this run checks the repository afresh and leaves the report
  // that the next run starts from.
  const Report first = run_job(world.env(), {{"r", repo}}, {});
  EXPECT_EQ(load(world.env()), first);
  const Report second = run_job(world.env(), {{"r", repo}}, {});
  // The repository did not change between the runs, so its result is taken from the saved report,
  // which shows that the job loaded it.
  EXPECT_EQ(second.reused, 1u);
  // The second report has replaced the first in the state folder.
  EXPECT_EQ(load(world.env()), second);

  // A state folder that can't be used: the report is still the result.
  world.env().state_dir = world.home() / "file-not-folder";
  // A plain file stands where the folder should be, so the report can be neither read nor saved
  // there.
  testing::write_file(*world.env().state_dir, "x");
  const Report third = run_job(world.env(), {{"r", repo}}, {});
  // Only the projects are compared: the time of the check may differ between the two runs.
  EXPECT_EQ(third.projects, first.projects);
  EXPECT_EQ(third.reused, 0u);  // no previous report could be read there
}

}  // namespace
}  // namespace dustpail::leaks
