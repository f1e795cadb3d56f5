#include "core/scan/size.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "core/base/pool.h"
#include "tests/support/support.h"

namespace dustpail::size {
namespace {

using testing::set_mtime;
using testing::TempDir;
using testing::write_file;

struct stat lstat_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}

std::uint64_t alloc(const fs::path& p) { return static_cast<std::uint64_t>(lstat_of(p).st_blocks) * 512; }

// What a plain sequential walk counts: allocated bytes of everything but folders, each inode
// with several links once, links never followed.
std::uint64_t reference_total(const fs::path& root, std::set<std::pair<dev_t, ino_t>>& seen) {
  std::uint64_t total = 0;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const struct stat st = lstat_of(it->path());
    if (S_ISDIR(st.st_mode)) continue;
    if (st.st_nlink > 1 && !seen.emplace(st.st_dev, st.st_ino).second) continue;
    total += static_cast<std::uint64_t>(st.st_blocks) * 512;
  }
  return total;
}

TEST(Sizer, OneByteFileTakesOneBlock) {
  TempDir t;
  write_file(t / "p/one", "x");
  const auto blocks = alloc(t / "p/one");
  if (blocks == 0) GTEST_SKIP() << "this file system stores tiny files inline";
  struct statvfs vs{};
  ASSERT_EQ(::statvfs(t.path().c_str(), &vs), 0);
  EXPECT_EQ(blocks, vs.f_frsize);
  const Sizer s;
  EXPECT_EQ(s.size_path(t / "p"), blocks);
  const auto tree = Sizer().walk(t / "p");
  EXPECT_EQ(tree.files, 1u);
}

TEST(Sizer, HardLinksCountOncePerSizer) {
  TempDir t;
  write_file(t / "a/data", std::string(10000, 'd'));
  fs::create_hard_link(t / "a/data", t / "a/link1");
  fs::create_directories(t / "a/sub");
  fs::create_hard_link(t / "a/data", t / "a/sub/link2");
  fs::create_hard_link(t / "a/data", t / "a/sub/link3");
  write_file(t / "b/own", "b");
  fs::create_hard_link(t / "a/data", t / "b/shared");
  const auto data = alloc(t / "a/data");
  const auto own = alloc(t / "b/own");

  {
    const Sizer s;
    EXPECT_EQ(s.walk(t / "a").total, data);  // four names, one inode
  }
  {
    // The same inode in two projects of one scan counts in one of them only.
    const Sizer s;
    const auto a = s.walk(t / "a").total;
    const auto b = s.walk(t / "b").total;
    EXPECT_EQ(a, data);
    EXPECT_EQ(b, own);
    EXPECT_EQ(s.bytes_seen(), data + own);
  }
  {
    const Sizer s;
    EXPECT_EQ(s.size_path(t / "b"), data + own);
    EXPECT_EQ(s.size_path(t / "a"), 0u);
  }
}

TEST(Sizer, SingleLinkFilesAreNeverRemembered) {
  const Sizer s;
  EXPECT_EQ(s.count_raw(4096, 1, 77, 1), 4096u);
  EXPECT_EQ(s.count_raw(4096, 1, 77, 1), 4096u);
  EXPECT_EQ(s.count_raw(4096, 1, 78, 2), 4096u);
  EXPECT_EQ(s.count_raw(4096, 1, 78, 2), 0u);
  EXPECT_EQ(s.count_raw(4096, 2, 78, 2), 4096u);  // another device, another file
}

TEST(Sizer, SymbolicLinkIsMeasuredAsItself) {
  TempDir t;
  for (int i = 0; i < 20; ++i) write_file(t / "big" / std::to_string(i), std::string(50000, 'x'));
  fs::create_directories(t / "p");
  fs::create_directory_symlink(t / "big", t / "p/link");
  const auto link = alloc(t / "p/link");
  const Sizer s;
  EXPECT_EQ(s.walk(t / "p").total, link);
  EXPECT_EQ(Sizer().walk(t / "p/link").total, link);
  EXPECT_LT(link, Sizer().size_path(t / "big"));
}

