// Backups end to end on real repositories: the preview's refusals, the secret search over the
// branch's history, the name candidates, the sweep of what killed runs left, and the run with
// its repository, upload, log line and recorded remote. gh is a fake script driven by files the
// test writes; the upload is a local push into a bare repository, so nothing reaches the
// hosting service.
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>

#include <fmt/format.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base/text.h"
#include "core/platform/platform.h"
#include "core/safety/backup.h"
#include "tests/safety/fake_tools.h"
#include "tests/support/background.h"
#include "tests/support/fake_keys.h"
#include "tests/support/support.h"

namespace dustpail::backup {

// gtest looks for PrintTo by argument-dependent lookup, which doesn't see into the unnamed
// namespace below, so it stands out here beside Blocked. With it a failed comparison of `blocked`
// prints JSON instead of raw bytes.
void PrintTo(const Blocked& b, std::ostream* os) { *os << to_json(b).dump(); }

namespace {

namespace t = dustpail::testing;
using Calls = std::vector<std::vector<std::string>>;

constexpr std::size_t kAwsRow = 1, kGitHubRow = 4;
// Unix time of 2023-11-14T22:13:20 UTC, the second that the expected log lines spell out. The
// fixture's clock adds 250'000'000 ns to it, hence the ".250" in the run's log line.
constexpr std::int64_t kWhen = 1'700'000'000;

// The upload's stand-in: what it was asked, and a push of the copy's branch into a bare
// repository with the real git.
struct Upload {
  fs::path bare;
  // Looked at after the call is counted and `before` has run, so a failing upload still adds to
  // `calls` and records what it was asked.
  std::string fails;  // the error to give instead of pushing
  std::function<void()> before;  // runs before the push
  int calls = 0;
  std::string address, helper;

  // The returned function holds `this`: the Upload must outlive it, and the fields are read when
  // it is called, not when it is made. It gives back the pushed commit's id, or an error text that
  // ends up in the run's own sentence. The helper is only recorded, as a push to a local path
  // needs no login.
  Push push() {
    return [this](const git::Isolated& copy, std::string_view to, std::string_view with) -> Result<std::string> {
      ++calls;
      address = to;
      helper = with;
      if (before) before();
      if (!fails.empty()) return fail(fails);
      // The full ref on both sides of the colon, such as refs/heads/main:refs/heads/main, puts the
      // branch under its own name in the bare repository, with nothing left to git's push settings
      // or to short-name lookup.
      const std::string ref = "refs/heads/" + copy.branch();
      const auto r = t::run_command({"/usr/bin/git", "-C", copy.bare().string(), "push", "-q", bare.string(),
                                     ref + ":" + ref},
                                    std::nullopt, t::git_env());
      if (r.exit_code != 0) return fail("push failed: " + r.err);
      // rev-parse ends its line with a newline, which must go before the id is handed on as the
      // uploaded commit.
      return std::string(text::trim(t::run_command({"/usr/bin/git", "-C", copy.bare().string(), "rev-parse", ref}).out));
    };
  }
};

class BackupTest : public ::testing::Test {
 protected:
  // `gh` is built inside the home of `w`, so `w` must stay declared before it: members are made in
  // the order of their declarations, whatever the order written here.
  BackupTest() : gh(w.home() / "tools", t::kBackupGhBody) {
    w.env().tool_dirs = {gh.dir()};
    w.env().clock = [] { return time::from_unix(kWhen, 250'000'000); };
    // The fake looks for one file per repository in this folder. `repo` writes into it, and a name
    // without a file counts as free.
    fs::create_directories(gh.dir() / "state" / "repos" / "octo");
    upload.bare = w.home() / "remote.git";
    t::run_command({"/usr/bin/git", "init", "-q", "--bare", upload.bare.string()}, std::nullopt, t::git_env());
  }

