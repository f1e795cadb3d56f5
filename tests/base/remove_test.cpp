/*
 * Runs remove::tree against real folders made under a temporary directory and checks its result or
 * error text, and in most tests what is left on disk as well. Where a folder's identity matters,
 * it is read with remove::folder_identity first and passed along, so that a folder put in its
 * place afterwards is recognised. Files outside the victim serve as witnesses that links, linked
 * parents and mounts weren't crossed. The mount cases do their work in a callback for
 * testing::in_own_mounts and carry the outcome back as a number.
 */
#include "core/base/remove.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "core/base/files.h"
#include "tests/support/support.h"

namespace dustpail {
namespace {

using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

TEST(RemoveTree, RemovesEverythingAndNeverFollowsLinks) {
  TempDir t;
  const fs::path outside = t / "outside";
  write_file(outside / "keep.txt", "mine");
  write_file(outside / "sub" / "deep.txt", "mine too");

  const fs::path victim = t / "proj" / "node_modules";
  write_file(victim / "a" / "index.js", "x");
  write_file(victim / "a" / "b" / "c" / "d.js", "x");
  write_file(victim / ".bin" / "tool", "#!/bin/sh\n", 0755);
  fs::create_directories(victim / "empty" / "nested");
  fs::create_symlink(outside / "keep.txt", victim / "link-to-file");
  fs::create_symlink(outside, victim / "a" / "link-to-dir");
  fs::create_symlink("/nonexistent/target", victim / "dangling");
  // Opening a fifo for reading blocks until a writer comes, so a removal that opened each entry in
  // the plain way would hang here.
  ASSERT_EQ(::mkfifo((victim / "fifo").c_str(), 0600), 0);
  ::chmod((victim / "a" / "b").c_str(), 0500);  // root can still delete inside

  auto id = remove::folder_identity(victim);
  ASSERT_TRUE(id);
  auto r = remove::tree(victim, id);
  if (!testing::is_root()) {
    // A read-only folder stops a non-root removal part way; that case has its own test.
    ::chmod((victim / "a" / "b").c_str(), 0700);
    // The first call may have deleted part of the tree already; this one only has to finish what
    // is left, and runs without an identity.
    r = remove::tree(victim);
  }
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(files::exists_here(victim));
  EXPECT_TRUE(fs::exists(t / "proj"));
  EXPECT_EQ(testing::read_file(outside / "keep.txt"), "mine");
  EXPECT_EQ(testing::read_file(outside / "sub" / "deep.txt"), "mine too");
}

// Ways a file system comes to be mounted in a folder about to be deleted.
struct MountCase {
  const char* name;
  const char* where;  // relative to the folder; "" is the folder itself
  bool bind;          // a bind mount of a folder outside the tree (same device), else a tmpfs
};
constexpr MountCase kMountCases[] = {
    {"tmpfs inside", "cache", false},
    {"bind mount inside", "a/b/cache", true},
    {"tmpfs at the folder itself", "", false},
};

TEST(RemoveTree, NeverEntersAnotherFileSystem) {
  for (const auto& c : kMountCases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    const fs::path victim = t / "proj" / "node_modules";
    const fs::path outside = t / "outside";
    write_file(victim / "a" / "index.js", "x");
    write_file(outside / "keep.txt", "lives elsewhere");
    // Joining an empty path would add a trailing slash, so the folder itself is used as it is.
    const fs::path point = std::string(c.where).empty() ? victim : victim / c.where;
    fs::create_directories(point);
    const auto answer = testing::in_own_mounts([&]() -> int {
      const int mounted = c.bind ? ::mount(outside.c_str(), point.c_str(), nullptr, MS_BIND, nullptr)
                                 : ::mount("none", point.c_str(), "tmpfs", 0, nullptr);
      // 77 can't be confused with a count of failed checks, which is at most 3.
      if (mounted != 0) return 77;
      // Written after mounting, because a file put there earlier would be hidden under the new
      // tmpfs. The bind mount already shows outside's keep.txt.
      if (!c.bind) write_file(point / "keep.txt", "on the tmpfs");
      const auto removed = remove::tree(victim);
      int failures = 0;
      const auto check = [&](bool ok, const char* what) {
        if (!ok) std::fprintf(stderr, "%s: %s\n", c.name, what), ++failures;
      };
      check(!removed, "the removal reported success");
      check(!removed && removed.error() == remove::kMountedText, "not the mount sentence");
      check(files::exists_here(point / "keep.txt"), "a file on the mounted file system was deleted");
      return failures;
    });
    if (!answer) GTEST_SKIP() << "mount namespaces aren't allowed here";
    EXPECT_EQ(*answer, 0);
    EXPECT_EQ(testing::read_file(outside / "keep.txt"), "lives elsewhere");
  }
}

TEST(RemoveTree, RefusesAFolderThatWasReplaced) {
  TempDir t;
  const fs::path victim = t / "build";
  write_file(victim / "out.o", "x");
  const auto id = remove::folder_identity(victim);
  ASSERT_TRUE(id);

  // Swapped for another folder: identity differs, nothing is removed.
  fs::rename(victim, t / "moved");
  // Recreates build at the same path as a new folder, so only the identity can tell it from the
  // one that was moved.
  write_file(victim / "other.txt", "x");
  auto r = remove::tree(victim, id);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), remove::kReplacedText);
  EXPECT_TRUE(fs::exists(victim / "other.txt"));

