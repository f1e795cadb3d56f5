// Whole scans of fixture trees made in the test: real git repositories dated through
// GIT_COMMITTER_DATE, file ages set on disk, a fixture HOME for the tool caches.
#include "core/scan/scan.h"

#include <sys/mount.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "core/base/cache.h"
#include "core/base/pool.h"
#include "core/base/settings.h"
#include "core/base/state.h"
#include "core/base/util.h"
#include "core/clean/plan.h"
#include "core/clean/review.h"
#include "core/platform/platform.h"
#include "core/scan/git.h"
#include "core/scan/git_cache.h"
#include "core/scan/size.h"
#include "tests/support/records.h"
#include "tests/support/support.h"
#include "tests/support/trees.h"

namespace dustpail::scan {
namespace {

using namespace dustpail::testing;
using model::State;
using model::Tier;

constexpr std::int64_t kDay = 86'400;

model::ScanReport scan_roots(const Env& env, std::vector<fs::path> roots,
                             const model::ScanReport* previous = nullptr) {
  Options o;
  o.env = env;
  o.roots = std::move(roots);
  o.previous = previous;
  return scan(o);
}

// The web project of the findings test: a package with a pnpm lock, a build script, an ignore
// file and one of each kind of generated folder.
void web_project(const fs::path& dir) {
  write_file(dir / "package.json", R"({"name":"web","scripts":{"build":"tsc","dev":"vite"}})");
  write_file(dir / "pnpm-lock.yaml", "lockfileVersion: '9.0'\n");
  write_file(dir / ".gitignore", "node_modules/\ndist/\ncoverage/\n.next/\nbuild/\n__pycache__/\n");
  write_file(dir / "src/index.ts", "export const x = 1;\n");
}

void web_outputs(const fs::path& dir) {
  write_file(dir / "node_modules/left-pad/index.js", "module.exports = 1;\n");
  write_file(dir / "dist/index.js", "x\n");
  write_file(dir / "coverage/lcov.info", "TN:\n");
  write_file(dir / ".next/cache/a.bin", "a\n");
  write_file(dir / "build/out.js", "b\n");
  write_file(dir / "__pycache__/m.cpython-311.pyc", "c\n");
}

struct Expected {
  const char* label;
  const char* note;
  std::optional<std::string> restore;
};

void expect_findings(const model::Project& p, const fs::path& dir, std::int64_t mtime,
                     const std::vector<Expected>& expected) {
  ASSERT_EQ(p.findings.size(), expected.size()) << p.path;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& f = p.findings[i];
    const fs::path folder = dir / expected[i].label;
    EXPECT_EQ(f.label, expected[i].label);
    EXPECT_EQ(f.note, expected[i].note) << f.label;
    EXPECT_EQ(f.restore_command, expected[i].restore) << f.label;
    EXPECT_EQ(f.detector, "regenerable_dir");
    EXPECT_EQ(f.tier, Tier::Regenerable);
    EXPECT_EQ(f.path, folder.string());
    EXPECT_EQ(f.id, util::id_for(folder));
    EXPECT_EQ(f.bytes, size::Sizer().size_path(folder)) << f.label;
    EXPECT_GT(f.bytes, 0u);
    EXPECT_EQ(f.dir_mtime, mtime) << f.label;
    EXPECT_FALSE(f.clean_command);
    EXPECT_FALSE(f.apparent_bytes);
    sum += f.bytes;
  }
  EXPECT_EQ(p.reclaimable_bytes, sum);
  EXPECT_GT(p.total_bytes, sum);
}

TEST(Scan, FindingsOfAProjectWithAndWithoutGit) {
  World world;
  const std::int64_t when = now_seconds() - 3 * kDay;

  const fs::path repo_dir = world.home() / "code" / "web";
  GitRepo repo(repo_dir);
  web_project(repo_dir);
  repo.commit("Initial commit", when);
  web_outputs(repo_dir);
  set_tree_mtime(repo_dir, when);

  const fs::path plain_dir = world.home() / "plain" / "web";
  web_project(plain_dir);
  web_outputs(plain_dir);
  set_tree_mtime(plain_dir, when);

  const auto with_git = scan_roots(world.env(), {world.home() / "code"});
  ASSERT_EQ(with_git.projects.size(), 1u);
  const auto& p = with_git.projects[0];
  expect_findings(p, repo_dir, when,
                  {{".next", "build cache", std::nullopt},
                   {"__pycache__", "python cache", std::nullopt},
                   {"build", "build output", std::nullopt},
                   {"coverage", "test coverage", std::nullopt},
                   {"dist", "build output", std::nullopt},
                   {"node_modules", "dependencies", "pnpm install --frozen-lockfile"}});
  EXPECT_EQ(p.package_manager, "pnpm");
  EXPECT_EQ(p.kind, std::vector<std::string>{"node"});
  EXPECT_EQ(p.name, "web");
  EXPECT_EQ(p.id, util::id_for(repo_dir));
  EXPECT_EQ(p.state, State::Alive);
  EXPECT_TRUE(p.flags.git);
  EXPECT_FALSE(p.flags.dirty);
  EXPECT_EQ(p.commit_count, 1u);
  EXPECT_EQ(p.last_subject, "Initial commit");
  EXPECT_EQ(p.last_commit_at, time::from_unix(when));
  EXPECT_EQ(p.born_at, time::from_unix(when));
  EXPECT_EQ(p.last_activity_at, time::from_unix(when));
  EXPECT_FALSE(p.weekly.empty());

  // Without git only the folders that need no ignore answer remain.
  const auto without = scan_roots(world.env(), {world.home() / "plain"});
  ASSERT_EQ(without.projects.size(), 1u);
  expect_findings(without.projects[0], plain_dir, when,
                  {{".next", "build cache", std::nullopt},
                   {"__pycache__", "python cache", std::nullopt},
                   {"node_modules", "dependencies", "pnpm install --frozen-lockfile"}});
  EXPECT_FALSE(without.projects[0].flags.git);
  EXPECT_TRUE(without.projects[0].weekly.empty());
  EXPECT_FALSE(without.projects[0].last_commit_at);
}

// A git project whose newest commit and files are `days` old; with `first_days`, the first of
// several commits is that old instead.
void aged_repo(const fs::path& dir, std::int64_t now, std::int64_t days,
               const std::vector<std::string>& subjects = {"Initial commit"},
               std::optional<std::int64_t> first_days = std::nullopt) {
  GitRepo repo(dir);
  write_file(dir / "package.json", "{}");
  const auto n = static_cast<std::int64_t>(subjects.size());
  for (std::int64_t i = 0; i < n; ++i) {
    const std::int64_t when = (i == 0 && first_days) ? now - *first_days * kDay : now - days * kDay - (n - 1 - i);
    repo.commit(subjects[static_cast<std::size_t>(i)], when, {{"f" + std::to_string(i) + ".txt", "x"}});
  }
  set_tree_mtime(dir, now - days * kDay);
}

TEST(Scan, StatesTombstonesTwinsAndTheSavedReport) {
  World world;
  const fs::path code = world.home() / "code";
  const std::int64_t now = now_seconds();

  aged_repo(code / "fresh", now, 14);
  aged_repo(code / "resting", now, 16);
  aged_repo(code / "gone", now, 47, {"Initial commit", "Add login page"}, 60);
  // Committed 50 days ago, but a file changed 14 days ago.
  aged_repo(code / "revived", now, 50);
  set_mtime(code / "revived" / "f0.txt", now - 14 * kDay);
  // Without git the files alone tell.
  write_file(code / "papers" / "requirements.txt", "numpy\n");
  set_tree_mtime(code / "papers", now - 16 * kDay);

  // A clone shares its root commit; the clone has a remote, so it is the one to keep.
  aged_repo(code / "shop", now, 5);
  run_command({"/usr/bin/git", "clone", "-q", (code / "shop").string(), (code / "shop-copy").string()}, code,
              git_env());
  set_tree_mtime(code / "shop-copy", now - 5 * kDay);
  // Same name key, no git: grouped by name; the newer one is kept.
  write_file(code / "notes" / "requirements.txt", "x\n");
  set_tree_mtime(code / "notes", now - 20 * kDay);
  write_file(code / "Notes (2)" / "requirements.txt", "x\n");
  set_tree_mtime(code / "Notes (2)", now - 10 * kDay);

  std::mutex m;
  std::vector<std::uint64_t> done;
  std::set<std::string> names;
  Options o;
  o.env = world.env();
  o.roots = {code};
  o.processes = true;
  o.progress = [&](std::uint64_t d, std::uint64_t total, std::string_view name, std::uint64_t) {
    std::lock_guard lock(m);
    EXPECT_EQ(total, 9u);
    done.push_back(d);
    names.emplace(name);
  };
  const auto r = scan(o);

  std::ranges::sort(done);
  EXPECT_EQ(done, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(names.size(), 9u);
  ASSERT_EQ(r.projects.size(), 9u);

  const struct {
    const char* name;
    State state;
  } states[] = {{"fresh", State::Alive},     {"resting", State::Dormant}, {"gone", State::Dead},
                {"revived", State::Alive},   {"papers", State::Dormant},  {"shop", State::Alive},
                {"shop-copy", State::Alive}, {"notes", State::Dormant},   {"Notes (2)", State::Alive}};
  for (const auto& s : states) EXPECT_EQ(named(r, s.name).state, s.state) << s.name;
  EXPECT_EQ(named(r, "revived").last_activity_at, time::from_unix(now - 14 * kDay));
  EXPECT_EQ(named(r, "revived").last_commit_at, time::from_unix(now - 50 * kDay));
  EXPECT_EQ(named(r, "papers").kind, std::vector<std::string>{"python"});

  // Only the dead project has a tombstone.
  for (const auto& p : r.projects) EXPECT_EQ(p.tombstone.has_value(), p.name == "gone") << p.name;
  const auto& gone = named(r, "gone");
  ASSERT_TRUE(gone.tombstone);
  EXPECT_EQ(gone.tombstone->cause, "Killed by auth");
  EXPECT_EQ(gone.tombstone->lifespan_days, 13);
  const auto weekday = [](std::int64_t t) {
    return std::string(time::weekday_name(
        std::chrono::weekday(std::chrono::floor<std::chrono::days>(time::from_unix(t))).c_encoding()));
  };
  const std::string first =
      "Born " + weekday(now - 60 * kDay) + ". Died " + weekday(now - 47 * kDay) + ". Killed by auth.";
  EXPECT_EQ(gone.tombstone->epitaph, util::fnv1a(gone.path) % 2 == 0
                                         ? first
                                         : std::string("Couldn't get past the login screen. Neither could we."));

  ASSERT_EQ(r.twin_groups.size(), 2u);
  for (const auto& g : r.twin_groups) {
    ASSERT_EQ(g.project_ids.size(), 2u);
    if (g.signal == "root_commit") {
      EXPECT_EQ(g.keeper_id, named(r, "shop-copy").id);
      EXPECT_EQ(std::set<std::string>(g.project_ids.begin(), g.project_ids.end()),
                (std::set<std::string>{named(r, "shop").id, named(r, "shop-copy").id}));
    } else {
      EXPECT_EQ(g.signal, "name");
      EXPECT_EQ(g.keeper_id, named(r, "Notes (2)").id);
    }
    EXPECT_EQ(g.id, "twins-" + g.keeper_id);
    for (const auto& id : g.project_ids) {
      for (const auto& p : r.projects) {
        if (p.id == id) {
          EXPECT_EQ(p.twin_group_id, g.id);
        }
      }
    }
  }
  EXPECT_FALSE(named(r, "fresh").twin_group_id);

  EXPECT_EQ(r.summary.projects, 9u);
  EXPECT_EQ(r.summary.alive, 5u);
  EXPECT_EQ(r.summary.dormant, 3u);
  EXPECT_EQ(r.summary.dead, 1u);
  EXPECT_EQ(r.summary.twin_groups, 2u);
  // One dead of nine (4.44) and two twin groups (3): 7, and whatever leftovers the machine runs
  // (the score counts them; other programs' are read once, from the report).
  const double zombies = std::min(static_cast<double>(r.summary.zombie_processes) / 5.0, 1.0) * 15.0;
  EXPECT_EQ(r.summary.hoarder.score, static_cast<std::uint32_t>(std::lround(zombies + 3.0 + 40.0 / 9.0)));
  // Nothing runs inside these projects (servers of other tests may be listed, with no project).
  for (const auto& p : r.processes) EXPECT_EQ(p.project_id, std::nullopt) << p.command;
  for (const auto& p : r.projects) EXPECT_FALSE(p.flags.running);
  EXPECT_EQ(r.roots, std::vector<std::string>{code.string()});
  EXPECT_EQ(r.version, 1u);

  // Report order: most reclaimable bytes first (all 0 here), then by path.
  for (std::size_t i = 1; i < r.projects.size(); ++i) EXPECT_LT(r.projects[i - 1].path, r.projects[i].path);

  // The saved report reads back and writes out byte for byte.
  state::save_cache(world.env(), r);
  const std::string saved = read_file(world.state() / "last-scan.json");
  EXPECT_EQ(saved, model::report_text(r));
  const auto back = state::read_cache(world.env());
  ASSERT_TRUE(back);
  EXPECT_EQ(model::report_text(*back), saved);
  EXPECT_EQ(*back, r);
}

// What the scan job keeps of a sleeping project's regenerable folder answers the next scan
// while nothing beneath it changed; an awake project's folders are always measured.
TEST(Scan, KeptSizesAnswerOnlyUnchangedFoldersOfSleepingProjects) {
  World world;
  const fs::path code = world.home() / "code";
  const std::int64_t now = now_seconds();
  for (const auto& [name, days] : {std::pair{"awake", 2}, std::pair{"asleep", 60}}) {
    const fs::path dir = code / name;
    GitRepo repo(dir);
    write_file(dir / "package.json", "{}");
    write_file(dir / ".gitignore", "node_modules/\n");
    repo.commit("Initial commit", now - days * kDay);
    write_file(dir / "node_modules/a/index.js", "1\n");
    set_tree_mtime(dir, now - days * kDay);
  }
  Job job;
  job.roots = std::vector<fs::path>{code};
  job.processes = false;
  const auto first = run_job(world.env(), job, {});
  ASSERT_TRUE(first);
  ASSERT_EQ(first->projects.size(), 2u);
  const std::string asleep = (code / "asleep/node_modules").string();
  auto kept = read_sizes(world.env());
  ASSERT_EQ(kept.size(), 1u);
  ASSERT_TRUE(kept.contains(asleep));
  EXPECT_EQ(kept.at(asleep).bytes, named(*first, "asleep").findings.at(0).bytes);

  // A size only the kept record can give shows that the folder wasn't walked.
  kept.at(asleep).bytes = 123456789;
  save_sizes(world.env(), kept);
  const auto again = run_job(world.env(), job, {});
  ASSERT_TRUE(again);
  EXPECT_EQ(named(*again, "asleep").findings.at(0).bytes, 123456789u);
  EXPECT_EQ(named(*again, "awake").findings.at(0).bytes, named(*first, "awake").findings.at(0).bytes);
  // Without what the last scan kept, the folder is measured.
  fs::remove(world.state() / kSizesFile);
  const auto fresh = run_job(world.env(), job, {});
  ASSERT_TRUE(fresh);
  EXPECT_EQ(named(*fresh, "asleep").findings.at(0).bytes, named(*first, "asleep").findings.at(0).bytes);
}

// A dead project's real virtual environment and node_modules: whatever is installed, written
// or removed deep inside them, the next scan's size is what the folder holds now, though the
// folder's own time never moved.
TEST(Scan, SizesFollowChangesDeepInsideASleepingProjectsFolders) {
  World world;
  const fs::path code = world.home() / "code";
  const fs::path shop = code / "shop";
  const std::int64_t old = now_seconds() - 400 * kDay;
  GitRepo repo(shop);
  write_file(shop / "package.json", "{}");
  write_file(shop / "requirements.txt", "");
  write_file(shop / ".gitignore", "node_modules/\n.venv/\n");
  repo.commit("Initial commit", old);
  write_file(shop / "node_modules/pkg/index.js", "module.exports = 1\n");
  sh("python3 -m venv .venv", shop);
  set_tree_mtime(shop, old);
  fs::path site;
  for (const auto& e : fs::directory_iterator(shop / ".venv/lib")) site = e.path() / "site-packages";
  ASSERT_TRUE(fs::is_directory(site / "pip/_vendor")) << site;

  Job job;
  job.roots = std::vector<fs::path>{code};
  job.processes = false;
  // Each scan's sizes against a fresh measure of the folders.
  const auto check = [&](const char* when) {
    SCOPED_TRACE(when);
    const auto r = run_job(world.env(), job, {});
    ASSERT_TRUE(r);
    const auto& p = named(*r, "shop");
    ASSERT_NE(p.state, State::Alive);
    ASSERT_EQ(p.findings.size(), 2u);
    for (const auto& f : p.findings) {
      EXPECT_EQ(f.bytes, size::Sizer().size_path(*f.path)) << *f.path;
    }
  };
  check("the first scan");
  check("nothing changed");
  const struct {
    const char* what;
    fs::path folder;  // whose own time is put back
    std::function<void()> change;
  } cases[] = {
      {"a file added inside node_modules/pkg/", shop / "node_modules",
       [&] { allocate_file(shop / "node_modules/pkg/big.bin", 1 << 20); }},
      {"a file added deep in site-packages", shop / ".venv",
       [&] { allocate_file(site / "pip/_vendor/big.bin", 1 << 20); }},
      {"a package installed into site-packages", shop / ".venv",
       [&] {
         allocate_file(site / "wheel/data.bin", 2 << 20);
         write_file(site / "wheel/__init__.py", "");
         write_file(site / "wheel-1.0.dist-info/METADATA", "Name: wheel\n");
       }},
      {"a file removed deep in site-packages", shop / ".venv", [&] { fs::remove(site / "pip/_vendor/big.bin"); }},
  };
  for (const auto& c : cases) {
    struct stat st{};
    ASSERT_EQ(::lstat(c.folder.c_str(), &st), 0);
    const std::int64_t top = st.st_mtim.tv_sec;
    c.change();
    set_mtime(c.folder, top);
    check(c.what);
  }
}

TEST(Scan, Worktrees) {
  World world;
  const fs::path dir = world.home() / "code" / "app";
  const std::int64_t now = now_seconds();
  GitRepo repo(dir);
  write_file(dir / ".gitignore", ".claude/\n");
  repo.commit("Initial commit", now - kDay, {{"a.txt", "a"}});
  repo.git({"worktree", "add", "-q", "-b", "feat", ".claude/worktrees/feat"});
  write_file(dir / ".claude/worktrees/feat/extra.bin", std::string(10000, 'x'));
  const fs::path outside = world.home() / "elsewhere" / "detached";
  repo.git({"worktree", "add", "-q", "--detach", outside.string()});
  const fs::path gone = world.home() / "elsewhere" / "gone";
  repo.git({"worktree", "add", "-q", "-b", "old", gone.string()});
  fs::remove_all(gone);
  // A worktree that discovery finds on its own is a project, not a finding.
  const fs::path sibling = world.home() / "code" / "app-wt";
  repo.git({"worktree", "add", "-q", "-b", "side", sibling.string()});

  const auto r = scan_roots(world.env(), {world.home() / "code"});
  ASSERT_EQ(r.projects.size(), 2u);
  const auto& app = named(r, "app");
  EXPECT_TRUE(named(r, "app-wt").flags.linked_worktree);
  EXPECT_TRUE(named(r, "app-wt").findings.empty());

  ASSERT_EQ(app.findings.size(), 3u);
  std::map<std::string, model::Finding> by_label;
  for (const auto& f : app.findings) {
    EXPECT_EQ(f.detector, "worktree");
    EXPECT_EQ(f.clean_command, "git worktree remove " + f.path.value());
    by_label[f.label] = f;
  }
  ASSERT_TRUE(by_label.contains("AI worktree feat"));
  const auto& feat = by_label["AI worktree feat"];
  EXPECT_EQ(feat.note, "unfinished work, kept");  // the new file is not committed
  EXPECT_EQ(feat.tier, Tier::Precious);
  EXPECT_EQ(feat.branch, "feat");
  EXPECT_GE(feat.bytes, 10000u);

  ASSERT_TRUE(by_label.contains("git worktree (detached)"));
  EXPECT_EQ(by_label["git worktree (detached)"].tier, Tier::Precious);
  EXPECT_EQ(by_label["git worktree (detached)"].note, "not merged yet, kept");
  EXPECT_GT(by_label["git worktree (detached)"].bytes, 0u);
  EXPECT_FALSE(by_label["git worktree (detached)"].branch);

  ASSERT_TRUE(by_label.contains("git worktree old"));
  const auto& g = by_label["git worktree old"];
  EXPECT_EQ(g.note, "folder is gone, git still lists it");
  EXPECT_EQ(g.tier, Tier::Regenerable);
  EXPECT_EQ(g.bytes, 0u);
  EXPECT_EQ(app.reclaimable_bytes, 0u);
}

// A project reached through a link to its folder is born when the folder was made, not the link.
TEST(Scan, BirthOfAProjectReachedThroughALink) {
  TempDir t;
  const fs::path folder = t / "app";
  write_file(folder / "requirements.txt", "x\n");
  fs::create_directory_symlink(folder, t / "link");
  // A reader that follows links as the real one does, with the folder made long before
  // anything else.
  Env env = testing::plain_env();
  env.birth_time_reader = [folder](const fs::path& p) -> std::optional<std::int64_t> {
    std::error_code ec;
    return fs::canonical(p, ec) == fs::canonical(folder, ec) ? 1'600'000'000 : 1'700'000'000;
  };
  const size::Sizer sizer;
  const auto s = scan_project(env, t / "link", sizer, {t / "link"});
  ASSERT_TRUE(s.project.born_at);
  EXPECT_EQ(time::unix_seconds(*s.project.born_at), 1'600'000'000);
  // The real reader gives the folder's time through the link as well.
  if (const auto made = platform::birth_time_seconds(folder.c_str())) {
    EXPECT_EQ(Env{}.birth_time(t / "link"), made);
  }
}

TEST(Scan, NoRoots) {
  World world;
  const auto r = scan_roots(world.env(), {});
  EXPECT_TRUE(r.projects.empty());
  EXPECT_TRUE(r.twin_groups.empty());
  EXPECT_TRUE(r.roots.empty());
  const model::Summary empty{.hoarder = {0, "Minimalist (suspicious)"}};
  EXPECT_EQ(r.summary, empty);
  const auto disk = util::disk_usage("/");
  ASSERT_TRUE(disk);
  EXPECT_EQ(r.machine.disk_total_bytes, disk->first);
  EXPECT_GT(r.machine.disk_free_bytes, 0u);
  EXPECT_LE(r.scanned_at, time::now());
}

TEST(Scan, DpcoreOpSavesAndPrintsTheReport) {
  World world;
  const fs::path dir = world.home() / "code" / "tool";
  write_file(dir / "Cargo.toml", "[package]\nname = \"tool\"\n");
  write_file(dir / "target/debug/tool", "bin");
  // The settings turn cache measuring off; the excluded folder is left out.
  write_file(world.state() / "settings.json",
             R"({"measure_caches":false,"excluded":[")" + (world.home() / "code" / "hidden").string() + R"("]})");
  write_file(world.home() / "code" / "hidden" / "go.mod", "module x\n");
  allocate_file(world.home() / ".npm/_cacache/big", 60'000'000);

  const auto r = run_command({DUSTPAIL_DPCORE, "scan", "--processes", (world.home() / "code").string()}, std::nullopt,
                             world.child_env());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, read_file(world.state() / "last-scan.json") + "\n");
  const auto report = model::report_from_text(r.out);
  ASSERT_TRUE(report) << report.error();
  ASSERT_EQ(report->projects.size(), 1u);
  EXPECT_EQ(report->projects[0].kind, std::vector<std::string>{"rust"});
  ASSERT_EQ(report->projects[0].findings.size(), 1u);
  EXPECT_EQ(report->projects[0].findings[0].restore_command, "cargo build");
  EXPECT_TRUE(report->global_findings.empty());

  EXPECT_EQ(run_command({DUSTPAIL_DPCORE, "scan", "--everything"}, std::nullopt, world.child_env()).exit_code, 1);
}

// While settings.json can't be read (a hand edit cut short), the Never-clean folders of the last
// settings written stay out of the scan, and the report says that defaults stood in.
TEST(Scan, SettingsThatCantBeReadAreSaidAndTheLastNeverCleanListHolds) {
  World world;
  write_file(world.home() / "code" / "web" / "package.json", "{}\n");
  write_file(world.home() / "code" / "secret" / "go.mod", "module x\n");
  state::Settings settings;
  settings.excluded = {(world.home() / "code" / "secret").string()};
  ASSERT_TRUE(state::save_settings(world.env(), settings));
  const fs::path file = world.state() / "settings.json";
  write_file(file, "{\n  \"excluded\": [", 0600);

  const auto r = run_command({DUSTPAIL_DPCORE, "scan", (world.home() / "code").string()}, std::nullopt,
                             world.child_env());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto report = model::report_from_text(r.out);
  ASSERT_TRUE(report) << report.error();
  std::vector<std::string> names;
  for (const auto& p : report->projects) names.push_back(p.name);
  EXPECT_EQ(names, std::vector<std::string>{"web"});
  EXPECT_EQ(report->notices, std::vector<std::string>{
                                 "DustPail couldn't read your settings, " + file.string() +
                                 ", so defaults stand in for what it couldn't read; the folders it skips are those "
                                 "of your last change. Fix that file or move it aside."});
}

}  // namespace
}  // namespace dustpail::scan

