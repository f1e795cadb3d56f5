/*
 * Checks the guards that decide whether a folder may be deleted. A guard answers with a Refusal,
 * which is empty for a pass and otherwise holds the reason as text. The tests go from the parts to
 * the whole: names and places, walks through a folder's contents, the list of open files, and then
 * check_project, check_item and check_worktree, which combine them. Most work on real trees with
 * real git repositories and back-dated times, because the guards read the disk. Reasons are
 * compared word for word, so rewording one in the guards means changing it here too.
 */
#include "core/clean/guard.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "core/clean/plan.h"
#include "tests/clean/fixture.h"
#include "tests/support/background.h"
#include "tests/support/support.h"

namespace dustpail::clean {
namespace {

using testing::age_tree;
using testing::kDay;
using testing::node_project;
using testing::TempDir;
using testing::World;
using testing::write_file;
namespace fs = std::filesystem;

// A plan entry for deleting one folder, with kind and method left at their defaults. The paths go
// in as given, without being resolved or looked up, so a test can pass a missing folder or one
// spelled with "..".
Item delete_item(const fs::path& project, const fs::path& folder) {
  Item i;
  i.project_id = "id";
  i.project_name = project.filename().string();
  i.project_path = project.string();
  i.path = folder.string();
  i.label = folder.filename().string();
  i.restore_dir = project.string();
  return i;
}

// ---- Names and places -----------------------------------------------------------------------

TEST(PreciousName, Table) {
  // Case doesn't matter (data.DB, server.PEM), and a name beginning with .env counts whatever
  // follows. For the rest the ending decides, not the word: "keys" and "db.js" pass.
  const std::pair<const char*, bool> cases[] = {
      {".env", true},       {".env.local", true},  {"data.DB", true},   {"server.PEM", true}, {"x.sqlite", true},
      {"x.sqlite3", true},  {"a.duckdb", true},    {"id.key", true},    {"c.p12", true},      {"k.p8", true},
      {"env", false},       {"README.md", false},  {"db.js", false},    {"keys", false},      {".ENVRC", true},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(precious_name(name), want) << name;
}

TEST(ForbiddenRoot, SystemHomeAndLinuxFolders) {
  World w;
  const fs::path h = w.home();
  // Neighbouring rows show where a rule ends. /Volumes, /mnt and /home are refused themselves but
  // not a folder below them, and the same goes for Documents in the home folder. Library and
  // hidden folders in the home are refused with everything under them, and .Trash and
  // Library/CloudStorage wherever they occur. The test creates none of the folders below the home,
  // so the path alone decides.
  const std::pair<fs::path, bool> cases[] = {
      {"/", true},
      {"/usr/local/src/app", true},
      {"/opt/app", true},
      {"/Volumes", true},
      {"/Volumes/Disk/app", false},
      {"/private/var/db/x", true},
      {"/proc/1", true},
      {"/sys", true},
      {"/run/user/1000/app", true},
      {"/lib64/x", true},
      {"/libexec/x", true},
      {"/var/lib/app", true},
      {"/var/www/app", false},
      {"/mnt", true},
      {"/mnt/disk/app", false},
      {"/media", true},
      {"/home", true},
      {"/home/other/app", false},
      {"/root/app", true},
      {"/srv/Library/CloudStorage/x", true},
      {"/data/.Trash/x", true},
      {h, true},
      {h / "Documents", true},
      {h / "Documents" / "app", false},
      {h / "Downloads", true},
      {h / "Library", true},
      {h / "Library" / "app", true},
      {h / ".config" / "app", true},
      {h / ".cache" / "x" / "build", true},
      {h / ".local" / "share" / "Trash" / "files" / "x", true},
      {h / "code" / "app", false},
      {h / "code" / "app" / "node_modules", false},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(forbidden_root(w.env(), path), want) << path;

  // Without HOME the system folders still count; "/root" counts unless it is the home folder.
  w.env().home.reset();
  EXPECT_TRUE(forbidden_root(w.env(), "/usr/src"));
  // The Documents rule hangs on knowing the home folder; without one, the same path is an ordinary
  // folder.
  EXPECT_FALSE(forbidden_root(w.env(), h / "Documents"));
  w.env().home = fs::path("/root");
  // The table refuses /root/app, but here /root is the home, so the home rules apply instead: code
  // passes and .cache doesn't.
  EXPECT_FALSE(forbidden_root(w.env(), "/root/code/app"));
  EXPECT_TRUE(forbidden_root(w.env(), "/root/.cache/app"));
}

TEST(SyncedFolder, MarkersAndNames) {
  TempDir t;
  // "Dropbox (Work)" shows that text may follow the Dropbox name, while "Sync" has to match in
  // full, or "Syncthing" would be refused as well.
  const std::pair<fs::path, bool> cases[] = {
      {t / "Dropbox (Work)" / "app", true},
      {t / "Sync" / "app", true},
      {t / "Syncthing" / "app", false},
      {t / "stf" / "inner" / "app", true},  // .stfolder two levels up
      {t / "plain" / "app", false},
  };
  // The marker lies in stf while the guard is asked about stf/inner/app, so it has to look through
  // the parents and not only in the folder itself.
  write_file(t / "stf" / ".stfolder", "");
  for (const auto& [path, want] : cases) {
    fs::create_directories(path);
    EXPECT_EQ(synced_folder(path), want) << path;
  }
}

// ---- Content and ownership walks ----------------------------------------------------------

TEST(ContentGuard, NestedRepoAndPreciousFiles) {
  TempDir t;
  write_file(t / "build" / "a" / "b" / ".git" / "HEAD", "ref");
  // A nested repository is named by its path from the guarded folder, a precious file below only
  // by its own name.
  EXPECT_EQ(content_guard(t / "build"), "it contains another git repo (a/b/.git)");
  write_file(t / "dist" / "cache" / "state.sqlite", "x");
  EXPECT_EQ(content_guard(t / "dist"), "it holds state.sqlite, which may be yours");
  write_file(t / "node_modules" / "pkg" / ".env", "A=1");
  // Packages ship files with such names themselves, so in node_modules they don't count.
  EXPECT_EQ(content_guard(t / "node_modules"), std::nullopt);
  // What can't be read is refused, not passed: a missing folder gets the same answer as a closed
  // one.
  EXPECT_EQ(content_guard(t / "missing"), "can't read everything inside it");
  // Root can read a folder whatever its mode, so this case would fail for it.
  if (!testing::is_root()) {
    fs::create_directories(t / "out" / "closed");
    ::chmod((t / "out" / "closed").c_str(), 0);
    EXPECT_EQ(content_guard(t / "out"), "can't read everything inside it");
  }
}

// The files inside installed packages and cargo's own trees come with the tool (pip brings
// certifi's cacert.pem, openssl-sys's build script writes test certificates); a key, a database
// or an .env anywhere else in the folder (in the folder itself, loose in site-packages, beside
// a build's executable) stays the person's. A repository is refused anywhere.
TEST(ContentGuard, FilesInsideInstalledPackagesComeWithTheTool) {
  struct Case {
    const char* file;  // below the temporary folder; its first name is the folder guarded
    const char* reason;  // nullptr: the folder passes
  };
  // Many rows differ from another by a single level. app.sqlite loose in site-packages is refused,
  // but inside app-1.0.dist-info it passes; a .pem in a crate's build/…/out passes, but one beside
  // out is refused. lib64, pypy and a target platform folder above release are accepted variants
  // of the same layouts. When changing a pattern, keep both sides of its pair.
  const Case cases[] = {
      {".venv/lib/python3.11/site-packages/pip/_vendor/certifi/cacert.pem", nullptr},
      {"venv/lib/python3.13/site-packages/app.sqlite", "it holds app.sqlite, which may be yours"},
      {"venv/lib/python3.13/site-packages/app-1.0.dist-info/app.sqlite", nullptr},
      {"env/lib/pypy3.10/site-packages/trust/ca.key", nullptr},
      {".venv/lib64/python3.12/site-packages/tls/server.pem", nullptr},
      {".venv/lib/python3.11/deploy.key", "it holds deploy.key, which may be yours"},
      {".venv/lib/python3.11/keys/deploy.key", "it holds deploy.key, which may be yours"},
      {".venv/server.pem", "it holds server.pem, which may be yours"},
      {".venv/.env", "it holds .env, which may be yours"},
      {".venv/lib/secret.key", "it holds secret.key, which may be yours"},
      {".venv/share/notes.db", "it holds notes.db, which may be yours"},
      {".venv/lib/python3.11/site-packages/pkg/.git/HEAD", "it contains another git repo (lib/python3.11/site-packages/pkg/.git)"},
      {".venv/src/editable/.git/HEAD", "it contains another git repo (src/editable/.git)"},
      {"target/debug/build/openssl-sys-1a2b/out/test.pem", nullptr},
      {"target/x86_64-unknown-linux-gnu/release/build/ring-9f/out/ca.pem", nullptr},
      {"target/debug/deps/fixtures.sqlite", nullptr},
      {"target/release/.fingerprint/app-3c/k.key", nullptr},
      {"target/debug/incremental/app-1x/s-2/w.db", nullptr},
      {"target/debug/app.db", "it holds app.db, which may be yours"},
      {"target/release/keys/deploy.pem", "it holds deploy.pem, which may be yours"},
      {"target/debug/build/openssl-sys-1a2b/keep.pem", "it holds keep.pem, which may be yours"},
      {"target/id.key", "it holds id.key, which may be yours"},
      {"Pods/OpenSSL/cert.pem", nullptr},
      {"Pods/.env.local", "it holds .env.local, which may be yours"},
      {"node_modules/.env", nullptr},
      {"dist/vendor/pkg/server.pem", "it holds server.pem, which may be yours"},
      {".next/cache/site.db", "it holds site.db, which may be yours"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // A new folder for each row: many rows share .venv or target, and a file left from an earlier
    // one would answer for the next.
    TempDir t;
    const fs::path file = t / c.file;
    write_file(file, "x");
    // The folder to guard is the first part of the path: ".venv/lib/secret.key" gives ".venv", and
    // the walk has to find the rest.
    const std::string folder(std::string_view(c.file).substr(0, std::string_view(c.file).find('/')));
    EXPECT_EQ(content_guard(t / folder), c.reason ? std::optional<std::string>(c.reason) : std::nullopt);
  }
  // tool_made takes the folder's name and a path below it. It is true only for something inside a
  // tool's tree, so the "debug/deps" folder itself is not, and a dist folder has no such tree at
  // all.
  EXPECT_FALSE(tool_made(".venv", "pyvenv.cfg"));
  EXPECT_FALSE(tool_made(".venv", "lib/python3.11"));
  EXPECT_FALSE(tool_made(".venv", "lib/python3.11/x.pem"));
  EXPECT_TRUE(tool_made(".venv", "lib/python3.11/site-packages/certifi/cacert.pem"));
  EXPECT_FALSE(tool_made("target", "debug/deps"));
  EXPECT_FALSE(tool_made("dist", "a/b/c.pem"));
}

TEST(ContentGuard, AFileSystemMountedInsideRefusesTheFolder) {
  struct Case {
    const char* name;
    const char* where;  // relative to node_modules; "" is node_modules itself
    bool bind;          // a bind mount of a folder outside the project, else a tmpfs
    const char* reason;
  };
  // Deleting through a mount would reach files that belong elsewhere. The last row mounts over
  // node_modules itself, where no inner path can be named, so its reason is worded differently.
  const Case cases[] = {
      {"tmpfs inside", ".cache", false, "another file system is mounted inside it (.cache)"},
      {"bind mount inside", "left-pad/vendor dir", true, "another file system is mounted inside it (left-pad/vendor dir)"},
      {"tmpfs at the folder", "", false, "another file system is mounted there"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    const fs::path shop = node_project(t / "shop", 100);
    const fs::path nm = shop / "node_modules";
    const fs::path outside = t / "outside";
    write_file(outside / "keep.txt", "lives elsewhere");
    // Appending an empty name would leave a slash at the end of the path, so the folder itself is
    // a case of its own.
    const fs::path point = std::string(c.where).empty() ? nm : nm / c.where;
    fs::create_directories(point);
    // The mounts exist only while this function runs. It counts its own failures and returns the
    // number, and the expectation outside turns that into the test's result.
    const auto answer = testing::in_own_mounts([&]() -> int {
      const int mounted = c.bind ? ::mount(outside.c_str(), point.c_str(), nullptr, MS_BIND, nullptr)
                                 : ::mount("none", point.c_str(), "tmpfs", 0, nullptr);
      // Without the mount there is nothing to check. 77 can't be mistaken for a count of failures,
      // which is three at most.
      if (mounted != 0) return 77;
      int failures = 0;
      const auto check = [&](const Refusal& got, const char* guard) {
        if (got != std::optional<std::string>(c.reason)) {
          std::fprintf(stderr, "%s: %s gave \"%s\"\n", c.name, guard, got ? got->c_str() : "a pass");
          ++failures;
        }
      };
      // The same reason has to come from both walks and, unchanged, from check_item, which a
      // planned folder goes through.
      check(content_guard(nm), "content_guard");
      check(removable_guard(nm), "removable_guard");
      Item item;
      item.project_path = shop.string();
      item.path = nm.string();
      item.label = "node_modules";
      check(check_item(testing::plain_env(), item), "check_item");
      return failures;
    });
    if (!answer) GTEST_SKIP() << "mount namespaces aren't allowed here";
    EXPECT_EQ(*answer, 0);
    // The guards only look: the folder behind the bind mount must still hold its file.
    EXPECT_EQ(testing::read_file(outside / "keep.txt"), "lives elsewhere");
  }
}

TEST(RemovableGuard, LockedAndForeignEntries) {
  TempDir t;
  write_file(t / "wt" / "src" / "a.ts", "x");
  EXPECT_EQ(removable_guard(t / "wt"), std::nullopt);
  // The pass above is checked for any user; the rest needs the rights to set the immutable flag
  // and to give a file away.
  if (!testing::is_root()) GTEST_SKIP() << "needs root for chattr and chown";
  write_file(t / "wt" / "src" / "frozen.txt", "x");
  // Not every file system supports the flag. Where chattr fails, this case is passed over and the
  // test goes on.
  if (testing::run_command({"chattr", "+i", (t / "wt" / "src" / "frozen.txt").string()}).exit_code == 0) {
    EXPECT_EQ(removable_guard(t / "wt"), "frozen.txt is locked, a delete would stop halfway");
    // The flag has to go before the next check, which expects a.ts to be the reason, and before
    // the temporary folder can be deleted.
    testing::run_command({"chattr", "-i", (t / "wt" / "src" / "frozen.txt").string()});
  }
  // The test runs as root here, so any other user id makes the file foreign.
  ASSERT_EQ(::chown((t / "wt" / "src" / "a.ts").c_str(), 65534, 65534), 0);
  EXPECT_EQ(removable_guard(t / "wt"), "a.ts belongs to another user");
}

// ---- Open files -----------------------------------------------------------------------------

TEST(OpenFiles, ParsesLsofFields) {
  // lsof prints one field per line, its first letter giving the kind: p for a process, n for a
  // name. p00042 gives 42, p+7 gives 7 and pjunk gives 0. Only names starting with a slash are
  // kept, and that is tested before \x escapes are decoded: "\x2fnot" is dropped although it would
  // decode to "/not", while "/c/d\x20e" becomes "/c/d e". The carriage return at the end is cut.
  const auto list = parse_lsof("p00042\nfcwd\nn/a/b\nnpipe\nn\\x2fnot\nn/c/d\\x20e\r\np+7\nn/x\npjunk\nn/y\n");
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].pid, 42u);
  EXPECT_EQ(list[0].path, "/a/b");
  EXPECT_EQ(list[1].path, "/c/d e");
  EXPECT_EQ(list[2].pid, 7u);
  EXPECT_EQ(list[3].pid, 0u);
  EXPECT_TRUE(parse_lsof("p1\nnpipe\n").empty());
  // A folder is busy when an open path is the folder itself or lies below it. An open parent
  // doesn't count (/a/b for /a/b/c), nor does a path that merely begins with the same text (/c/d e
  // for /c/d).
  EXPECT_EQ(busy("/a", list), 42u);
  EXPECT_EQ(busy("/a/b", list), 42u);
  EXPECT_EQ(busy("/a/b/c", list), std::nullopt);
  EXPECT_EQ(busy("/c/d", list), std::nullopt);
}

TEST(OpenFiles, CacheSharesOneListForTwoSeconds) {
  using namespace std::chrono;
  steady_clock::time_point now{};
  int runs = 0;
  bool failing = false;
  // Both the reader and the clock are passed in, so the test decides when time passes and when
  // reading fails. The run number serves as the pid, which shows later which run a list came from.
  OpenPaths cache(
      [&]() -> Result<OpenPathList> {
        ++runs;
        if (failing) return fail(std::string(kOpenPathsUnknown));
        return OpenPathList{{static_cast<std::uint32_t>(runs), "/p"}};
      },
      [&] { return now; });
  ASSERT_TRUE(cache.get());
  now += milliseconds(1500);
  auto second = cache.get();
  ASSERT_TRUE(second);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ((**second)[0].pid, 1u);
  // 1500 ms plus 500 ms is exactly two seconds, and at that point the list is already too old.
  now += milliseconds(500);  // two seconds after the list was taken
  failing = true;
  auto third = cache.get();
  // A failed reading gives the error, not the previous list: an outdated list could call a folder
  // free that is now in use.
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error(), kOpenPathsUnknown);
  EXPECT_EQ(runs, 2);
  failing = false;
  // The clock hasn't moved since the failure, yet the reader runs a third time, so failures aren't
  // kept.
  auto fourth = cache.get();
  ASSERT_TRUE(fourth);
  EXPECT_EQ((**fourth)[0].pid, 3u);
  EXPECT_EQ((**second)[0].pid, 1u);  // a list handed out stays valid
}

TEST(OpenFiles, ARealProcessInsideTheFolderMakesItBusy) {
  TempDir t;
  const fs::path proj = node_project(t / "shop", 100);
  // sleep opens no file in the project; its working folder alone has to make the project busy.
  testing::RunningProgram sleeper({"/bin/sleep", "60"}, {.cwd = proj / "node_modules" / "left-pad"});
  std::optional<std::uint32_t> pid;
  // lsof sees the new process once it has changed into its folder.
  for (int i = 0; i < 50 && !pid; ++i) {
    auto open = user_open_paths(testing::plain_env());
    ASSERT_TRUE(open) << open.error();
    pid = busy((proj / "node_modules").string(), *open);
    // At most fifty tries a tenth of a second apart, about five seconds plus the time lsof takes.
    // After that the empty pid fails the assertion below.
    if (!pid) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(pid, static_cast<std::uint32_t>(sleeper.pid()));
  auto open = user_open_paths(testing::plain_env());
  ASSERT_TRUE(open);
  // The project is refused although the program sits two levels further down, in left-pad.
  EXPECT_EQ(check_project(testing::plain_env(), proj, *open, {}, 45), busy_reason(*pid));
  EXPECT_EQ(busy_reason(*pid), "a program is using it (pid " + std::to_string(*pid) + ")");
}

TEST(OpenFiles, DustPailStartedInsideAProjectDoesNotBlockIt) {
  TempDir t;
  const fs::path proj = node_project(t / "shop", 100);
  const fs::path before = fs::current_path();
  fs::current_path(proj);  // as when the program is started from a terminal in the project
  auto open = user_open_paths(testing::plain_env());
  // Goes back before the assertion, which may leave the test early. Later tests would otherwise
  // run in a folder that has been deleted.
  fs::current_path(before);
  ASSERT_TRUE(open) << open.error();
  // The list leaves out our own process. The busy check after it covers lsof too, which inherits
  // the working folder and would show up under a pid of its own.
  for (const auto& o : *open) EXPECT_NE(o.pid, static_cast<std::uint32_t>(::getpid())) << o.path;
  EXPECT_EQ(busy(proj.string(), *open), std::nullopt) << "neither we nor our lsof use the project";
}

// ---- Project check --------------------------------------------------------------------------

TEST(CheckProject, IdleDayBoundaries) {
  TempDir t;
  // The commit and the files are 200 days old; `now` moves instead.
  const std::int64_t latest = testing::now_seconds() - 200 * kDay;
  testing::GitRepo repo(t / "app");
  repo.commit("old", latest, {{"package.json", "{}"}});
  age_tree(repo.path(), latest);
  // The limit itself is still too recent: 45 days with a limit of 45 is refused and 46 passes. The
  // wording changes with the limit, and one below 14 is raised to 14, which is why 14 days are
  // refused even with a limit of 5.
  const struct {
    std::int64_t idle;
    std::int64_t min;
    std::optional<std::string> want;
  } cases[] = {
      {40, 45, "was worked on 40 days ago, no longer dead"},
      {45, 45, "was worked on 45 days ago, no longer dead"},
      {46, 45, std::nullopt},
      {15, 14, std::nullopt},
      {14, 14, "was worked on 14 days ago, not sleeping any more"},
      {14, 5, "was worked on 14 days ago, not sleeping any more"},  // never below 14
  };
  for (const auto& c : cases) {
    // The extra hour puts `now` safely inside the day: 45 × 86,400 + 3,600 seconds still divides
    // down to 45.
    EXPECT_EQ(check_project(testing::at_time(testing::plain_env(), latest + c.idle * kDay + 3600), repo.path(), {}, {}, c.min), c.want)
        << c.idle << " days, min " << c.min;
  }
}

// File times may be anything a file system allows: far past, far future, the extremes.
TEST(IdleDays, AnyTwoTimesGiveWholeDaysAndNoOverflow) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // Part days are dropped: one second short of ten days gives 9. The last two rows have distances
  // beyond the signed 64-bit range (kMax - kMin is 2^64 - 1), so the subtraction has to be
  // unsigned; once divided by 86,400 the result fits again. A `since` after `now` gives 0 and
  // never a negative count.
  const struct {
    std::int64_t now;
    std::int64_t since;
    std::int64_t want;
  } cases[] = {
      {10 * kDay + 5, 0, 10},
      {10 * kDay - 1, 0, 9},
      {0, -3 * kDay, 3},
      {1'700'000'000, 1'700'000'000, 0},
      {1'700'000'000, 1'700'000'000 + kDay, 0},  // a time in the future: work going on now
      {0, kMax, 0},
      {1'700'000'000, kMin, static_cast<std::int64_t>((1'700'000'000ULL + 9'223'372'036'854'775'808ULL) / 86'400)},
      {kMax, kMin, static_cast<std::int64_t>(18'446'744'073'709'551'615ULL / 86'400)},
  };
  for (const auto& c : cases) EXPECT_EQ(idle_days(c.now, c.since), c.want) << c.now << " " << c.since;
}

TEST(CheckProject, LaterOfCommitAndFileTimesCounts) {
  TempDir t;
  const std::int64_t now = testing::now_seconds();
  testing::GitRepo repo(t / "app");
  repo.commit("old", now - 300 * kDay, {{"a.txt", "x"}});
  repo.commit("yesterday", now - kDay, {});
  // Runs after both commits because committing touches files in the tree. All file times then say
  // 300 days, and only the date of the last commit, one day ago, can hold the project back.
  age_tree(repo.path(), now - 300 * kDay);
  EXPECT_EQ(check_project(testing::at_time(testing::plain_env(), now), repo.path(), {}, {}, 45), "was worked on 1 day ago, no longer dead");
}

TEST(CheckProject, PlaceRefusals) {
  World w;
  const fs::path proj = node_project(w.home() / "code" / "app", 100);
  // Protection works in both directions: a protected folder inside the project holds it back, and
  // so does one above it.
  EXPECT_EQ(check_project(w.env(), proj, {}, {(proj / "src").string()}, 45), "protected");
  EXPECT_EQ(check_project(w.env(), proj, {}, {(w.home() / "code").string()}, 45), "protected");
  EXPECT_EQ(check_project(w.env(), w.home() / "code" / "gone", {}, {}, 45), "folder is gone");
  fs::create_symlink(proj, w.home() / "code" / "alias");
  // The link leads to a project that would pass, so the refusal is about the link alone.
  EXPECT_EQ(check_project(w.env(), w.home() / "code" / "alias", {}, {}, 45), "not a real folder");
  // Documents is created first; otherwise the answer would be that the folder is gone, not that
  // the place is refused.
  fs::create_directories(w.home() / "Documents");
  EXPECT_EQ(check_project(w.env(), w.home() / "Documents", {}, {}, 45), "not a folder DustPail cleans");
  const fs::path synced = node_project(w.home() / "Dropbox (Home)" / "app", 100);
  EXPECT_EQ(check_project(w.env(), synced, {}, {}, 45), "it's in a synced folder (Dropbox, Syncthing…)");
  EXPECT_EQ(check_project(w.env(), proj, {{9, (proj / "dist" / "index.js").string()}}, {}, 45), "a program is using it (pid 9)");
  // app2/x shares its beginning with app but lies outside it. The pass also shows that nothing
  // else about this project is in the way, so each refusal of it above comes from the one thing
  // changed.
  EXPECT_EQ(check_project(w.env(), proj, {{9, proj.string() + "2/x"}}, {}, 45), std::nullopt);
}

// ---- Folder check ---------------------------------------------------------------------------

TEST(CheckItem, RefusalsOnRealTrees) {
  TempDir t;
  const fs::path proj = node_project(t / "app", 100);
  // Both folders are named in the fixture's .gitignore and pass as they are, so the refusals that
  // follow come from what the test changes.
  EXPECT_EQ(check_item(testing::plain_env(), delete_item(proj, proj / "node_modules")), std::nullopt);
  EXPECT_EQ(check_item(testing::plain_env(), delete_item(proj, proj / "dist")), std::nullopt);

  // Not ignored by git: a "build" folder the .gitignore doesn't name.
  write_file(proj / "build" / "x.js", "x");
  EXPECT_EQ(check_item(testing::plain_env(), delete_item(proj, proj / "build")), "git doesn't ignore it, so it may be yours");

  // Named in the .gitignore, but git tracks a file inside it: git's ignore check does not
  // report a folder holding tracked files, so it is refused as not ignored.
  write_file(proj / "out" / "keep.txt", "x");
  testing::run_command({"/usr/bin/git", "add", "-f", "out/keep.txt"}, proj, testing::git_env());
  testing::run_command({"/usr/bin/git", "commit", "-q", "-m", "keep"}, proj, testing::git_env());
  write_file(proj / ".gitignore", "node_modules/\ndist/\n*.log\nout/\n");
  EXPECT_EQ(check_item(testing::plain_env(), delete_item(proj, proj / "out")), "git doesn't ignore it, so it may be yours");

  // Strict content walk for everything but node_modules.
  write_file(proj / "dist" / "data.sqlite", "x");
  EXPECT_EQ(check_item(testing::plain_env(), delete_item(proj, proj / "dist")), "it holds data.sqlite, which may be yours");
  // Removed again so that the next reason can only come from the next file.
  fs::remove(proj / "dist" / "data.sqlite");
  write_file(proj / "dist" / ".env", "SECRET=1");
  EXPECT_EQ(check_item(testing::plain_env(), delete_item(proj, proj / "dist")), "it holds .env, which may be yours");
  fs::remove(proj / "dist" / ".env");
  write_file(proj / "dist" / "vendor" / ".git" / "HEAD", "x");
  EXPECT_EQ(check_item(testing::plain_env(), delete_item(proj, proj / "dist")), "it contains another git repo (vendor/.git)");
  write_file(proj / "node_modules" / "pkg" / ".env", "A=1");
  // The same .env that held back dist is accepted in node_modules.
  EXPECT_EQ(check_item(testing::plain_env(), delete_item(proj, proj / "node_modules")), std::nullopt);

  // Shape of the item itself.
  EXPECT_EQ(check_item(testing::plain_env(), delete_item(proj, t / "elsewhere" / "node_modules")), "outside its project");
  // The path would lead back to the project's own node_modules, but a ".." is refused as written
  // and not resolved.
  EXPECT_EQ(check_item(testing::plain_env(), delete_item(proj, proj / "x" / ".." / "node_modules")), "outside its project");
  EXPECT_EQ(check_item(testing::plain_env(), delete_item(proj, proj / "src")), "not a folder type DustPail cleans");
  // The fixture never creates coverage. Its name is a type that is cleaned, so the answer is about
  // the missing folder; src just above exists but fails on its type.
  EXPECT_EQ(check_item(testing::plain_env(), delete_item(proj, proj / "coverage")), "already gone");
}

TEST(CheckItem, LinksAreRefused) {
  TempDir t;
  const fs::path proj = node_project(t / "app", 100);
  // The folder replaced by a link since planning.
  fs::rename(proj / "dist", t / "dist-real");
  fs::create_symlink(t / "dist-real", proj / "dist");
  EXPECT_EQ(check_item(testing::plain_env(), delete_item(proj, proj / "dist")), "is a link or not a folder");
  // A folder reached through a linked parent.
  fs::create_directories(t / "real-pkg" / "node_modules");
  // With its package.json the package looks regenerable, so the link in the path is the only thing
  // left to refuse.
  write_file(t / "real-pkg" / "package.json", "{}");
  fs::create_symlink(t / "real-pkg", proj / "pkg");
  // The last part of the path is a real folder here. The link is found only by looking at the
  // parents as well.
  EXPECT_EQ(check_item(testing::plain_env(), delete_item(proj, proj / "pkg" / "node_modules")), "path goes through a link");
}

TEST(CheckItem, OutsideARepositoryNoGitTest) {
  TempDir t;
  write_file(t / "app" / "package.json", "{}");
  write_file(t / "app" / "node_modules" / "a" / "index.js", "x");
  // Without a repository nothing can say that the folder is ignored, so that test is left out and
  // the package.json beside it is what makes it regenerable. The files were written just now:
  // check_item doesn't ask about age.
  EXPECT_EQ(check_item(testing::plain_env(), delete_item(t / "app", t / "app" / "node_modules")), std::nullopt);
  fs::remove(t / "app" / "package.json");
  EXPECT_EQ(check_item(testing::plain_env(), delete_item(t / "app", t / "app" / "node_modules")), "no longer looks regenerable");
}

// ---- Worktree check -------------------------------------------------------------------------

struct WorktreeFixture {
  // Stays the first member: repo and wt are built from its path, and members are initialized in
  // the order they are declared.
  TempDir t;
  std::int64_t old = testing::now_seconds() - 60 * kDay;
  testing::GitRepo repo{t / "app"};
  fs::path wt = t / "app" / ".worktrees" / "feature";

  WorktreeFixture() {
    repo.commit("start", old, {{".gitignore", ".worktrees/\n"}, {"a.txt", "a"}});
    // The new branch starts at the only commit, so it has nothing unmerged until a test adds
    // something.
    repo.git({"worktree", "add", "-q", "-b", "feature", wt.string()});
    // Comes last because git has just written the worktree's files, and new file times would count
    // as recent use.
    age_tree(t.path(), old);
  }
  // Built anew on each call, so a test can change one field without touching the next item.
  Item item() const {
    Item i;
    i.project_id = "id";
    i.project_name = "app";
    i.project_path = repo.path().string();
    i.path = wt.string();
    i.label = "worktree feature";
    i.kind = "worktree";
    // The branch name stands only in this command and in the label, and the check compares what is
    // checked out with the branch planned.
    i.restore = {{"git", "worktree", "add", wt.string(), "feature"}};
    i.restore_dir = repo.path().string();
    i.method = Method::RemoveWorktree;
    return i;
  }
};

TEST(CheckWorktree, PassesWhenMergedCleanAndQuiet) {
  WorktreeFixture f;
  // The pass all the tests below start from: nothing unmerged, nothing changed, 60 days quiet.
  // Each of them then breaks one condition.
  EXPECT_EQ(check_worktree(testing::plain_env(), f.item(), {}), std::nullopt);
  EXPECT_EQ(check_worktree(testing::plain_env(), f.item(), {{5, (f.wt / "a.txt").string()}}), "a program is using it (pid 5)");
}

TEST(CheckWorktree, UnsavedChangesAreHeld) {
  WorktreeFixture f;
  write_file(f.wt / "a.txt", "changed");
  // Puts the file time back so that the change itself is the reason and not recent use. git still
  // notices it, since the content has a different length.
  testing::set_mtime(f.wt / "a.txt", f.old);
  EXPECT_EQ(check_worktree(testing::plain_env(), f.item(), {}), "has unsaved changes");
}

TEST(CheckWorktree, UnmergedCommitsAreHeld) {
  WorktreeFixture f;
  // Dates the commit 59 days ago, and being empty it changes no file. That leaves the missing
  // merge as the only reason.
  const auto env = testing::git_env(f.old + kDay);
  ASSERT_EQ(testing::run_command({"/usr/bin/git", "commit", "-q", "--allow-empty", "-m", "wip"}, f.wt, env).exit_code, 0);
  EXPECT_EQ(check_worktree(testing::plain_env(), f.item(), {}), "has work that isn't merged");
}

TEST(CheckWorktree, BranchSwitchedOrGone) {
  WorktreeFixture f;
  // Detaching stays on the same commit, so nothing is unmerged or changed; the worktree is merely
  // no longer on its branch.
  ASSERT_EQ(testing::run_command({"/usr/bin/git", "checkout", "-q", "--detach"}, f.wt, testing::git_env()).exit_code, 0);
  EXPECT_EQ(check_worktree(testing::plain_env(), f.item(), {}), "a different branch is checked out now");
  Item other = f.item();
  other.path = (f.t / "app" / ".worktrees" / "nope").string();
  EXPECT_EQ(check_worktree(testing::plain_env(), other, {}), "already gone");
  Item root = f.item();
  // Points the item at the main repository, which must never be removed as if it were a worktree.
  root.path = f.repo.path().string();
  EXPECT_EQ(check_worktree(testing::plain_env(), root, {}), "not a folder DustPail cleans");
}

TEST(CheckWorktree, RecentUseHoldsIt) {
  WorktreeFixture f;
  write_file(f.wt / "notes.txt", "x");  // untracked and new
  ASSERT_EQ(testing::run_command({"/usr/bin/git", "add", "notes.txt"}, f.wt, testing::git_env()).exit_code, 0);
  // The commit carries the old date and is merged next, so it is clean by every other check. Only
  // the file time of notes.txt, from a moment ago, shows the recent use and gives 0 days.
  ASSERT_EQ(testing::run_command({"/usr/bin/git", "commit", "-q", "-m", "n"}, f.wt, testing::git_env(f.old)).exit_code, 0);
  f.repo.git({"merge", "-q", "feature"});
  EXPECT_EQ(check_worktree(testing::plain_env(), f.item(), {}), "used 0 days ago, maybe by an agent that isn't done");
}

}  // namespace
}  // namespace dustpail::clean
