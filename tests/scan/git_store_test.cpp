// The git facts kept in the state folder across processes: real repositories changed in every
// way a fact can depend on between two scan jobs of different caches (two processes), a git
// that notes the folder of every run, and damaged, foreign and other-world files.
#include "core/scan/git_store.h"

#include <gtest/gtest.h>

#include "core/base/settings.h"
#include "core/base/state.h"
#include "core/clean/plan.h"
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
// stands an hour ahead; what counts for keeping facts is the file system's clock, which
// `settle` lets pass so that the changes made so far count as settled and their facts are kept.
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

  void settle() { wait_for_file_clock(world.home()); }

  // The scan job in a process of its own: a fresh cache, filled from the state folder. It scans
  // `roots`, or the settings' folders when that is nothing.
  model::ScanReport job(const std::shared_ptr<Cache>& cache = std::make_shared<Cache>(),
                        std::optional<std::vector<fs::path>> roots = std::vector<fs::path>{}) {
    Env e = env;
    e.git_cache = cache;
    scan::Job j;
    j.roots = roots && roots->empty() ? std::vector<fs::path>{code} : std::move(roots);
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
  // Folders moved, swapped and renamed: their files keep their own times.
  w.add("moved").commit("src", w.now - kDay, {{"a/src/index.js", "x\n"}, {"b/keep.txt", "k\n"}});
  w.add("swapped").commit("sides", w.now - kDay, {{"left/f.txt", "left\n"}, {"right/f.txt", "right\n"}});
  w.add("renamed").commit("lib", w.now - kDay, {{"lib/old.js", "o\n"}});
  // Refs in reftable tables, which this git doesn't read: only what is watched can tell. A
  // new table and the list naming it change nothing in ".git" itself.
  w.add("reftable");
  const fs::path tables = w.code / "reftable" / ".git" / "reftable";
  write_file(tables / "0x000000000001-0x000000000001-0a1b2c3d.ref", "REFT");
  write_file(tables / "tables.list", "0x000000000001-0x000000000001-0a1b2c3d.ref\n");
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

  w.settle();
  const auto first = w.job();
  ASSERT_TRUE(fs::is_regular_file(w.kept()));
  EXPECT_TRUE(named(first, "packed").flags.unpushed);
  for (const char* name : {"moved", "swapped", "renamed"}) EXPECT_EQ(named(first, name).flags.dirty_files, 0u) << name;

  fs::rename(w.code / "moved" / "a" / "src", w.code / "moved" / "b" / "src");
  fs::rename(w.code / "swapped" / "left", w.code / "swapped" / "gone");
  fs::rename(w.code / "swapped" / "right", w.code / "swapped" / "left");
  fs::rename(w.code / "swapped" / "gone", w.code / "swapped" / "right");
  fs::rename(w.code / "renamed" / "lib" / "old.js", w.code / "renamed" / "lib" / "new.js");
  write_file(tables / "0x000000000002-0x000000000002-1b2c3d4e.ref", "REFT");
  append_file(tables / "tables.list", "0x000000000002-0x000000000002-1b2c3d4e.ref\n");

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

  w.settle();
  const auto after = w.job();
  const auto runs = git_runs(w.log);
  const auto cold = w.cold();
  expect_same(after, cold);
  for (const char* name : {"same", "quiet"}) EXPECT_EQ(runs.count(w.folder(name)), 0u) << name;
  for (const char* name : {"moved", "swapped", "renamed", "reftable", "commit", "checkout", "config", "included",
                           "untracked", "unstaged", "packed", "side"}) {
    EXPECT_GT(runs.count(w.folder(name)), 0u) << name << " got no fresh facts";
  }
  EXPECT_EQ(named(after, "moved").flags.dirty_files, 2u);    // a/src/index.js deleted, b/src/ untracked
  EXPECT_EQ(named(after, "swapped").flags.dirty_files, 2u);  // both files changed
  EXPECT_EQ(named(after, "renamed").flags.dirty_files, 2u);  // one deleted, one untracked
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
  w.settle();
  const auto first = w.job(cache);
  ASSERT_TRUE(fs::exists(once));
  EXPECT_FALSE(named(first, "remote").flags.has_remote);  // the fallback of the killed run

  for (const auto& again : {w.job(cache), w.job()}) {
    EXPECT_TRUE(named(again, "remote").flags.has_remote);
    expect_same(again, w.cold());
  }
}