  // Tests that don't call this have a gh that nobody is logged in to, and their preview ends in
  // NotLoggedIn if it gets that far.
  void login(const std::string& name) { t::write_file(gh.dir() / "state" / "login", name + "\n"); }
  // Sets what gh answers about octo/`name`. A second call for the same name replaces the answer,
  // which is how a test changes the repository between preview and run.
  void repo(const std::string& name, const std::string& json) {
    t::write_file(gh.dir() / "state" / "repos" / "octo" / name, json);
  }
  // A project with one clean commit on "main".
  t::GitRepo project(const std::string& name = "shop") {
    t::GitRepo r(w.home() / "code" / name);
    r.commit("first", kWhen, {{"app.js", "console.log(1)\n"}});
    return r;
  }
  // The "backup-…" work folders in the state folder.
  std::vector<std::string> work_folders() const {
    std::vector<std::string> out;
    std::error_code ec;
    // The state folder may not exist yet when a preview was blocked early; that counts as no work
    // folders rather than as an error.
    if (!fs::exists(w.state(), ec)) return out;
    for (const auto& name : t::names_in(w.state())) {
      if (name.starts_with("backup-")) out.push_back(name);
    }
    return out;
  }
  // The gh calls whose first two arguments are these.
  Calls calls_of(const std::string& a, const std::string& b) const {
    // Keeps the whole argument list of each match, so that a test can compare the remaining
    // arguments too. The list grows over the whole test: calls from an earlier preview or run are
    // still in it.
    Calls out;
    for (const auto& c : gh.calls()) {
      if (c.size() >= 2 && c[0] == a && c[1] == b) out.push_back(c);
    }
    return out;
  }
  // For tests where the preview must succeed. The check inside is an EXPECT, because an ASSERT
  // can't be used in a function that returns a value, so callers still have to assert that the
  // plan is there before they dereference it.
  std::optional<Plan> plan_for(const t::GitRepo& r, const std::string& name = "shop") {
    auto [p, plan] = preview(w.env(), r.path(), name);
    EXPECT_EQ(p.blocked, std::nullopt) << to_json(p).dump();
    return plan;
  }

