/*
 * Checks that paths are compared by whole components, and that only regular files, reached
 * directly or through a link, give their content.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/base/util.h"
#include "tests/support/support.h"

namespace dustpail::util {
namespace {

TEST(PathComponents, UnderAndSame) {
  // Doubled and trailing slashes don't count, and a folder is under itself. /a/bc only shares
  // letters with /a/b, and a relative path is never matched with an absolute one.
  const struct {
    const char* path;
    const char* folder;
    bool under;
    bool same;
  } cases[] = {
      {"/a/b", "/a/b", true, true},
      {"/a/b/c", "/a/b", true, false},
      {"/a/bc", "/a/b", false, false},
      {"/a//b/", "/a/b", true, true},
      {"/a/b", "/a/b/", true, true},
      {"/a", "/a/b", false, false},
      {"/x", "/", true, false},
      {"a/b", "/a", false, false},
      {"a/b", "a", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_under(c.path, c.folder), c.under) << c.path << " under " << c.folder;
    EXPECT_EQ(same_path(c.path, c.folder), c.same) << c.path << " same " << c.folder;
  }
}

TEST(ReadRegularFile, OnlyRegularFiles) {
  testing::TempDir t;
  testing::write_file(t / "f", "content");
  EXPECT_EQ(read_regular_file(t / "f"), "content");
  std::filesystem::create_symlink(t / "f", t / "link");
  EXPECT_EQ(read_regular_file(t / "link"), "content");
  EXPECT_EQ(read_regular_file(t.path()), std::nullopt);
  EXPECT_EQ(read_regular_file(t / "missing"), std::nullopt);
  // Nothing writes to this fifo, so a plain blocking open for reading would hang the test.
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(read_regular_file(t / "fifo"), std::nullopt);
}

}  // namespace
}  // namespace dustpail::util