// A clone made with --shared reads its objects from the repository it was cloned from; while
// that is away (on a drive that isn't plugged in) git fails there. Facts of such runs are not
// kept: the status that can't be read counts as one change, as a cold scan says, and once the
// source is back the next scan, in the same process or a new one, asks git again and reports
// the repository as it is: alive, with nothing of it offered for cleaning.
TEST(GitStore, FactsOfRunsThatFailedAreNotKept) {
  Repos w;
  const fs::path drive = w.world.home() / "drive";
  GitRepo source(drive / "source");
  source.commit("one", w.now - kDay, {{"index.js", "x\n"}, {".gitignore", "node_modules/\n"}, {"package.json", "{}"}});
  const fs::path clone = w.code / "clone";
  const auto cloned = run_command({"/usr/bin/git", "clone", "-q", "--shared", source.path().string(), clone.string()},
                                  std::nullopt, git_env());
  ASSERT_EQ(cloned.exit_code, 0) << cloned.err;
  write_file(clone / "node_modules" / "left-pad" / "index.js", "module.exports = 1;\n");
  // Its files are two months old: taken alone they would make the project dead.
  for (const char* f : {"index.js", ".gitignore", "package.json", "node_modules/left-pad/index.js"}) {
    set_mtime(clone / f, w.now - 60 * kDay);
  }
  w.settle();

  fs::rename(drive / "source", drive / "away");
  const auto cache = std::make_shared<Cache>();
  const auto away = w.job(cache);
  expect_same(away, w.cold());
  EXPECT_EQ(named(away, "clone").commit_count, 0u);
  EXPECT_EQ(named(away, "clone").flags.dirty_files, 1u);  // its status can't be read
  EXPECT_TRUE(named(away, "clone").flags.git_unknown);  // so it isn't taken for dead
  EXPECT_EQ(named(away, "clone").state, model::State::Alive);

  // Back: after a restart, and then in the process that saw it away.
  fs::rename(drive / "away", drive / "source");
  for (const auto& c : {std::make_shared<Cache>(), cache}) {
    const auto back = w.job(c);
    EXPECT_GT(git_runs(w.log).count(clone.string()), 0u);
    expect_same(back, w.cold());
    const auto& p = named(back, "clone");
    EXPECT_EQ(p.commit_count, 1u);
    EXPECT_EQ(p.flags.dirty_files, 0u);
    EXPECT_FALSE(p.flags.git_unknown);
    EXPECT_EQ(p.state, model::State::Alive);
    const auto plan = clean::plan_with(w.env, back, {}, {}, false, false);
    for (const auto& item : plan.items) EXPECT_NE(item.project_path, clone.string()) << item.path;
  }
}

// The file keeps nothing (commit subjects included) of repositories in folders the person
// excluded or no longer scans; the folders still scanned keep theirs.
TEST(GitStore, KeepsNothingOfFoldersExcludedOrNoLongerScanned) {
  Repos w;
  for (const char* name : {"kept", "excluded", "elsewhere"}) {
    w.add(name).commit(std::string("subject of ") + name, w.now - kDay);
  }
  state::Settings settings;
  settings.roots = {w.code.string()};
  ASSERT_TRUE(state::save_settings(w.env, settings));
  w.settle();
  w.job(std::make_shared<Cache>(), std::nullopt);
  for (const char* name : {"kept", "excluded", "elsewhere"}) {
    EXPECT_NE(read_file(w.kept()).find(std::string("subject of ") + name), std::string::npos) << name;
  }

  settings.roots = {(w.code / "kept").string(), (w.code / "excluded").string()};
  settings.excluded = {(w.code / "excluded").string()};
  ASSERT_TRUE(state::save_settings(w.env, settings));
  const auto r = w.job(std::make_shared<Cache>(), std::nullopt);
  ASSERT_EQ(r.projects.size(), 1u);
  const std::string text = read_file(w.kept());
  EXPECT_NE(text.find("subject of kept"), std::string::npos);
  for (const char* name : {"excluded", "elsewhere"}) {
    EXPECT_EQ(text.find(std::string("subject of ") + name), std::string::npos) << name;
    EXPECT_EQ(text.find(w.folder(name)), std::string::npos) << name;
  }
}

// A file larger than the limit isn't read, however well formed: the scan is a cold one, and
// the file is written anew.
TEST(GitStore, AFileOverTheSizeLimitIsNotRead) {
  Repos w;
  w.add("one");
  w.settle();
  w.job();
  std::string padded = read_file(w.kept());
  padded.append(store::kMaxFileBytes + 1 - padded.size(), ' ');
  bool foreign = true;
  ASSERT_TRUE(store::from_text(w.env, padded, foreign));  // it reads, were it read
  write_file(w.kept(), padded, 0600);

  const auto r = w.job();
  EXPECT_GT(git_runs(w.log).count(w.folder("one")), 0u);
  expect_same(r, w.cold());
  const std::string rewritten = read_file(w.kept());
  EXPECT_LT(rewritten.size(), store::kMaxFileBytes);
  EXPECT_TRUE(store::from_text(w.env, rewritten, foreign));
}