  t::World w;
  t::FakeGh gh;
  Upload upload;
};

// ---- Repository facts ---------------------------------------------------------------------

TEST_F(BackupTest, EachRefusalOfTheFactsWithItsSentence) {
  login("octo");
  const fs::path plain = w.home() / "plain";
  fs::create_directories(plain);

  t::GitRepo main = project("main");
  fs::create_directories(main.path() / "sub");
  const fs::path worktree = w.home() / "code" / "side";
  // The linked worktree lies beside the main project, not inside it, so it meets the worktree
  // refusal and not the one for a folder inside another project.
  main.git({"worktree", "add", "-q", "-b", "side", worktree.string()});

  t::GitRepo remote = project("remote");
  remote.git({"remote", "add", "origin", "https://example.invalid/o/r.git"});
  t::GitRepo detached = project("detached");
  detached.git({"checkout", "-q", "--detach"});
  t::GitRepo empty(w.home() / "code" / "empty");
  const fs::path broken = w.home() / "code" / "broken";
  // A .git that is a file naming a missing place: the project looks like a repository, so "isn't
  // in git yet" would be the wrong answer.
  t::write_file(broken / ".git", "gitdir: /nonexistent/place\n");
  // A clone made with --shared whose source (where its objects are) has moved away: git can't
  // count its commits, which is no sign that it has none.
  t::GitRepo source = project("source");
  const fs::path shared = w.home() / "code" / "shared";
  ASSERT_EQ(t::run_command({"/usr/bin/git", "clone", "-q", "--shared", source.path().string(), shared.string()},
                           std::nullopt, t::git_env())
                .exit_code,
            0);
  // The clone came with an origin. Left in place, it would bring the refusal for an existing
  // remote, and the unreadable history would never be reached.
  t::GitRepo::existing(shared).git({"remote", "remove", "origin"});
  fs::rename(source.path(), w.home() / "away");

  const struct {
    fs::path path;
    std::string sentence;
  } cases[] = {
      {plain, "This project isn't in git yet. Run `git init` and make a first commit, then back it up."},
      {main.path() / "sub", "This folder is inside another git project. Back up that one instead."},
      {worktree, "This is a git worktree of another project. Back up the main project instead."},
      {remote.path(), "This project already has a remote. Push to it with git instead."},
      {detached.path(), "You're not on a branch right now (detached HEAD). Switch to a branch first."},
      {empty.path(), "There are no commits yet. Make a first commit, then back it up."},
      {broken, "This repo's git settings can't be read safely."},
      {shared, "Git couldn't read this repo's history, so it can't be backed up now. Check that git log works in it, "
               "then try again."},
  };
  // Each case goes through both ways in: repo_facts gives the sentence as its error, and preview
  // gives the same sentence as `blocked`, with the branch, counts and repo left empty and no plan.
  for (const auto& c : cases) {
    EXPECT_EQ(t::error_of(repo_facts(w.env(), c.path)), c.sentence) << c.path;
    const auto [p, plan] = preview(w.env(), c.path, "x");
    EXPECT_EQ(p.blocked, Blocked::other(c.sentence)) << c.path;
    EXPECT_EQ(p.branch, "");
    EXPECT_EQ(p.commits, 0u);
    EXPECT_EQ(p.uncommitted, 0u);
    EXPECT_EQ(p.repo, "");
    EXPECT_FALSE(plan.has_value());
  }
  EXPECT_TRUE(gh.calls().empty());  // a refused project never reaches gh
}

TEST_F(BackupTest, FactsCountCommitsAndWhatStaysBehind) {
  t::GitRepo r = project();
  r.commit("second", kWhen + 60, {{"b.js", "2\n"}});
  t::write_file(r.path() / "app.js", "changed\n");
  t::write_file(r.path() / "new" / "x.txt", "untracked\n");
  const auto facts = repo_facts(w.env(), r.path());
  ASSERT_TRUE(facts.has_value()) << facts.error();
  EXPECT_EQ(facts->branch, "main");
  EXPECT_EQ(facts->commits, 2u);
  // One for the changed app.js and one for the untracked new/x.txt. The two commits are counted
  // apart from these, since uncommitted work isn't part of the backup.
  EXPECT_EQ(facts->dirty, 2u);
}

// ---- Secrets ------------------------------------------------------------------------------

TEST_F(BackupTest, SecretsAnywhereInTheBranchsHistoryBlockIt) {
  login("octo");
  t::GitRepo r(w.home() / "code" / "shop");
  const std::string key = t::fake_key_of_row(kAwsRow);
  // The first commit holds two finds that later commits take out of the working tree: the .env
  // file, and the key in config.js. The .env.example beside them must not be reported.
  r.commit("start", kWhen,
           {{".env", "TOKEN=1\n"}, {".env.example", "TOKEN=\n"}, {"config.js", "const k = '" + key + "';\n"}});
  fs::remove(r.path() / ".env");
  r.commit("tidy", kWhen + 60, {{"config.js", "const k = process.env.K;\n"}});
  // This key is in the commit message alone, in no file, so only a search that reads messages
  // finds it. It is reported by the commit's short id, as a message has no path.
  r.commit("rotate " + t::fake_key_of_row(kGitHubRow, 7), kWhen + 120, {{"notes.txt", "rotated\n"}});
  const std::string short_id = std::string(text::trim(r.git({"log", "-1", "--format=%h"})));

  const auto [p, plan] = preview(w.env(), r.path(), "shop");
  // The finds come in byte order: "." sorts before letters, and "commit" before "config" because m
  // comes before n.
  EXPECT_EQ(p.blocked, (Blocked{Blocked::Kind::Secrets, {".env", "commit message " + short_id, "config.js"}, {}}));
  EXPECT_EQ(p.branch, "main");
  EXPECT_EQ(p.commits, 3u);
  EXPECT_FALSE(plan.has_value());
  // The preview says where a secret is but must not repeat it, as this JSON is what gets passed
  // on.
  EXPECT_EQ(to_json(p).dump().find(key), std::string::npos);
  EXPECT_TRUE(work_folders().empty()) << "the isolated copy was left behind";
  // A login is set, so the empty list shows that the secret search blocks the backup before gh is
  // asked anything.
  EXPECT_TRUE(gh.calls().empty());
}

TEST_F(BackupTest, MoreThanThirtyHitsShowTheFirstThirtyInByteOrder) {
  t::GitRepo r(w.home() / "code" / "shop");
  std::map<std::string, std::string> files;
  std::vector<std::string> names;
  // Counts down so that the names are gathered in reverse. With Z.env there are 36 hits; the first
  // thirty in byte order are Z.env and then keys/k00.pem to keys/k28.pem.
  for (int i = 34; i >= 0; --i) {
    const std::string name = fmt::format("keys/k{:02}.pem", i);
    files[name] = "x\n";
    names.push_back(name);
  }
  files["Z.env"] = "A=1\n";  // capitals sort before lower case
  names.push_back("Z.env");
  r.commit("keys", kWhen, files);
  std::ranges::sort(names);

  const auto [p, plan] = preview(w.env(), r.path(), "shop");
  ASSERT_TRUE(p.blocked.has_value());
  EXPECT_EQ(p.blocked->kind, Blocked::Kind::Secrets);
  EXPECT_EQ(p.blocked->files, std::vector<std::string>(names.begin(), names.begin() + 30));
  EXPECT_EQ(p.blocked->files.front(), "Z.env");
}

TEST_F(BackupTest, FindSecretsShowsControlCharactersAsQuestionMarks) {
  t::GitRepo r(w.home() / "code" / "shop");
  r.commit("odd", kWhen, {{"a\tb.env", "A=1\n"}, {"plain.txt", "nothing\n"}});
  // Calls the search directly on an isolated copy, without a preview around it. The tab in the
  // file's name must come out as "?", while plain.txt isn't listed at all.
  auto copy = git::Isolated::copy(w.env(), r.path(), "main", w.home() / "work");
  ASSERT_TRUE(copy.has_value()) << copy.error();
  EXPECT_EQ(find_secrets(*copy), (std::vector<std::string>{"a?b.env"}));
}

// ---- Names --------------------------------------------------------------------------------

TEST(RepoName, FromTheProjectsName) {
  // Runs of characters that don't fit become one dash, and dashes and dots at the ends go: "My
  // App!" gives "My-App" and ".-x-." gives "x". With nothing left the name is "project", and 120
  // letters are cut to 90. The last input is two literals because \xff followed directly by "b"
  // would be read as one longer hex escape.
  const struct {
    std::string project, name;
  } cases[] = {
      {"My App!", "My-App"},
      {"--a---b--", "a-b"},
      {"...", "project"},
      {"", "project"},
      {"über", "ber"},
      {std::string(120, 'x'), std::string(90, 'x')},
      {"日本 app", "app"},
      {"a..b_c", "a..b_c"},
      {".-x-.", "x"},
      {"a - b", "a-b"},
      {std::string("bad\xff" "byte"), "bad-byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(repo_name(c.project), c.name) << c.project;
}

TEST_F(BackupTest, TheFirstFreeCandidateIsChosen) {
  login("octo");
  t::GitRepo r = project();
  {
    const auto [p, plan] = preview(w.env(), r.path(), "shop");
    EXPECT_EQ(p.repo, "octo/shop");
    EXPECT_EQ(p.blocked, std::nullopt);
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->repo_name, "shop");
    EXPECT_FALSE(plan->reuse);
    // A single view call: the search stops at the first free name and doesn't ask about shop-2 and
    // on.
    EXPECT_EQ(calls_of("repo", "view"), (Calls{{"repo", "view", "octo/shop", "--json", "isEmpty,description,isPrivate"}}));
  }
  repo("shop", t::kTakenRepo);
  // Together with "shop" itself, eight names are now taken, so shop-9 is the last candidate. Once
  // that is taken too, the preview blocks and doesn't go on to shop-10.
  for (int i = 2; i <= 8; ++i) repo(fmt::format("shop-{}", i), t::kTakenRepo);
  {
    const auto [p, plan] = preview(w.env(), r.path(), "shop");
    EXPECT_EQ(p.repo, "octo/shop-9");
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->repo_name, "shop-9");
    EXPECT_FALSE(plan->reuse);
  }
  repo("shop-9", t::kTakenRepo);
  {
    const auto [p, plan] = preview(w.env(), r.path(), "shop");
    EXPECT_EQ(p.blocked,
              Blocked::other("You already have repos called shop to shop-9 on GitHub. Rename the folder, then try again."));
    EXPECT_EQ(p.repo, "");
    EXPECT_FALSE(plan.has_value());
  }
}

TEST_F(BackupTest, AReusableBaseNameIsChosenFirst) {
  login("octo");
  t::GitRepo r = project();
  repo("shop", t::kReusableRepo);
  const auto [p, plan] = preview(w.env(), r.path(), "shop");
  ASSERT_TRUE(plan.has_value());
  EXPECT_EQ(p.repo, "octo/shop");
  EXPECT_TRUE(plan->reuse);
  // An empty repository left for reuse ends the search just as a free name does, so no numbered
  // name is asked about.
  EXPECT_EQ(calls_of("repo", "view").size(), 1u);
  EXPECT_EQ(plan->path, r.path());
  EXPECT_EQ(plan->project, "shop");
  EXPECT_EQ(plan->owner, "octo");
  EXPECT_EQ(plan->branch, "main");
  // The plan keeps the tool's resolved path, so the expected value has to be resolved as well in
  // case the test's home lies behind a link.
  EXPECT_EQ(plan->gh, fs::canonical(gh.path()));
}

TEST_F(BackupTest, WithoutGhOrALoginTheBackupIsBlocked) {
  t::GitRepo r = project();
  const auto env_gh = w.env().tool_dirs;
  w.env().tool_dirs = {w.home() / "empty-tools"};
  {
    const auto [p, plan] = preview(w.env(), r.path(), "shop");
    EXPECT_EQ(p.blocked, (Blocked{Blocked::Kind::NoGh, {}, {}}));
    EXPECT_EQ(to_json(p)["blocked"].dump(), R"({"kind":"no_gh"})");
    // The facts are already gathered when gh is looked for, so branch and commit count stay filled
    // in here, unlike in a preview that the facts themselves refuse.
    EXPECT_EQ(p.branch, "main");
    EXPECT_EQ(p.commits, 1u);
    EXPECT_FALSE(plan.has_value());
  }
  w.env().tool_dirs = env_gh;
  ::chmod(gh.path().c_str(), 0777);  // anyone could change it: not trusted
  EXPECT_EQ(preview(w.env(), r.path(), "shop").first.blocked, (Blocked{Blocked::Kind::NoGh, {}, {}}));
  ::chmod(gh.path().c_str(), 0755);
  {
    // The tool is found again with its mode restored. No test step wrote a login, so the block
    // moves on from NoGh to NotLoggedIn.
    const auto [p, plan] = preview(w.env(), r.path(), "shop");
    EXPECT_EQ(p.blocked, (Blocked{Blocked::Kind::NotLoggedIn, {}, {}}));
    EXPECT_EQ(to_json(p)["blocked"].dump(), R"({"kind":"not_logged_in"})");
    EXPECT_FALSE(plan.has_value());
  }
  EXPECT_TRUE(work_folders().empty());
}

TEST_F(BackupTest, GhNeverSeesTheCallersTokens) {
  login("octo");
  t::GitRepo r = project();
  w.env().vars = {{"GH_TOKEN", "token-one-xyz"}, {"GITHUB_TOKEN", "token-two-xyz"}, {"GH_HOST", "elsewhere.example"}};
  ASSERT_TRUE(plan_for(r).has_value());
  const std::string seen = gh.env_log();
  // Without this check an empty log would let every search below pass, even if gh had never run.
  ASSERT_FALSE(seen.empty());
  // The names are searched for with their "=", so a variable handed on with an empty value would
  // be caught as well as the token values.
  for (const char* gone : {"token-one-xyz", "token-two-xyz", "GH_TOKEN=", "GITHUB_TOKEN=", "elsewhere.example"}) {
    EXPECT_EQ(seen.find(gone), std::string::npos) << gone;
  }
}

TEST_F(BackupTest, GhErrorsEndThePreviewWithTheirSentence) {
  login("octo");
  t::GitRepo r = project();
  t::write_file(gh.dir() / "state" / "repos" / "octo" / "shop", "not json");
  EXPECT_EQ(preview(w.env(), r.path(), "shop").first.blocked, Blocked::other("GitHub's answer didn't make sense."));
}

// ---- Sweep --------------------------------------------------------------------------------

// Only the copies of runs whose process is gone are swept, whatever their age: an old copy of
// a backup that another process is still pushing stays, and so does every folder whose name
// DustPail doesn't write, dated and noted ones among them.
TEST_F(BackupTest, ThePreviewSweepsOnlyTheCopiesOfRunsThatAreGone) {
  const fs::path state = w.state();
  fs::create_directories(state);
  // A live process plays the other run. Its real pid goes into a folder name below, so it must
  // still be running when the preview sweeps.
  t::Reaped pushing({"/bin/sleep", "600"});
  ASSERT_GT(pushing.pid(), 0);
  const auto started = platform::process_start(static_cast<std::uint32_t>(pushing.pid())).started;
  ASSERT_TRUE(started);
  // Two hours after that process started its backup: every folder below is over an hour old.
  const std::int64_t now = *started + 7200;
  w.env().clock = [now] { return time::from_unix(now, 0); };
  const auto folder = [&](const std::string& name, std::int64_t at) {
    t::write_file(state / name / "copy.git" / "HEAD", "ref: refs/heads/main\n");
    // Set after the file is written, because making copy.git inside the folder would move its time
    // to the present again.
    t::set_mtime(state / name, at);
  };
  const std::string clock = "1700000000123456789";
  const std::string dead = std::to_string(t::gone_pid());
  // The two folders of the dead pid are a minute and two hours old, and both must go: age plays no
  // part once the process is gone.
  folder("backup-" + dead + "-" + clock + "-0", now - 60);
  folder("backup-" + dead + "-" + clock + "-1", now - 7200);
  const std::string in_use = "backup-" + std::to_string(pushing.pid()) + "-" + clock + "-2";
  // Dated one second after the process started, so the folder can belong to it; by the test's
  // clock it is almost two hours old and still has to stay.
  folder(in_use, *started + 1);
  std::vector<std::string> kept = {in_use, "backup-file", "backup-link"};
  // Near misses of the written form backup-<pid>-<clock>-<number>. Two of them even carry the dead
  // pid, but one has no clock and the other lacks the last number, so neither may be swept.
  const std::vector<std::string> not_ours = {"backup-old",           "backup-2024-05-01",
                                            "backup-2024-12-31",    "backup-notes",
                                            "backup-before-update", "backup-" + dead + "-fresh",
                                            "backup-" + dead + "-" + clock, "other-old"};
  for (const auto& name : not_ours) {
    folder(name, now - 7200);
    kept.push_back(name);
  }
  t::write_file(state / "backup-file", "a file");
  t::set_mtime(state / "backup-file", now - 7200);
  const fs::path target = w.home() / "target";
  t::write_file(target / "keep.txt", "keep");
  fs::create_directory_symlink(target, state / "backup-link");
  t::set_mtime(state / "backup-link", now - 7200);

  const fs::path plain = w.home() / "plain";
  // The folder isn't in git, so this preview is refused. The sweep must happen all the same, and
  // no copy of the preview's own gets in the way of the comparison.
  fs::create_directories(plain);
  (void)preview(w.env(), plain, "plain");

  // The lists are compared position by position, so `kept`, gathered in no order, is sorted first.
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(t::names_in(state), kept);
  EXPECT_TRUE(fs::is_symlink(state / "backup-link"));
  EXPECT_EQ(t::read_file(target / "keep.txt"), "keep");
}

// ---- Run ----------------------------------------------------------------------------------

TEST_F(BackupTest, TheRunMakesTheRepoUploadsLogsAndRecordsTheRemote) {
  login("octo");
  t::GitRepo r = project();
  const std::string head = r.commit("second", kWhen + 60, {{"b.js", "2\n"}});
  const auto plan = plan_for(r);
  ASSERT_TRUE(plan.has_value());

  const auto done = run_backup(w.env(), *plan, upload.push());
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(done->url, "https://github.com/octo/shop");
  EXPECT_EQ(done->repo, "octo/shop");
  EXPECT_EQ(to_json(*done).dump(), R"({"url":"https://github.com/octo/shop","repo":"octo/shop"})");

  EXPECT_EQ(calls_of("repo", "create"), (Calls{{"repo", "create", "octo/shop", "--private", "--description",
                                                 "Backed up from my computer by DustPail", "--disable-wiki"}}));
  EXPECT_EQ(upload.calls, 1);
  EXPECT_EQ(upload.address, "https://github.com/octo/shop.git");
  // The leading "!" makes git run the helper as a shell command. The quotes keep the tool's path
  // in one word.
  EXPECT_EQ(upload.helper, "!'" + fs::canonical(gh.path()).string() + "' auth git-credential");
  const auto bare_head = t::run_command({"/usr/bin/git", "-C", upload.bare.string(), "rev-parse", "refs/heads/main"});
  EXPECT_EQ(text::trim(bare_head.out), head);

  // The project path is put in unescaped, which matches as long as the test's home holds no quote
  // or backslash.
  EXPECT_EQ(t::read_file(w.state() / "backups.jsonl"),
            R"({"branch":"main","project":")" + r.path().string() +
                R"(","repo":"octo/shop","ts":"2023-11-14T22:13:20.250+00:00"})" + "\n");
  EXPECT_EQ(t::mode_of(w.state() / "backups.jsonl"), 0600u);

