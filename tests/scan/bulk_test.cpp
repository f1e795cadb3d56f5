/*
 * Checks directory listings against lstat and against each other, on real files in temporary
 * folders. One tree goes through both list and list_plain, which must agree on names, kinds and
 * allocated sizes. list_into fills a vector of the caller's and can take a predicate that chooses
 * the entries whose status is read. Results are sorted by name before they are indexed, so no test
 * relies on the order a listing comes in.
 */
#include "core/scan/bulk.h"

#include <sys/stat.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "tests/support/support.h"

namespace dustpail::bulk {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Takes its own copy, so a const listing can be passed and stays as it was.
std::vector<Entry> sorted(std::vector<Entry> v) {
  std::sort(v.begin(), v.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return v;
}

TEST(Bulk, ListsEveryKindWithStatusAndAgreesWithThePlainListing) {
  TempDir t;
  write_file(t / "file", std::string(7000, 'x'));
  // A second name for the same inode: it raises the link count of "file" to 2, and both entries
  // must report one inode number.
  fs::create_hard_link(t / "file", t / "hard");
  fs::create_directories(t / "dir");
  fs::create_symlink("file", t / "link");
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
  // Enough long names to need more than one 256 KiB read.
  for (int i = 0; i < 1500; ++i) write_file(t / "many" / (std::string(200, 'n') + std::to_string(i)), "");

  const auto listed = list(t.path());
  ASSERT_TRUE(listed);
  const auto entries = sorted(*listed);
  // Sorted, the indexes below are dir 0, fifo 1, file 2, hard 3, link 4 and many 5. "." and ".."
  // must not be listed.
  ASSERT_EQ(entries.size(), 6u);
  struct stat st{};
  ASSERT_EQ(::lstat((t / "file").c_str(), &st), 0);
  const auto& dir = entries[0];
  EXPECT_EQ(dir.name, "dir");
  EXPECT_EQ(dir.kind, Kind::folder);
  EXPECT_EQ(dir.alloc_size, 0u);
  EXPECT_EQ(entries[1].kind, Kind::other);  // fifo
  const auto& file = entries[2];
  EXPECT_EQ(file.kind, Kind::file);
  // st_blocks counts units of 512 bytes whatever the file system's block size. With 4 KiB blocks
  // the 7000 bytes take two blocks, so 16 units or 8192 bytes.
  EXPECT_EQ(file.alloc_size, static_cast<std::uint64_t>(st.st_blocks) * 512);
  EXPECT_EQ(file.nlink, 2u);
  EXPECT_EQ(file.ino, st.st_ino);
  EXPECT_EQ(file.dev, st.st_dev);
  EXPECT_EQ(file.mtime, st.st_mtim.tv_sec);
  EXPECT_EQ(entries[3].ino, st.st_ino);  // hard
  EXPECT_EQ(entries[4].kind, Kind::link);
  EXPECT_EQ(entries[5].kind, Kind::folder);  // many

  std::vector<Entry> plain;
  ASSERT_TRUE(list_plain(t.path(), plain));
  plain = sorted(plain);
  ASSERT_EQ(plain.size(), entries.size());
  for (std::size_t i = 0; i < plain.size(); ++i) {
    EXPECT_EQ(plain[i].name, entries[i].name);
    EXPECT_EQ(plain[i].kind, entries[i].kind);
    EXPECT_EQ(plain[i].alloc_size, entries[i].alloc_size);
  }

  std::vector<Entry> many;
  ASSERT_TRUE(list_into(t / "many", many));
  // The names alone exceed 300,000 bytes, so entries lost or repeated between two reads would
  // change this count.
  EXPECT_EQ(many.size(), 1500u);
}

TEST(Bulk, StatusOnlyWhereAsked) {
  TempDir t;
  write_file(t / "f", "x");
  fs::create_directories(t / "d");
  std::vector<Entry> out;
  // The predicate is given the kind before any status is read, and a folder it turns down is still
  // listed with its kind.
  ASSERT_TRUE(list_into(t.path(), out, [](std::string_view, Kind k) { return k == Kind::file; }));
  out = sorted(out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_FALSE(out[0].has_status);
  EXPECT_EQ(out[0].kind, Kind::folder);
  EXPECT_TRUE(out[1].has_status);
}

TEST(Bulk, UnlistableFolders) {
  TempDir t;
  write_file(t / "f", "x");
  EXPECT_FALSE(list(t / "missing"));
  EXPECT_FALSE(list(t / "f"));
  // Starts with a stale entry to show that a failed listing also empties the vector.
  std::vector<Entry> out{Entry{}};
  EXPECT_FALSE(list_plain(t / "missing", out));
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace dustpail::bulk