namespace dustpail::scan {
namespace {

using namespace dustpail::testing;

std::uint64_t allocated(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_blocks) * 512 : 0;
}

// Files hard-linked between projects (in their sources and their node_modules) count toward
// the project whose path sorts first, in every scan, however the parallel walks interleave.
TEST(Scan, SharedHardLinksGoToThePathThatSortsFirstInEveryScan) {
  World world;
  const fs::path code = world.home() / "code";
  const std::vector<std::string> names = {"a", "b", "c", "d", "e", "f"};
  for (const auto& n : names) write_file(code / n / "package.json", "{}");
  // Store files, each linked into some projects: file i into every project from i % 4 on.
  std::map<std::string, std::uint64_t> foreign;  // project -> bytes of links it doesn't own
  for (int i = 0; i < 40; ++i) {
    const fs::path stored = world.home() / "store" / ("f" + std::to_string(i));
    write_file(stored, std::string(4096 * (1 + i % 3), 'x'));
    const std::uint64_t bytes = allocated(stored);
    for (std::size_t k = static_cast<std::size_t>(i % 4); k < names.size(); ++k) {
      const fs::path at = code / names[k] / (i % 2 ? "src" : "node_modules/pkg") / ("f" + std::to_string(i));
      fs::create_directories(at.parent_path());
      fs::create_hard_link(stored, at);
      if (k != static_cast<std::size_t>(i % 4)) foreign[names[k]] += bytes;
    }
  }

  std::optional<model::ScanReport> first;
  for (int run = 0; run < 6; ++run) {
    const auto r = scan_roots(world.env(), {code});
    ASSERT_EQ(r.projects.size(), names.size());
    if (!first) {
      first = r;
      for (const auto& n : names) {
        const auto& p = named(r, n);
        EXPECT_EQ(p.total_bytes + foreign[n], size::Sizer().size_path(code / n)) << n;
      }
      continue;
    }
    for (const auto& n : names) {
      EXPECT_EQ(named(r, n).total_bytes, named(*first, n).total_bytes) << n << " run " << run;
      EXPECT_EQ(named(r, n).findings, named(*first, n).findings) << n << " run " << run;
    }
  }
}

// A re-scan that reuses the git facts of unchanged repositories reports exactly what a cold
// scan of the same tree reports, whichever way a repository changed.
TEST(Scan, ReScanReusingGitFactsEqualsAColdScan) {
  World world;
  const fs::path code = world.home() / "code";
  const std::int64_t now = now_seconds();
  const std::vector<std::string> names = {"same", "commit", "branch", "edit", "untracked", "config"};
  std::map<std::string, GitRepo> repos;
  for (const auto& n : names) {
    auto& repo = repos.emplace(n, GitRepo(code / n)).first->second;
    repo.commit("one", now - 3 * kDay, {{".gitignore", "node_modules/\n"}, {"a.txt", "a\n"}, {"package.json", "{}"}});
    repo.commit("two", now - 2 * kDay, {{"b.txt", "b\n"}});
    write_file(code / n / "node_modules" / "x" / "i.js", "1");
  }

  // Its clock stands an hour ahead; the file system's clock is let pass before each scan whose
  // facts are to be kept, so every change made here counts as settled (facts resting on files
  // changed just before are not kept).
  Env kept = at_time(world.env(), now + 3600);
  kept.git_cache = std::make_shared<git::Cache>();
  wait_for_file_clock(world.home());
  const auto before = scan_roots(kept, {code});

  repos.at("commit").commit("three", now - kDay, {{"c.txt", "c\n"}});
  repos.at("branch").git({"checkout", "-q", "-b", "older", "HEAD~1"});
  write_file(code / "edit" / "a.txt", "A\n");  // same length
  write_file(code / "untracked" / "new.txt", "n\n");
  repos.at("config").git({"remote", "add", "origin", (world.home() / "nowhere.git").string()});

  const auto cold = [&] { return scan_roots(world.env(), {code}); };
  wait_for_file_clock(world.home());
  const auto again = scan_roots(kept, {code}, &before);
  const auto fresh = cold();
  EXPECT_EQ(again.projects, fresh.projects);
  EXPECT_EQ(again.summary, fresh.summary);
  // Each change shows.
  EXPECT_EQ(named(fresh, "commit").commit_count, 3u);
  EXPECT_EQ(named(fresh, "branch").commit_count, 1u);
  EXPECT_EQ(named(fresh, "edit").flags.dirty_files, 1u);
  EXPECT_EQ(named(fresh, "untracked").flags.dirty_files, 1u);
  EXPECT_TRUE(named(fresh, "config").flags.has_remote);
  EXPECT_EQ(named(before, "same").commit_count, 2u);
  EXPECT_FALSE(named(before, "config").flags.has_remote);

  // Nothing changed since: the facts are reused and the report is the same again.
  const auto started = git::processes_started();
  const auto unchanged = scan_roots(kept, {code}, &again);
  const auto spent = git::processes_started() - started;
  EXPECT_LE(spent, 2 * names.size());
  EXPECT_EQ(unchanged.projects, cold().projects);
}

// Facts resting on a file changed within the file system's time resolution before the scan
// looked are not kept (a second change in the same tick could leave the file looking as it
// did); once the files are older than that, they are. How long ago a change was is judged by
// the file system's own clock: with the process's clock an hour ahead of it (a file server
// whose clock lags), a change made just now is still one made just now.
TEST(Scan, FactsOfFilesChangedJustBeforeTheScanAreGatheredAgain) {
  World world;
  const fs::path code = world.home() / "code";
  const std::int64_t now = now_seconds();
  GitRepo repo(code / "fresh");
  repo.commit("one", now - 3 * kDay, {{"a.txt", "a\n"}});
  const fs::path log = world.home() / "git-runs.log";
  write_git_wrapper(world.home() / "git", log);
  const fs::path changed = code / "fresh" / "b.txt";
  const auto status_changed = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return time::from_unix(st.st_ctim.tv_sec, static_cast<std::uint32_t>(st.st_ctim.tv_nsec));
  };
  // A same-size edit of b.txt, at the file system's time it returns.
  const auto change = [&](const std::string& letter) {
    write_file(changed, letter + "\n");
    return status_changed(changed);
  };
  // Two scans with the process's clock standing at `at`: whether the second reused the first's
  // facts (ran no git in the repository).
  const auto reused = [&](time::Timestamp at) {
    Env env = world.env();
    env.clock = [at] { return at; };
    env.git = world.home() / "git";
    env.git_cache = std::make_shared<git::Cache>();
    scan_roots(env, {code});
    fs::remove(log);
    const auto again = scan_roots(env, {code});
    EXPECT_EQ(named(again, "fresh").flags.dirty_files, 1u);
    return git_runs(log).count((code / "fresh").string()) == 0;
  };
  using std::chrono::seconds;