  EXPECT_EQ(r.git({"config", "remote.origin.url"}), "https://github.com/octo/shop.git\n");
  EXPECT_EQ(r.git({"config", "branch.main.remote"}), "origin\n");
  EXPECT_EQ(r.git({"config", "branch.main.merge"}), "refs/heads/main\n");
  // The upload went to a local bare repository and nothing was fetched from origin, so the run
  // itself must have written this tracking ref.
  EXPECT_EQ(text::trim(r.git({"rev-parse", "refs/remotes/origin/main"})), head);
  EXPECT_TRUE(work_folders().empty());
}

TEST_F(BackupTest, AFailedUploadLeavesTheRepoToBeReusedByTheNextRun) {
  login("octo");
  t::GitRepo r = project();
  auto plan = plan_for(r);
  ASSERT_TRUE(plan.has_value());
  upload.fails = "git took too long and was stopped.";
  EXPECT_EQ(t::error_of(run_backup(w.env(), *plan, upload.push())),
            "The private repo octo/shop was made, but the upload failed: git took too long and was stopped. Try "
            "again: DustPail will use the same repo.");
  // A remote recorded after a failed upload would make the next preview refuse the project, and
  // the retry that the message promises couldn't happen.
  EXPECT_EQ(r.git({"remote"}), "");
  EXPECT_FALSE(fs::exists(w.state() / "backups.jsonl"));
  EXPECT_TRUE(work_folders().empty());
  EXPECT_EQ(calls_of("repo", "create").size(), 1u);

  const auto [p, again] = preview(w.env(), r.path(), "shop");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(p.repo, "octo/shop");
  // The test wrote no answer for "shop"; the repository is there because the first run created it
  // through the fake. Still empty, it is offered for reuse instead of shop-2.
  EXPECT_TRUE(again->reuse);

  upload.fails.clear();
  const auto done = run_backup(w.env(), *again, upload.push());
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(done->repo, "octo/shop");
  EXPECT_EQ(calls_of("repo", "create").size(), 1u) << "the reused repo was made again";
  EXPECT_EQ(r.git({"config", "remote.origin.url"}), "https://github.com/octo/shop.git\n");
}

TEST_F(BackupTest, ChangesSinceThePreviewStopTheRunBeforeAnythingIsMade) {
  const std::string key = t::fake_key_of_row(kAwsRow, 3);
  const struct {
    std::string what;
    std::function<void(t::GitRepo&)> change;
    std::string sentence;
  } cases[] = {
      {"branch", [](t::GitRepo& r) { r.git({"checkout", "-q", "-b", "other"}); },
       "The branch changed since the preview. Look at it again."},
      {"remote", [](t::GitRepo& r) { r.git({"remote", "add", "origin", "https://example.invalid/x.git"}); },
       "This project already has a remote. Push to it with git instead."},
      {"key",
       [&](t::GitRepo& r) {
         // Two files are hits, and the sentence names the first in byte order: alpha.pem, not
         // zeta.js.
         r.commit("more", kWhen + 60, {{"zeta.js", "k = '" + key + "'\n"}, {"alpha.pem", "x\n"}});
       },
       "Stopped: alpha.pem now looks like it holds secrets. Nothing was uploaded."},
      {"gh", [this](t::GitRepo&) { ::chmod(gh.path().c_str(), 0777); },
       "GitHub's gh tool changed since the preview. Look at it again."},
      {"create", [this](t::GitRepo&) {
         // The blank line at the end must not show up in the sentence, which ends at "failed."
         t::write_file(gh.dir() / "state" / "create-fails", "HTTP 422: Repository creation failed.\n\n");
       },
       "GitHub didn't make the repo: HTTP 422: Repository creation failed."},
  };
  // The cases share one fixture, so each gets a project and repository name of its own, and
  // uploads are compared with the count from before the run.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    login("octo");
    t::GitRepo r = project("shop-" + c.what);
    const auto plan = plan_for(r, "shop-" + c.what);
    ASSERT_TRUE(plan.has_value());
    c.change(r);
    const int before = upload.calls;
    EXPECT_EQ(t::error_of(run_backup(w.env(), *plan, upload.push())), c.sentence);
    EXPECT_EQ(upload.calls, before);
    // gh's calls add up over the cases, so the "create" case has to stay last: its own create call
    // would fail this check for any case after it.
    if (c.what != "create") {
      EXPECT_TRUE(calls_of("repo", "create").empty());
    }
    EXPECT_TRUE(work_folders().empty());
    EXPECT_FALSE(fs::exists(w.state() / "backups.jsonl"));
    ::chmod(gh.path().c_str(), 0755);
    fs::remove(gh.dir() / "state" / "create-fails");
  }
}

