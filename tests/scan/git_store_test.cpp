// The git facts kept in the state folder across processes: real repositories changed in every
// way a fact can depend on between two scan jobs of different caches (two processes), a git
// that notes the folder of every run, and damaged, foreign and other-world files.
#include "core/scan/git_store.h"

#include <gtest/gtest.h>

#include "core/base/state.h"
#include "core/scan/git_cache.h"
#include "core/scan/scan.h"
#include "tests/support/records.h"
#include "tests/support/support.h"

namespace dustpail::git {
namespace {

using namespace dustpail::testing;
namespace scan = dustpail::scan;

constexpr std::int64_t kDay = 86'400;

// A world of repositories scanned by the scan job, with a git that notes its runs. Its clock
// stands an hour ahead, so the fixture's files count as settled and their facts are kept.
struct Repos {
  World world;
  fs::path code = world.home() / "code";
  fs::path log = world.home() / "git-runs.log";
  std::int64_t now = now_seconds();
  Env env;
  std::map<std::string, GitRepo> repos;

  Repos() {
    write_git_wrapper(world.home() / "bin" / "git", log);
    env = at_time(world.env(), now + 3600);
    env.git = world.home() / "bin" / "git";
  }

  GitRepo& add(const std::string& name) {
    auto& repo = repos.emplace(name, GitRepo(code / name)).first->second;
    repo.commit("one", now - 3 * kDay, {{"a.txt", name + "\n"}, {"b.txt", "b\n"}});
    repo.commit("two", now - 2 * kDay, {{"c.txt", "c\n"}});
    return repo;
  }

  std::string folder(const std::string& name) const { return (code / name).string(); }

  // The scan job in a process of its own: a fresh cache, filled from the state folder.
  model::ScanReport job(const std::shared_ptr<Cache>& cache = std::make_shared<Cache>()) {
    Env e = env;
    e.git_cache = cache;
    scan::Job j;
    j.roots = std::vector<fs::path>{code};
    j.processes = false;
    fs::remove(log);
    auto r = scan::run_job(e, j, {});
    EXPECT_TRUE(r.has_value());
    return r ? std::move(*r) : model::ScanReport{};
  }

  // A scan that keeps nothing and reads nothing kept.
  model::ScanReport cold() {
    scan::Options o;
    o.env = env;
    o.roots = {code};
    return scan::scan(o);
  }