TEST(Sizer, RootsThatAreNotFolders) {
  TempDir t;
  write_file(t / "f", std::string(5000, 'f'));
  const Sizer s;
  const auto tree = s.walk(t / "f");
  EXPECT_EQ(tree.total, alloc(t / "f"));
  EXPECT_EQ(tree.files, 0u);
  EXPECT_FALSE(tree.newest);
  EXPECT_EQ(s.bytes_seen(), 0u);  // only folder walks raise it

  const auto missing = s.walk(t / "missing");
  EXPECT_EQ(missing.total, 0u);
  EXPECT_EQ(missing.files, 0u);
  EXPECT_TRUE(missing.regen.empty());

  fs::create_directories(t / "empty");
  const auto empty = s.walk(t / "empty");
  EXPECT_EQ(empty.total, 0u);
  EXPECT_EQ(empty.files, 0u);
  EXPECT_FALSE(empty.newest);
}

TEST(Sizer, BucketsRegenerableFoldersWorktreesAndGit) {
  TempDir t;
  const fs::path p = t / "proj";
  write_file(p / "package.json", "{}");
  write_file(p / "src/index.js", "x");
  write_file(p / "node_modules/a/index.js", std::string(9000, 'a'));
  write_file(p / "node_modules/a/node_modules/b/index.js", "b");  // nested: part of the outer one
  write_file(p / ".git/node_modules/x", "g");                     // never a candidate inside .git
  write_file(p / ".git/HEAD", "ref");
  write_file(p / "wt/node_modules/y", "w");                       // never a candidate inside a worktree
  write_file(p / "wt/file", std::string(5000, 'w'));
  fs::create_directories(p / "Node_Modules");                      // names match with case
  write_file(p / "Node_Modules/z", "z");
  fs::create_directories(p / "coverage");                          // empty: no bytes entry

  const Sizer s;
  const auto tree = s.walk(p, {p / "wt/"});
  const auto nm = alloc(p / "node_modules/a/index.js") + alloc(p / "node_modules/a/node_modules/b/index.js");
  EXPECT_EQ(tree.regen, (std::map<fs::path, std::uint64_t>{{p / "node_modules", nm}}));
  EXPECT_EQ(tree.regen_mtime.size(), 2u);  // node_modules and the empty coverage
  EXPECT_EQ(tree.regen_mtime.at(p / "node_modules"), lstat_of(p / "node_modules").st_mtim.tv_sec);
  EXPECT_EQ(tree.worktrees,
            (std::map<fs::path, std::uint64_t>{{p / "wt", alloc(p / "wt/node_modules/y") + alloc(p / "wt/file")}}));
  // package.json, src/index.js and Node_Modules/z; nothing under node_modules, .git or wt.
  EXPECT_EQ(tree.files, 3u);
  std::set<std::pair<dev_t, ino_t>> seen;
  EXPECT_EQ(tree.total, reference_total(p, seen));
}

TEST(Sizer, NewestFollowsWorkNotDependenciesOrLogs) {
  TempDir t;
  const fs::path p = t / "proj";
  write_file(p / "src/a.js", "a");
  set_mtime(p / "src/a.js", 1000);
  write_file(p / ".DS_Store", "x");
  set_mtime(p / ".DS_Store", 9000);
  write_file(p / "npm-debug.log", "x");
  set_mtime(p / "npm-debug.log", 9001);
  write_file(p / "node_modules/dep/i.js", "x");
  set_mtime(p / "node_modules/dep/i.js", 9002);
  write_file(p / ".git/index", "x");
  set_mtime(p / ".git/index", 9003);
  {
    const auto tree = Sizer().walk(p);
    EXPECT_EQ(tree.newest, 1000);
    EXPECT_EQ(tree.files, 3u);  // a.js, .DS_Store and the log count as files
  }
  write_file(p / "a.LOG", "x");  // the test is case-sensitive
  set_mtime(p / "a.LOG", 2000);
  EXPECT_EQ(Sizer().walk(p).newest, 2000);
  // A build output shows work.
  write_file(p / ".next/cache/x", "x");
  set_mtime(p / ".next/cache/x", 3000);
  EXPECT_EQ(Sizer().walk(p).newest, 3000);
  // So does a Python environment folder without pyvenv.cfg; with one it holds dependencies.
  write_file(p / "venv/lib/y", "y");
  set_mtime(p / "venv/lib/y", 4000);
  EXPECT_EQ(Sizer().walk(p).newest, 4000);
  write_file(p / "venv/pyvenv.cfg", "");
  set_mtime(p / "venv/pyvenv.cfg", 100);
  EXPECT_EQ(Sizer().walk(p).newest, 3000);
}