TEST_F(BackupTest, AReusedRepoThatIsNoLongerEmptyIsLeftAlone) {
  login("octo");
  t::GitRepo r = project();
  repo("shop", t::kReusableRepo);
  const auto plan = plan_for(r);
  ASSERT_TRUE(plan.has_value());
  ASSERT_TRUE(plan->reuse);
  // The repository fills up between preview and run. The plan still says reuse, so the run has to
  // ask gh again before it uploads.
  repo("shop", t::kTakenRepo);
  EXPECT_EQ(t::error_of(run_backup(w.env(), *plan, upload.push())), "That repo isn't empty any more. Look at it again.");
  EXPECT_EQ(upload.calls, 0);
  EXPECT_TRUE(calls_of("repo", "create").empty());
  EXPECT_TRUE(work_folders().empty());
}

TEST_F(BackupTest, ARemoteAddedDuringTheUploadIsLeftAloneButTheBackupStands) {
  login("octo");
  t::GitRepo r = project();
  const auto plan = plan_for(r);
  ASSERT_TRUE(plan.has_value());
  // Runs inside the upload, after the run has checked that the project has no remote. Only a
  // second look, before the settings are written, can notice this one.
  upload.before = [&] { r.git({"remote", "add", "mine", "https://example.invalid/mine.git"}); };
  EXPECT_EQ(t::error_of(run_backup(w.env(), *plan, upload.push())),
            "Backed up to https://github.com/octo/shop, but DustPail found a remote added in the meantime, so it left "
            "the settings alone. Add it yourself: git remote add origin https://github.com/octo/shop.git");
  EXPECT_EQ(r.git({"remote"}), "mine\n");
  // The upload itself succeeded, so the log line is written even though the run reports an error.
  EXPECT_TRUE(fs::exists(w.state() / "backups.jsonl"));
}

