/*
 * Writes small trees with chosen modification times and checks the pair that
 * newest_source_mtime_capped returns: the newest time among the files it counts, or nothing, and
 * whether the walk stopped at its cap. The times are small made-up seconds, so a wrongly counted
 * file shows up as a wrong number.
 */
#include <gtest/gtest.h>

#include "core/scan/last_work.h"
#include "tests/support/support.h"

namespace dustpail::scan {
namespace {

using testing::set_mtime;
using testing::TempDir;
using testing::write_file;

// The time is set after the write, which would otherwise leave the current time on the file.
void file_at(const fs::path& p, std::int64_t when) {
  write_file(p, "x");
  set_mtime(p, when);
}

// The files to be skipped carry 5000 and up, so counting one would beat the expected 1100.
TEST(NewestSourceMtime, LooksOnlyAtTheProjectsOwnFiles) {
  TempDir t;
  const fs::path p = t / "proj";
  file_at(p / "src/deep/main.rs", 1000);
  file_at(p / "README.md", 900);
  file_at(p / ".git/index", 5000);
  file_at(p / "node_modules/x/index.js", 5001);
  file_at(p / ".venv/pyvenv.cfg", 5002);
  file_at(p / "venv-like/venv/lib.py", 1100);  // no pyvenv.cfg: an ordinary folder
  file_at(p / ".DS_Store", 5003);
  file_at(p / "server.log", 5004);
  file_at(t / "outside", 6000);
  fs::create_symlink(t / "outside", p / "link");
  fs::create_directory_symlink(t.path(), p / "dirlink");
  EXPECT_EQ(newest_source_mtime_capped(p, 200000), std::make_pair(std::optional<std::int64_t>(1100), false));
  // Build outputs are the project's own files here.
  file_at(p / "dist/bundle.js", 1200);
  EXPECT_EQ(newest_source_mtime_capped(p, 200000).first, 1200);
}

TEST(NewestSourceMtime, StopsAtTheCap) {
  TempDir t;
  for (int i = 0; i < 5; ++i) file_at(t / ("f" + std::to_string(i)), 100 + i);
  file_at(t / "a.log", 999);  // never counted
  // Folder order isn't fixed, so which three of the five files are seen is open.
  const auto capped = newest_source_mtime_capped(t.path(), 3);
  EXPECT_TRUE(capped.second);
  ASSERT_TRUE(capped.first);
  EXPECT_GE(*capped.first, 100);
  EXPECT_TRUE(newest_source_mtime_capped(t.path(), 5).second);  // reaching the cap stops the walk
  // a.log takes no place under the cap: a sixth counted file would have reached it.
  EXPECT_EQ(newest_source_mtime_capped(t.path(), 6), std::make_pair(std::optional<std::int64_t>(104), false));
}

TEST(NewestSourceMtime, EmptyOrUnreadable) {
  TempDir t;
  const std::pair<std::optional<std::int64_t>, bool> nothing{std::nullopt, false};
  EXPECT_EQ(newest_source_mtime_capped(t.path(), 10), nothing);
  EXPECT_EQ(newest_source_mtime_capped(t / "missing", 10), nothing);
  file_at(t / "file", 5);
  EXPECT_EQ(newest_source_mtime_capped(t / "file", 10), nothing);
}

}  // namespace
}  // namespace dustpail::scan