  EXPECT_FALSE(reused(change("b") + seconds(1))) << "a second after the change";

  const auto at = change("c");
  wait_for_file_clock(world.home(), 3);
  EXPECT_TRUE(reused(at + seconds(3))) << "three seconds after the change";

  // The process's clock an hour ahead: the scans' own stamp in the state folder tells the file
  // system's time. A machine stalled for two seconds between the change and the scan would make
  // the change a settled one; the case is made again then.
  bool kept = false;
  for (int attempt = 0; attempt < 5; ++attempt) {
    const auto t = change(attempt % 2 == 0 ? "d" : "e");
    kept = reused(t + seconds(3600));
    if (status_changed(world.state() / std::string(kClockFileName)) < t + seconds(2)) break;
  }
  EXPECT_FALSE(kept) << "the process's clock an hour ahead of the file system's";
}

// `body` run in a child process of mount namespaces of its own, with a file system in memory
// (tmpfs) mounted at each of the folders (made first), read-only where `read_only` says so:
// its exit code, or nothing where such mounts aren't allowed.
std::optional<int> on_file_systems_of_their_own(const std::vector<std::pair<fs::path, bool>>& folders,
                                                const std::function<int()>& body) {
  for (const auto& [dir, read_only] : folders) fs::create_directories(dir);
  return in_own_mounts([&]() -> int {
    for (const auto& [dir, read_only] : folders) {
      if (::mount("none", dir.c_str(), "tmpfs", read_only ? MS_RDONLY : 0, nullptr) != 0) return 77;
    }
    return body();
  });
}