// ---- Helper text and log ------------------------------------------------------------------

TEST(BackupHelper, AQuoteInTheToolPathStaysInsideOneShellWord) {
  // Inside single quotes a shell can't escape a quote, so each one becomes '\'' : close the word,
  // add an escaped quote, open it again. Here /opt/it's/gh turns into '/opt/it'\''s/gh'.
  EXPECT_EQ(credential_helper("/opt/it's/gh"), "!'/opt/it'\\''s/gh' auth git-credential");
  EXPECT_EQ(credential_helper("/usr/bin/gh"), "!'/usr/bin/gh' auth git-credential");
  EXPECT_EQ(push_address("octo/shop"), "https://github.com/octo/shop.git");
  EXPECT_EQ(web_address("octo/shop"), "https://github.com/octo/shop");
}

TEST(BackupLog, LinesAppendAndNothingAlreadyThereIsRewritten) {
  t::World w;
  Plan plan{w.home() / "code" / "shop", "shop", "octo", "shop", "main", "/usr/bin/gh", false};
  // The fraction takes the shortest of no, three, six or nine digits that loses nothing:
  // 250'500'000 ns needs six (.250500) and 1 ns needs all nine.
  const struct {
    std::uint32_t nanos;
    std::string ts;
  } times[] = {{0, "2023-11-14T22:13:20+00:00"},
               {250'000'000, "2023-11-14T22:13:20.250+00:00"},
               {250'500'000, "2023-11-14T22:13:20.250500+00:00"},
               {1, "2023-11-14T22:13:20.000000001+00:00"}};
  std::string want;
  for (const auto& at : times) {
    // The clock refers to the loop's `at`, so it is good only within this turn. It is replaced in
    // the next turn, and again after the loop before log is called.
    w.env().clock = [&] { return time::from_unix(kWhen, at.nanos); };
    log(w.env(), plan, "octo/shop");
    // Grows by one line a turn and is compared with the whole file at the end, so a changed or
    // lost earlier line shows up too.
    want += R"({"branch":"main","project":")" + plan.path.string() + R"(","repo":"octo/shop","ts":")" + at.ts + "\"}\n";
  }
  EXPECT_EQ(t::read_file(w.state() / "backups.jsonl"), want);

  // A log that doesn't read as text (a line another tool wrote in Latin-1, a torn last line)
  // keeps every byte; the new line starts on a line of its own.
  const std::string line = R"({"branch":"main","project":")" + plan.path.string() +
                           R"(","repo":"octo/shop","ts":"2023-11-14T22:13:20+00:00"})" + "\n";
  w.env().clock = [] { return time::from_unix(kWhen); };
  // \xe9 on its own isn't valid UTF-8, and the last line is cut off without a newline. The log
  // must therefore add a newline before its own line, or the two would run together.
  const std::string odd = want + "{\"note\":\"caf\xe9\"}\n{\"branch\":\"ma";
  t::write_file(w.state() / "backups.jsonl", odd, 0600);
  log(w.env(), plan, "octo/shop");
  EXPECT_EQ(t::read_file(w.state() / "backups.jsonl"), odd + "\n" + line);

  // A link in the log's place is left as it is, and so is what it points to.
  const fs::path elsewhere = w.home() / "elsewhere.txt";
  t::write_file(elsewhere, "not ours\n");
  // The real log has to go first, as create_symlink fails when the name is already taken.
  fs::remove(w.state() / "backups.jsonl");
  fs::create_symlink(elsewhere, w.state() / "backups.jsonl");
  log(w.env(), plan, "octo/shop");
  EXPECT_TRUE(fs::is_symlink(w.state() / "backups.jsonl"));
  EXPECT_EQ(t::read_file(elsewhere), "not ours\n");
}

}  // namespace
}  // namespace dustpail::backup