// Whether git ignores a regenerable folder is asked once and kept with the files the answer
// rests on: a later scan of an unchanged repository runs no git at all, and a change of any
// of them (an ignore file on the folder's path appearing or changing, the repository's exclude
// file, the file core.excludesFile names) has git asked again.
TEST(GitStore, IgnoreAnswersAreKeptUntilAFileTheyRestOnChanges) {
  Repos w;
  const fs::path global = w.world.home() / "global-ignore";
  write_file(global, "node_modules/\n");
  const auto with_modules = [&](const std::string& name, const std::string& at) {
    auto& repo = w.add(name);
    write_file(w.code / name / at / "package.json", "{}");
    write_file(w.code / name / at / "node_modules" / "x" / "i.js", "1");
    return &repo;
  };
  with_modules("same", ".")->commit("ignore", w.now - kDay, {{".gitignore", "node_modules/\n"}});
  with_modules("root", ".")->commit("ignore", w.now - kDay, {{".gitignore", "node_modules/\n"}});
  with_modules("nested", "pkg")->commit("ignore", w.now - kDay, {{"pkg/.gitignore", "node_modules/\n"}});
  with_modules("added", "pkg");
  with_modules("exclude", ".");
  write_file(w.code / "exclude" / ".git" / "info" / "exclude", "node_modules/\n");
  with_modules("global", ".")->configure("[core]\n\texcludesFile = " + global.string() + "\n");

  const auto regenerable = [](const model::Project& p) {
    std::vector<std::string> labels;
    for (const auto& f : p.findings) labels.push_back(f.label);
    return labels;
  };
  using Labels = std::vector<std::string>;
  w.settle();
  const auto first = w.job();
  for (const char* name : {"same", "root", "exclude", "global"}) {
    EXPECT_EQ(regenerable(named(first, name)), Labels{"node_modules"}) << name;
  }
  EXPECT_EQ(regenerable(named(first, "nested")), Labels{"pkg/node_modules"});
  EXPECT_EQ(regenerable(named(first, "added")), Labels{});

  // Nothing changed: no git at all.
  const auto quiet = w.job();
  EXPECT_EQ(git_runs(w.log), (std::map<std::string, int>{}));
  expect_same(quiet, first);

  write_file(w.code / "root" / ".gitignore", "dist/\n");
  write_file(w.code / "nested" / "pkg" / ".gitignore", "dist/\n");
  write_file(w.code / "added" / "pkg" / ".gitignore", "node_modules/\n");
  write_file(w.code / "exclude" / ".git" / "info" / "exclude", "dist/\n");
  write_file(global, "dist/\n");
  const auto after = w.job();
  const auto runs = git_runs(w.log);
  expect_same(after, w.cold());
  EXPECT_EQ(runs.count(w.folder("same")), 0u);
  for (const char* name : {"root", "nested", "exclude", "global"}) {
    EXPECT_EQ(regenerable(named(after, name)), Labels{}) << name;
  }
  EXPECT_EQ(regenerable(named(after, "added")), Labels{"pkg/node_modules"});
}

// Whatever is in the file that isn't this format written in this world costs a cold scan, never
// a wrong fact; a damaged or foreign file is copied aside first, and the file is then written anew.
TEST(GitStore, ADamagedForeignOrOtherWorldFileCostsAColdScan) {
  Repos w;
  w.add("one");
  w.add("two");
  w.settle();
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
      {"an older format", R"({"format":1,"context":{},"listings":[],"facts":[]})", true},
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
    for (const auto& copy : bad_copies(w.kept())) fs::remove(copy);
    const auto r = w.job();
    const auto runs = git_runs(w.log);
    EXPECT_GT(runs.count(w.folder("one")), 0u) << c.name;
    EXPECT_GT(runs.count(w.folder("two")), 0u) << c.name;
    expect_same(r, w.cold());
    EXPECT_EQ(named(r, "one").commit_count, 2u) << c.name;
    if (c.copied) {
      EXPECT_EQ(only_bad_copy(w.kept()), c.text) << c.name;
    } else {
      EXPECT_TRUE(bad_copies(w.kept()).empty()) << c.name;
    }
    bool now_foreign = true;
    const auto rewritten = store::from_text(w.env, read_file(w.kept()), now_foreign);
    ASSERT_TRUE(rewritten) << c.name;
    EXPECT_EQ(rewritten->facts.size(), 2u) << c.name;
  }
}

}  // namespace
}  // namespace dustpail::git