// The checks of a test's child process (one in mount namespaces of its own): each failed one
// is said on standard error and counted, the count being the child's exit code.
struct ChildChecks {
  int failures = 0;
  void operator()(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "%s\n", what);
    ++failures;
  }
};

// A project on a file system whose clock is another computer's (a network volume lagging the
// machine's) is judged by that file system's clock, read once in the first folder on it asked
// about; the file made there to read it is gone at once. Folders on the state folder's file
// system, on a local file system of their own, and on a file system where no file can be made
// take the state folder's reading.
TEST(Scan, EachFileSystemIsJudgedByItsOwnClock) {
  World world;
  const fs::path same = world.home() / "code" / "same";
  const fs::path net = world.home() / "net";
  const fs::path locked = world.home() / "locked";
  const fs::path disk = world.home() / "disk";
  fs::create_directories(same);
  const auto answer = on_file_systems_of_their_own({{net, false}, {locked, true}, {disk, false}}, [&]() -> int {
    for (const char* name : {"a", "b", "c"}) fs::create_directories(net / name);
    fs::create_directories(disk / "d");
    ChildChecks check;
    check(stamp_in(net / "a").has_value(), "no time read on a file system that takes files");
    check(fs::is_empty(net / "a"), "the file made to read the time was left behind");
    check(!stamp_in(locked).has_value(), "a time read on a read-only file system");

    // The process's clock an hour ahead of the state folder's file system; the network file
    // system's clock stands far behind both.
    Env env = world.env();
    const time::Timestamp ahead = time::now() + std::chrono::hours(1);
    env.clock = [ahead] { return ahead; };
    const time::Timestamp lagging = time::from_unix(1'000'000'000);
    std::vector<fs::path> asked;
    const Moments moments(
        env,
        [&](const fs::path& dir) -> std::optional<time::Timestamp> {
          asked.push_back(dir);
          if (dir == locked) return std::nullopt;
          return lagging;
        },
        [&](const fs::path& dir) { return dir != disk / "d"; });
    const time::Timestamp here = moments.at(world.home());
    check(here < ahead, "the state folder's file system wasn't read");
    check(moments.at(same) == here, "a folder beside the state folder wasn't judged by its clock");
    check(moments.at(net / "b") == lagging, "a project on another file system wasn't judged by its clock");
    check(moments.at(net / "c") == lagging, "a second project on it wasn't judged by its clock");
    check(moments.at(locked) == here, "a read-only file system didn't take the state folder's reading");
    check(moments.at(disk / "d") == here, "a local file system of its own didn't take the state folder's reading");
    check(asked == std::vector<fs::path>{net / "b", locked}, "not one reading per network file system");

    // Read for real: a tmpfs is local, so nothing is made there and the state folder's time stands.
    const Moments real(env);
    check(real.at(net / "c") == real.at(world.home()), "a local file system's time wasn't the state folder's");
    check(fs::is_empty(net / "c"), "a file was made on a local file system");
    return check.failures;
  });
  if (!answer) GTEST_SKIP() << "mount namespaces aren't allowed here";
  EXPECT_EQ(*answer, 0);
}

// A local file system shares this computer's clock: a scan writes nothing into a project on
// one of its own (a second disk), so the project's top folder keeps its times and holds
// nothing of ours afterwards.
TEST(Scan, WritesNothingIntoAProjectOnAnotherLocalFileSystem) {
  World world;
  const fs::path disk = world.home() / "disk";
  const auto answer = on_file_systems_of_their_own({{disk, false}}, [&]() -> int {
    const fs::path app = disk / "app";
    GitRepo(app).commit("one", now_seconds() - 100 * kDay, {{"a.txt", "a\n"}});
    write_file(app / ".gitignore", "node_modules/\n");
    write_file(app / "node_modules" / "x" / "index.js", "1\n");
    constexpr std::int64_t kNewYear2024 = 1'704'067'200;
    set_mtime(app, kNewYear2024);
    struct stat before {};
    ::stat(app.c_str(), &before);
    Job job;
    job.roots = std::vector<fs::path>{disk};
    job.processes = false;
    const auto report = run_job(world.env(), job, {});
    ChildChecks check;
    check(report && report->projects.size() == 1, "the scan didn't find the project");
    struct stat after {};
    ::stat(app.c_str(), &after);
    check(after.st_mtim.tv_sec == kNewYear2024 && after.st_mtim.tv_nsec == before.st_mtim.tv_nsec,
          "the folder's modification time changed");
    check(after.st_ctim.tv_sec == before.st_ctim.tv_sec && after.st_ctim.tv_nsec == before.st_ctim.tv_nsec,
          "the folder was changed");
    for (const auto& e : fs::directory_iterator(app)) {
      check(!e.path().filename().string().starts_with(".dustpail"), "something of ours was left in the project");
    }
    return check.failures;
  });
  if (!answer) GTEST_SKIP() << "mount namespaces aren't allowed here";
  EXPECT_EQ(*answer, 0);
}

// Where a stamp is needed (a network file system), the folder's times are put back afterwards
// and what an earlier reading left behind goes: only empty files of ours named as stamps are.
TEST(Scan, AStampLeavesTheFolderAsItWasAndTakesAwayEarlierOnes) {
  TempDir t;
  const fs::path dir = t / "app";
  write_file(dir / ".dustpail-clock-Ab12Cd", "");
  write_file(dir / ".dustpail-clock-notes", "");
  write_file(dir / ".dustpail-clock-Zz99zz", "mine");
  write_file(dir / "a.txt", "a\n");
  constexpr std::int64_t kNewYear2024 = 1'704'067'200;
  set_mtime(dir, kNewYear2024);
  ASSERT_TRUE(stamp_in(dir));
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, kNewYear2024);
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{".dustpail-clock-notes", ".dustpail-clock-Zz99zz", "a.txt"}));
}