TEST(Sizer, SizeCacheAnswersUnchangedFoldersOnly) {
  TempDir t;
  const fs::path p = t / "proj";
  const fs::path nm = p / "node_modules";
  write_file(p / "package.json", "{}");
  write_file(nm / "dep/lib/big", std::string(20000, 'x'));
  fs::create_directories(t / "other");
  fs::create_hard_link(nm / "dep/lib/big", t / "other/big");
  set_mtime(nm, 5000);
  const auto real = alloc(nm / "dep/lib/big");
  const auto pkg = alloc(p / "package.json");
  const std::string key = nm.string();
  const auto folders = size::folder_times(nm);
  ASSERT_TRUE(folders);
  // The walk sums the folders' times as the check does.
  EXPECT_EQ(Sizer().walk(p).regen_folders.at(nm), *folders);

  // A dormant project's folder, unchanged since the last scan: answered from the cache, not walked.
  {
    const Sizer s = Sizer::with_cache({{key, CachedSize{5000, 123456789, *folders}}});
    const auto tree = s.walk(p);
    EXPECT_EQ(tree.regen.at(nm), 123456789u);
    EXPECT_EQ(tree.regen_mtime.at(nm), 5000);
    EXPECT_EQ(tree.regen_folders.at(nm), *folders);
    EXPECT_EQ(tree.total, 123456789u + pkg);
    EXPECT_EQ(s.bytes_seen(), 123456789u + pkg);
    // Its files were never registered, so the other link counts in full.
    EXPECT_EQ(s.size_path(t / "other"), real);
  }
  // Changed by one second: walked again.
  {
    const Sizer s = Sizer::with_cache({{key, CachedSize{4999, 123456789, *folders}}});
    const auto tree = s.walk(p);
    EXPECT_EQ(tree.regen.at(nm), real);
    EXPECT_EQ(s.size_path(t / "other"), 0u);
  }
  // An alive project's folders never enter the cache: the folder is measured.
  {
    const Sizer s = Sizer::with_cache({{(t / "elsewhere/node_modules").string(), CachedSize{5000, 1, *folders}}});
    EXPECT_EQ(s.walk(p).regen.at(nm), real);
  }
}