  fs::path kept() const { return world.state() / std::string(store::kFileName); }
};

void expect_same(const model::ScanReport& got, const model::ScanReport& cold) {
  EXPECT_EQ(got.projects, cold.projects);
  EXPECT_EQ(got.twin_groups, cold.twin_groups);
  EXPECT_EQ(got.summary, cold.summary);
}

// Every way a repository's facts can change between two processes, each in a repository of its
// own: they all get fresh facts; the repositories that didn't change run no git at all.
TEST(GitStore, AfterARestartChangedRepositoriesGetFreshFactsAndUnchangedOnesRunNoGit) {
  Repos w;
  w.add("same");
  w.add("quiet");
  w.add("commit");
  w.add("checkout");
  w.add("config");
  auto& included = w.add("included");
  const fs::path extra = w.world.home() / "extra.cfg";
  included.configure("[include]\n\tpath = " + extra.string() + "\n");
  w.add("untracked");
  w.add("unstaged");
  // A remote branch behind HEAD, in packed-refs only: HEAD is unpushed.
  auto& packed = w.add("packed");
  packed.git({"remote", "add", "origin", (w.world.home() / "nowhere.git").string()});
  const std::string head = packed.git({"rev-parse", "HEAD"});
  const std::string behind = packed.git({"rev-parse", "HEAD~1"});
  packed.git({"update-ref", "refs/remotes/origin/main", "HEAD~1"});
  packed.git({"pack-refs", "--all"});
  // A linked worktree, a project of its own, whose ".git" file points into its repository.
  auto& parent = w.add("parent");
  parent.git({"worktree", "add", "-q", "-b", "side", (w.code / "side").string()});
  GitRepo side = GitRepo::existing(w.code / "side");

  const auto first = w.job();
  ASSERT_TRUE(fs::is_regular_file(w.kept()));
  EXPECT_TRUE(named(first, "packed").flags.unpushed);

  w.repos.at("commit").commit("three", w.now - kDay, {{"d.txt", "d\n"}});
  w.repos.at("checkout").git({"checkout", "-q", "-b", "older", "HEAD~1"});
  w.repos.at("config").git({"remote", "add", "origin", (w.world.home() / "nowhere.git").string()});
  write_file(extra, "[remote \"origin\"]\n\turl = " + (w.world.home() / "nowhere.git").string() + "\n");
  write_file(w.code / "untracked" / "new.txt", "n\n");
  w.repos.at("unstaged").git({"rm", "-q", "--cached", "b.txt"});  // the index alone changes
  {
    // The packed remote branch moved to HEAD by an edit in place of the same length.
    std::string refs = read_file(packed.path() / ".git" / "packed-refs");
    const auto at = refs.find(behind.substr(0, 40) + " refs/remotes/origin/main");
    ASSERT_NE(at, std::string::npos) << refs;
    refs.replace(at, 40, head.substr(0, 40));
    write_file(packed.path() / ".git" / "packed-refs", refs);
  }
  side.commit("on the side", w.now - kDay, {{"s.txt", "s\n"}});

  const auto after = w.job();
  const auto runs = git_runs(w.log);
  const auto cold = w.cold();
  expect_same(after, cold);
  for (const char* name : {"same", "quiet"}) EXPECT_EQ(runs.count(w.folder(name)), 0u) << name;
  for (const char* name :
       {"commit", "checkout", "config", "included", "untracked", "unstaged", "packed", "side"}) {
    EXPECT_GT(runs.count(w.folder(name)), 0u) << name << " got no fresh facts";
  }
  EXPECT_EQ(named(after, "commit").commit_count, 3u);
  EXPECT_EQ(named(after, "checkout").commit_count, 1u);
  EXPECT_TRUE(named(after, "config").flags.has_remote);
  EXPECT_TRUE(named(after, "included").flags.has_remote);
  EXPECT_EQ(named(after, "untracked").flags.dirty_files, 1u);
  EXPECT_EQ(named(after, "unstaged").flags.dirty_files, 2u);  // deleted from the index, untracked
  EXPECT_FALSE(named(after, "packed").flags.unpushed);
  EXPECT_EQ(named(after, "side").commit_count, 3u);
  EXPECT_EQ(named(first, "same"), named(after, "same"));

  // Nothing changed since: a third process runs git only to list the linked worktrees of the
  // repository that has one (the listing asks git in each worktree whether it holds changes).
  const auto again = w.job();
  const auto quiet = git_runs(w.log);
  expect_same(again, cold);
  for (const auto& [folder, n] : quiet) {
    EXPECT_TRUE(folder == w.folder("parent") || folder == w.folder("side")) << folder << ": " << n << " runs";
  }
}

// A run cut off (here ended by a signal) leaves its fact at a fallback: such facts are not
// kept, and the next scan asks again instead of reporting the fallback.
TEST(GitStore, FactsWithARunCutOffAreNotKept) {
  Repos w;
  auto& repo = w.add("remote");
  repo.git({"remote", "add", "origin", (w.world.home() / "nowhere.git").string()});
  const fs::path once = w.world.home() / "killed-once";
  write_git_wrapper(w.env.git, w.log,
                    "case \" $* \" in *\" remote \"*) [ -e '" + once.string() + "' ] || { touch '" + once.string() +
                        "'; kill -KILL $$; } ;; esac");
  const auto cache = std::make_shared<Cache>();
  const auto first = w.job(cache);
  ASSERT_TRUE(fs::exists(once));
  EXPECT_FALSE(named(first, "remote").flags.has_remote);  // the fallback of the killed run

  for (const auto& again : {w.job(cache), w.job()}) {
    EXPECT_TRUE(named(again, "remote").flags.has_remote);
    expect_same(again, w.cold());
  }
}

// Whatever is in the file that isn't this format written in this world costs a cold scan, never
// a wrong fact; a damaged or foreign file is copied aside first, and the file is then written anew.
TEST(GitStore, ADamagedForeignOrOtherWorldFileCostsAColdScan) {
  Repos w;
  w.add("one");
  w.add("two");
  w.job();
  const std::string ours = read_file(w.kept());
  bool foreign = true;
  ASSERT_TRUE(store::from_text(w.env, ours, foreign));
  Env elsewhere = w.env;
  elsewhere.vars["HOME"] = "/elsewhere";

  // The kept facts with every commit count raised: only a file that is used would show them.
  std::string forged = ours;
  for (std::size_t at = 0; (at = forged.find("\"commit_count\":2", at)) != std::string::npos;) {
    forged.replace(at, 16, "\"commit_count\":7");
  }
  ASSERT_NE(forged, ours);
  bool unused = true;
  const auto forged_contents = store::from_text(w.env, forged, unused);
  ASSERT_TRUE(forged_contents);

  struct Case {
    const char* name;
    std::string text;
    bool copied;
  };
  const std::vector<Case> cases = {
      {"cut short", ours.substr(0, ours.size() / 2), true},
      {"not UTF-8", "\xff\xfe" + ours, true},
      {"another format", R"({"format":2,"context":{},"listings":[],"facts":[]})", true},
      {"a fact that doesn't read", [&] {
         std::string t = ours;
         t.replace(t.find("\"dirty_files\":"), 14, "\"dirty_filez\":");
         return t;
       }(), true},
      {"another world", store::to_text(elsewhere, *forged_contents), false},
  };
  // The forged file written in this world is used as it stands (every fact rests on files that
  // didn't change): so a case whose scan shows 2 commits didn't use its file.
  write_file(w.kept(), forged, 0600);
  const auto used = w.job();
  EXPECT_EQ(named(used, "one").commit_count, 7u);
  EXPECT_TRUE(git_runs(w.log).empty());

  for (const auto& c : cases) {
    write_file(w.kept(), c.text, 0600);
    fs::remove(w.kept().string() + ".bad");
    const auto r = w.job();
    const auto runs = git_runs(w.log);
    EXPECT_GT(runs.count(w.folder("one")), 0u) << c.name;
    EXPECT_GT(runs.count(w.folder("two")), 0u) << c.name;
    expect_same(r, w.cold());
    EXPECT_EQ(named(r, "one").commit_count, 2u) << c.name;
    if (c.copied) {
      EXPECT_EQ(read_file(w.kept().string() + ".bad"), c.text) << c.name;
    } else {
      EXPECT_FALSE(fs::exists(w.kept().string() + ".bad")) << c.name;
    }
    bool now_foreign = true;
    const auto rewritten = store::from_text(w.env, read_file(w.kept()), now_foreign);
    ASSERT_TRUE(rewritten) << c.name;
    EXPECT_EQ(rewritten->facts.size(), 2u) << c.name;
  }
}

}  // namespace
}  // namespace dustpail::git