  // Swapped for a link to the original folder: the link is never followed.
  fs::remove_all(victim);
  fs::create_symlink(t / "moved", victim);
  // The link leads to the very folder id was taken from, so following it would pass the identity
  // check. ENOTDIR shows that the link itself is refused.
  r = remove::tree(victim, id);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), os_error_text(ENOTDIR));
  EXPECT_TRUE(fs::exists(t / "moved" / "out.o"));
  EXPECT_TRUE(fs::is_symlink(victim));
}

TEST(RemoveTree, NeverWalksThroughALinkedParent) {
  TempDir t;
  write_file(t / "real" / "dist" / "a.js", "x");
  fs::create_symlink(t / "real", t / "alias");
  // The link is in the middle of the path here: dist is a real folder, and only alias, its parent,
  // is a link.
  auto r = remove::tree(t / "alias" / "dist");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), os_error_text(ENOTDIR));
  EXPECT_TRUE(fs::exists(t / "real" / "dist" / "a.js"));
}

TEST(RemoveTree, MissingAndInvalidPaths) {
  TempDir t;
  EXPECT_EQ(remove::tree(t / "absent").error(), os_error_text(ENOENT));
  EXPECT_EQ(remove::tree("/").error(), os_error_text(EINVAL));
  // x doesn't exist, yet the answer is EINVAL and not ENOENT: a path with .. is refused for its
  // form, whether or not its parts exist.
  EXPECT_EQ(remove::tree(t / "x" / ".." / "y").error(), os_error_text(EINVAL));
  write_file(t / "file", "x");
  EXPECT_EQ(remove::tree(t / "file").error(), os_error_text(ENOTDIR));
  EXPECT_FALSE(remove::folder_identity(t / "file"));
}

TEST(RemoveTree, DeepTree) {
  TempDir t;
  fs::path p = t / "deep";
  fs::path cur = p;
  for (int i = 0; i < 300; ++i) cur /= "d";
  // Built relative to keep each path short.
  std::string script = "mkdir deep && cd deep";
  for (int i = 0; i < 300; ++i) script += " && mkdir d && cd d";
  script += " && echo x > leaf";
  testing::sh(script, t.path());
  ASSERT_TRUE(remove::tree(p));
  EXPECT_FALSE(files::exists_here(p));
}

TEST(RemoveTree, FailureGivesTheSystemTextAndKeepsWhatRemains) {
  TempDir t;
  const fs::path victim = t / "dist";
  write_file(victim / "a.js", "x");
  write_file(victim / "locked" / "b.js", "x");
  // Root isn't held back by permission bits, so it needs the immutable flag, which gives EPERM.
  // Other users get EACCES, because deleting b.js needs write permission on locked.
  if (testing::is_root()) {
    const auto r = testing::run_command({"chattr", "+i", (victim / "locked" / "b.js").string()});
    if (r.exit_code != 0) GTEST_SKIP() << "this file system has no immutable flag";
  } else {
    ::chmod((victim / "locked").c_str(), 0500);
  }
  auto r = remove::tree(victim);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), os_error_text(testing::is_root() ? EPERM : EACCES));
  EXPECT_TRUE(fs::exists(victim / "locked" / "b.js"));
  // With the flag still set nobody could delete b.js, not even root.
  if (testing::is_root()) testing::run_command({"chattr", "-i", (victim / "locked" / "b.js").string()});
}

}  // namespace
}  // namespace dustpail