// A protected project's folder is never written into, nor any folder while the protected list
// can't be read: it takes its file system's reading once another folder gave one, else the
// state folder's.
TEST(Scan, NothingIsWrittenIntoAProtectedProject) {
  World world;
  const fs::path net = world.home() / "net";
  const auto answer = on_file_systems_of_their_own({{net, false}}, [&]() -> int {
    for (const char* name : {"kept/sub", "open"}) fs::create_directories(net / name);
    ChildChecks check;
    const time::Timestamp lagging = time::from_unix(1'000'000'000);
    std::vector<fs::path> asked;
    const Moments::Stamp stamp = [&](const fs::path& dir) -> std::optional<time::Timestamp> {
      asked.push_back(dir);
      return lagging;
    };
    const Moments::Remote remote = [](const fs::path&) { return true; };

    write_file(world.state() / "protected.json", "[\"" + (net / "kept").string() + "\"]", 0600);
    const Moments moments(world.env(), stamp, remote);
    const time::Timestamp here = moments.at(world.home());
    check(moments.at(net / "kept") == here, "a protected project took a reading of its own");
    check(moments.at(net / "kept" / "sub") == here, "a folder inside a protected project took a reading of its own");
    check(moments.at(net / "open") == lagging, "the other project wasn't judged by its file system's clock");
    check(moments.at(net / "kept") == lagging, "the protected project didn't take its file system's reading");
    check(asked == std::vector<fs::path>{net / "open"}, "a protected folder was written into");

    // A damaged protected list protects everything.
    asked.clear();
    write_file(world.state() / "protected.json", "[\"", 0600);
    const Moments unknown(world.env(), stamp, remote);
    check(unknown.at(net / "open") == unknown.at(world.home()), "a folder took a reading with the list unread");
    check(asked.empty(), "a folder was written into while the protected list couldn't be read");
    return check.failures;
  });
  if (!answer) GTEST_SKIP() << "mount namespaces aren't allowed here";
  EXPECT_EQ(*answer, 0);
}

// A network file system that is slow to answer holds only the folders on it: a reading on
// another file system goes ahead meanwhile.
TEST(Scan, ASlowFileSystemHoldsOnlyTheFoldersOnIt) {
  World world;
  const fs::path slow = world.home() / "slow";
  const fs::path quick = world.home() / "quick";
  const auto answer = on_file_systems_of_their_own({{slow, false}, {quick, false}}, [&]() -> int {
    std::mutex m;
    std::condition_variable cv;
    bool slow_begun = false;
    bool quick_done = false;
    bool waited_out = false;
    const Moments moments(
        world.env(),
        [&](const fs::path& dir) -> std::optional<time::Timestamp> {
          if (dir == slow) {
            // Answers once the other file system's reading is done (a minute at the most).
            std::unique_lock hold(m);
            slow_begun = true;
            cv.notify_all();
            waited_out = !cv.wait_for(hold, std::chrono::seconds(60), [&] { return quick_done; });
          }
          return time::from_unix(1'000'000'000);
        },
        [](const fs::path&) { return true; });
    std::thread slow_reader([&] { moments.at(slow); });
    {
      std::unique_lock hold(m);
      if (!cv.wait_for(hold, std::chrono::seconds(60), [&] { return slow_begun; })) {
        std::fprintf(stderr, "the slow reading never began\n");
      }
    }
    // Asked while the slow reading goes on: it must end without waiting for it.
    moments.at(quick);
    {
      std::scoped_lock hold(m);
      quick_done = true;
    }
    cv.notify_all();
    slow_reader.join();
    if (waited_out) std::fprintf(stderr, "the reading on the quick file system waited for the slow one\n");
    return waited_out || !slow_begun ? 1 : 0;
  });
  if (!answer) GTEST_SKIP() << "mount namespaces aren't allowed here";
  EXPECT_EQ(*answer, 0);
}

// Progress is told as each project is measured, before git is asked about it: with one
// project's git held, the other projects' progress arrives while it waits, and the calls count
// up to the last one, done == total.
TEST(Scan, ProgressComesAsProjectsAreMeasuredNotWhenTheScanEnds) {
  if (pool::concurrency() < 2) GTEST_SKIP() << "one pool thread: the held project would hold every other";
  World world;
  const fs::path code = world.home() / "code";
  const std::int64_t now = now_seconds();
  for (const char* name : {"a", "b", "c", "held"}) {
    GitRepo(code / name).commit("one", now - kDay, {{"a.txt", std::string(name) + "\n"}});
  }
  // Runs in the held repository wait while the hold is there (30 s at most, then the hold is
  // gone for good), then leave a mark.
  const fs::path hold = world.home() / "hold";
  const fs::path resumed = world.home() / "resumed";
  write_file(hold, "");
  write_git_wrapper(world.home() / "git", world.home() / "git-runs.log",
                    "if [ \"$dir\" = '" + (code / "held").string() + "' ]; then\n"
                    "  n=0; while [ -e '" + hold.string() + "' ] && [ $n -lt 600 ]; do sleep 0.05; n=$((n+1)); done\n"
                    "  rm -f '" + hold.string() + "'; touch '" + resumed.string() + "'\n"
                    "fi");
  Env env = world.env();
  env.git = world.home() / "git";

  std::vector<std::uint64_t> dones;
  std::vector<bool> held_then;  // whether the held project's git was still waiting at each call
  Options o;
  o.env = env;
  o.roots = {code};
  o.progress = [&](std::uint64_t done, std::uint64_t total, std::string_view, std::uint64_t) {
    EXPECT_EQ(total, 4u);
    dones.push_back(done);
    held_then.push_back(!fs::exists(resumed));
    fs::remove(hold);
  };
  const auto report = scan(o);
  ASSERT_EQ(report.projects.size(), 4u);
  EXPECT_EQ(dones, (std::vector<std::uint64_t>{1, 2, 3, 4}));
  ASSERT_FALSE(held_then.empty());
  EXPECT_TRUE(held_then.front()) << "the first progress came only after the held git went on";
  EXPECT_TRUE(fs::exists(resumed));
  EXPECT_EQ(named(report, "held").commit_count, 1u);
}

// A clone made with --shared reads its objects from the repository it was cloned from; with
// that moved away git can't read its history. Its last commit (three days old, not pushed)
// is then unknown, not absent: the project is left out of the dead and of "nothing
// unpushed", so no clean offers its packages and the review doesn't queue it, and the scan
// says so. Once the source is back, git answers and the facts return.
TEST(Scan, FactsGitCouldntGiveAreUnknownNotZero) {
  World world;
  const std::int64_t now = now_seconds();
  const Env env = at_time(world.env(), now);
  const fs::path code = world.home() / "code";
  const fs::path drive = world.home() / "drive";
  GitRepo source(drive / "source");
  source.commit("Start", now - 90 * kDay,
                {{"index.js", "x\n"}, {".gitignore", "node_modules/\n"}, {"package.json", R"({"name":"shop"})"}});
  const fs::path clone = code / "shop";
  const auto cloned = run_command({"/usr/bin/git", "clone", "-q", "--shared", source.path().string(), clone.string()},
                                  std::nullopt, git_env());
  ASSERT_EQ(cloned.exit_code, 0) << cloned.err;
  GitRepo::existing(clone).commit("Add the cart", now - 3 * kDay, {{"cart.js", "y\n"}});
  // Packages worth a review (more than 999,999 bytes), and files that all look two months old.
  write_file(clone / "node_modules" / "left-pad" / "index.js", std::string(1'200'000, 'p'));
  for (const char* f : {"index.js", "cart.js", ".gitignore", "package.json", "node_modules/left-pad/index.js",
                        "node_modules/left-pad", "node_modules"}) {
    set_mtime(clone / f, now - 60 * kDay);
  }

  fs::rename(drive / "source", drive / "away");
  const auto away = scan_roots(env, {code});
  const auto& p = named(away, "shop");
  EXPECT_TRUE(p.flags.git_unknown);
  EXPECT_EQ(p.state, State::Alive);
  EXPECT_FALSE(p.tombstone);
  EXPECT_TRUE(p.flags.unpushed);
  EXPECT_EQ(away.summary.dead, 0u);
  EXPECT_EQ(away.notices, std::vector<std::string>{
                              "Git couldn't read shop, so DustPail leaves it alone until git can read it again."});
  ASSERT_EQ(p.findings.size(), 1u);  // the packages are found, and offered by no plan
  EXPECT_TRUE(clean::plan_with(env, away, {}, {}, false, false).items.empty());
  const auto asked = clean::plan_with(env, away, {clone.string()}, {}, false, true);
  EXPECT_TRUE(asked.items.empty());
  ASSERT_EQ(asked.skipped.size(), 1u);
  EXPECT_EQ(asked.skipped[0].reason, "git couldn't read it, so its last work is unknown");
  EXPECT_TRUE(review::queue(away, {}, {}, env.now()).empty());
  // The report carries it, and reads back with it.
  const auto back = model::report_from_text(model::report_text(away));
  ASSERT_TRUE(back) << back.error();
  EXPECT_TRUE(named(*back, "shop").flags.git_unknown);

  fs::rename(drive / "away", drive / "source");
  const auto again = scan_roots(env, {code});
  const auto& q = named(again, "shop");
  EXPECT_FALSE(q.flags.git_unknown);
  EXPECT_EQ(q.state, State::Alive);
  EXPECT_EQ(q.commit_count, 2u);
  EXPECT_EQ(q.last_subject, "Add the cart");
  EXPECT_TRUE(q.flags.unpushed);
  EXPECT_TRUE(again.notices.empty());
}

}  // namespace
}  // namespace dustpail::scan