// The top folder's own time stays as it was when something changes deeper down: each change
// below is seen through the times of the folder it lands in, and the folder is walked again.
TEST(Sizer, SizeCacheSeesEveryChangeBeneathTheFolder) {
  const struct {
    const char* what;
    std::function<void(const fs::path&)> change;
  } cases[] = {
      {"a file added two folders down", [](const fs::path& nm) { write_file(nm / "dep/lib/new", "new"); }},
      {"a file removed", [](const fs::path& nm) { fs::remove(nm / "dep/lib/big"); }},
      {"a package added", [](const fs::path& nm) { write_file(nm / "dep/node_modules/inner/index.js", "1"); }},
      {"a folder renamed", [](const fs::path& nm) { fs::rename(nm / "dep/lib", nm / "dep/dist"); }},
      {"a folder removed and made again", [](const fs::path& nm) {
         fs::remove_all(nm / "dep/lib");
         write_file(nm / "dep/lib/big", std::string(20000, 'x'));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir t;
    const fs::path nm = t / "proj/node_modules";
    write_file(nm / "dep/lib/big", std::string(20000, 'x'));
    write_file(nm / "dep/package.json", "{}");
    const auto before = size::folder_times(nm);
    ASSERT_TRUE(before);
    const auto top = lstat_of(nm).st_mtim;
    c.change(nm);
    // As an installer that sets the folders' times back would leave them.
    const timespec times[2] = {top, top};
    ASSERT_EQ(::utimensat(AT_FDCWD, nm.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_NE(size::folder_times(nm), before);
    const Sizer s = Sizer::with_cache({{nm.string(), CachedSize{top.tv_sec, 123456789, *before}}});
    const auto tree = s.walk(t / "proj");
    EXPECT_EQ(tree.regen.at(nm), Sizer().size_path(nm));
    EXPECT_EQ(tree.regen_folders.at(nm), size::folder_times(nm));
  }
}

std::size_t open_descriptors() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// Deeper than the number of folders the walk keeps open for their subfolders: the rest are
// opened by path, nothing is lost, and every descriptor is closed afterwards.
TEST(Sizer, DeepTreesAreCountedWholeAndLeaveNoDescriptorsOpen) {
  TempDir t;
  fs::path p = t / "deep";
  std::uint64_t want = 0;
  for (int level = 0; level < 600; ++level) {
    write_file(p / "f", "x");
    want += alloc(p / "f");
    write_file(p / "side/g", "y");  // a second subfolder keeps the parent shared
    want += alloc(p / "side/g");
    p /= "d";
  }
  const auto before = open_descriptors();
  const Sizer s;
  const auto tree = s.walk(t / "deep");
  EXPECT_EQ(tree.total, want);
  EXPECT_EQ(tree.files, 1200u);
  EXPECT_EQ(open_descriptors(), before);
}

TEST(Sizer, ParallelWalksAgreeWithASequentialCount) {
  TempDir t;
  std::mt19937 rng(7);
  std::vector<fs::path> files;
  for (int proj = 0; proj < 6; ++proj) {
    const fs::path p = t / ("p" + std::to_string(proj));
    for (int pkg = 0; pkg < 40; ++pkg) {
      const fs::path d = p / "node_modules" / ("pkg" + std::to_string(pkg)) / "lib" / std::to_string(pkg % 3);
      for (int f = 0; f < 8; ++f) {
        const fs::path file = d / ("f" + std::to_string(f) + ".js");
        write_file(file, std::string(rng() % 9000, 'x'));
        files.push_back(file);
      }
    }
    write_file(p / "src/main.c", "int main;");
  }
  // Hard links within and across projects.
  for (int i = 0; i < 200; ++i) {
    const fs::path& from = files[rng() % files.size()];
    const fs::path to = t / ("p" + std::to_string(rng() % 6)) / "links" / std::to_string(i);
    fs::create_directories(to.parent_path());
    fs::create_hard_link(from, to);
  }
  std::set<std::pair<dev_t, ino_t>> seen;
  const auto want = reference_total(t.path(), seen);
  for (int round = 0; round < 3; ++round) {
    const Sizer s;
    std::vector<std::uint64_t> totals(6);
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i) {
      threads.emplace_back([&, i] { totals[i] = s.size_path(t / ("p" + std::to_string(i))); });
    }
    for (auto& th : threads) th.join();
    std::uint64_t sum = 0;
    for (const auto v : totals) sum += v;
    EXPECT_EQ(sum, want);
    EXPECT_EQ(s.bytes_seen(), want);
  }
  // Walks started from inside pool jobs (as the scan does) agree too.
  const Sizer s;
  std::atomic<std::uint64_t> sum{0};
  pool::scope([&](tbb::task_group& g) {
    for (int i = 0; i < 6; ++i) g.run([&, i] { sum += s.size_path(t / ("p" + std::to_string(i))); });
  });
  EXPECT_EQ(sum.load(), want);
}

}  // namespace
}  // namespace dustpail::size
