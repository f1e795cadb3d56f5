// Writes into users' folders: atomic replace with kept permission bits, exclusive creation,
// folders made below a root, and no link ever followed below the root.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "core/base/userfile.h"
#include "tests/support/support.h"

namespace dustpail {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::read_file;
using testing::mode_of;
using testing::names_in;
using testing::write_file;

// The steps simulate a second write after an earlier one broke off. The old file has mode 0640,
// which a default mode of 0644 could not produce by chance, so the last mode check shows that the
// bits were taken over from the file being replaced.
TEST(UserFile, ReplaceKeepsPermissionBitsAndSwapsTheFileWhole) {
  TempDir dir;
  const fs::path project = dir / "p";
  write_file(project / "CLAUDE.md", "old text\n", 0640);
  ::chmod((project / "CLAUDE.md").c_str(), 0640);
  // This leftover has the very name that is passed to replace() below as its temporary name. The
  // call must therefore cope with that name being taken, and the listing at the end must show
  // neither the leftover nor a new temporary file.
  write_file(project / ".dustpail-rules-1.tmp", "leftover of an earlier failed write");
  const ino_t before = testing::inode_of(project / "CLAUDE.md");

  ASSERT_TRUE(userfile::replace(project, "CLAUDE.md", "new text\n", ".dustpail-rules-1.tmp"));
  EXPECT_EQ(read_file(project / "CLAUDE.md"), "new text\n");
  EXPECT_EQ(mode_of(project / "CLAUDE.md"), 0640u);
  // A different inode means the name now leads to a new file instead of the old one being
  // rewritten in place. A program that still has the old file open goes on reading the whole old
  // text, never a mix of both.
  EXPECT_NE(testing::inode_of(project / "CLAUDE.md"), before);
  EXPECT_EQ(names_in(project), (std::vector<std::string>{"CLAUDE.md"}));
}

TEST(UserFile, ReplaceMakesANewFile0644WhateverTheMask) {
  TempDir dir;
  // With mask 077 a plain creation with mode 0644 would end up as 0600, so the 0644 expected below
  // has to be set regardless of the mask. The mask belongs to the whole process, so it is put back
  // before the checks: a failing ASSERT leaves the test early and would skip the restore.
  const mode_t old_mask = ::umask(077);
  const auto r = userfile::replace(dir.path(), "sub/../AGENTS.md", "x", ".t");
  const auto made = userfile::replace(dir.path(), "AGENTS.md", "x", ".t");
  ::umask(old_mask);
  EXPECT_FALSE(r) << "a path climbing out with .. is refused";
  ASSERT_TRUE(made);
  EXPECT_EQ(mode_of(dir / "AGENTS.md"), 0644u);
}

TEST(UserFile, NoLinkIsFollowedBelowTheRoot) {
  TempDir dir;
  const fs::path project = dir / "p";
  const fs::path outside = dir / "outside";
  fs::create_directories(project);
  fs::create_directories(outside / "rules");
  write_file(outside / "target.md", "outside\n");
  // The folder behind this link is real and already holds "rules". If the link were followed, the
  // writes below would find a place to land, so their failure can't be put down to a missing
  // folder.
  fs::create_directory_symlink(outside, project / ".cursor");
  fs::create_symlink(outside / "target.md", project / "CLAUDE.md");

  // A linked folder on the way: nothing is created or written behind it.
  const auto through_folder = userfile::replace(project, ".cursor/rules/dustpail.mdc", "rules", ".t");
  ASSERT_FALSE(through_folder);
  // The step tells where the call gave up: on the way through the folders, before it came to the
  // file itself.
  EXPECT_EQ(through_folder.error().step, userfile::Step::Folder);
  EXPECT_FALSE(userfile::create_new(project, ".cursor/rules/new.md", "rules"));
  EXPECT_FALSE(userfile::make_folders(project, ".cursor/rules/deeper"));
  // One listing covers the three calls above: no rules file, no temporary file and no "deeper"
  // folder may appear behind the link.
  EXPECT_EQ(names_in(outside / "rules"), std::vector<std::string>{});

  // A link at the final name: refused, the link and its target stay as they were.
  EXPECT_FALSE(userfile::replace(project, "CLAUDE.md", "rules", ".t"));
  EXPECT_FALSE(userfile::create_new(project, "CLAUDE.md", "rules"));
  // is_symlink looks at the entry itself, so this fails if a rename had put a regular file in the
  // link's place. The next line covers the other mistake, writing through the link into its
  // target.
  EXPECT_TRUE(fs::is_symlink(project / "CLAUDE.md"));
  EXPECT_EQ(read_file(outside / "target.md"), "outside\n");
  EXPECT_EQ(names_in(project), (std::vector<std::string>{".cursor", "CLAUDE.md"}));

  // The root itself must not be a link either.
  fs::create_directory_symlink(project, dir / "alias");
  // The alias leads to a real folder in which the earlier calls could look up names, so the link
  // at the root is what has to cause the refusal.
  EXPECT_FALSE(userfile::replace(dir / "alias", "NEW.md", "x", ".t"));
  EXPECT_FALSE(fs::exists(project / "NEW.md"));
}

TEST(UserFile, CreateNewOnlyWhereNothingIs) {
  TempDir dir;
  write_file(dir / "CLAUDE.md", "mine\n");
  const auto taken = userfile::create_new(dir.path(), "CLAUDE.md", "draft");
  ASSERT_FALSE(taken);
  // The kind matters as much as the failure: callers can tell a taken name from a folder that
  // can't be written.
  EXPECT_EQ(taken.error().error.kind, FileError::Kind::AlreadyExists);
  EXPECT_EQ(read_file(dir / "CLAUDE.md"), "mine\n");

  fs::create_symlink(dir / "nowhere", dir / "GEMINI.md");  // dangling: still something by that name
  EXPECT_FALSE(userfile::create_new(dir.path(), "GEMINI.md", "draft"));
  // Opening a dangling link for creation without exclusivity would create the file it points to.
  // This checks that nothing was made at the far end.
  EXPECT_FALSE(fs::exists(dir / "nowhere"));

  ASSERT_TRUE(userfile::create_new(dir.path(), "AGENTS.md", "draft\n"));
  EXPECT_EQ(read_file(dir / "AGENTS.md"), "draft\n");
}

TEST(UserFile, MakeFoldersCreatesTheMissingOnes) {
  TempDir dir;
  fs::create_directories(dir / ".cursor");
  ASSERT_TRUE(userfile::make_folders(dir.path(), ".cursor/rules/x"));
  EXPECT_TRUE(fs::is_directory(dir / ".cursor/rules/x"));
  ASSERT_TRUE(userfile::make_folders(dir.path(), ".cursor/rules/x"));  // all there already
  write_file(dir / "file", "");
  // A regular file stands where a folder is needed, so the call must fail instead of replacing it.
  EXPECT_FALSE(userfile::make_folders(dir.path(), "file/sub"));
}

TEST(UserFile, NoLinksNamesTheFirstLink) {
  TempDir dir;
  const fs::path root = dir / "p";
  fs::create_directories(root / "docs");
  // This link leads to the parent of the root, that is, out of the project. Only the name "linked"
  // lies below the root.
  fs::create_directory_symlink(dir.path(), root / "linked");
  fs::create_directory_symlink(root, dir / "alias");
  struct Case {
    fs::path root;
    fs::path target;
    std::string error;
  };
  // "p2" begins with the same letters as the root "p" but is another folder, so comparing plain
  // text prefixes would wrongly let it through. In the rows with "linked" the message names the
  // link itself, not the longer path behind it, and a target that is itself a link is refused too.
  const Case cases[] = {
      {root, root / "CLAUDE.md", ""},
      {root, root / "docs/new/deeper/file.md", ""},  // parts that don't exist yet pass
      {root, root, ""},
      {root, dir / "p2/CLAUDE.md", "Outside the project."},
      {root, dir / "CLAUDE.md", "Outside the project."},
      {dir / "alias", dir / "alias/CLAUDE.md", "The project folder is a link."},
      {root, root / "linked/x/CLAUDE.md", (root / "linked").string() + " is a link, so DustPail won't write through it."},
      {root, root / "linked", (root / "linked").string() + " is a link, so DustPail won't write through it."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(testing::error_of(userfile::no_links(c.root, c.target)), c.error) << c.target;
  }
  // Iterating a path with a trailing slash yields an extra empty component at the end. It must not
  // make root/a look as if it lay outside.
  EXPECT_EQ(testing::error_of(userfile::no_links(root.string() + "/", root / "a")), "");
}

TEST(UserFile, BelowComparesWholeComponents) {
  EXPECT_EQ(userfile::below("/a/b", "/a/b/c/d"), fs::path("c/d"));
  // The folder itself gives an empty path, which is a result. That differs from nullopt, the
  // answer for a path that isn't below at all, as in the two checks that follow.
  EXPECT_EQ(userfile::below("/a/b/", "/a/b"), fs::path());
  EXPECT_EQ(userfile::below("/a/b", "/a/bc/d"), std::nullopt);
  EXPECT_EQ(userfile::below("/a/b", "a/b/c"), std::nullopt);
}

TEST(UserFile, ReadBoundedNeverWaitsAndNeverReadsTooMuch) {
  TempDir dir;
  write_file(dir / "ten", "0123456789");
  // Opening a FIFO for reading normally blocks until someone opens it for writing. Nobody does
  // here, so a careless read would hang the whole test run.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // /dev/zero never reaches an end, so a reader that waits for one would not stop. It is reached
  // through a link, which is why its check below uses Links::Follow.
  fs::create_symlink("/dev/zero", dir / "zero");
  fs::create_symlink(dir / "ten", dir / "link");

  using userfile::Links;
  using userfile::Oversize;
  EXPECT_EQ(userfile::read_bounded(dir / "ten", 10, Links::Refuse), "0123456789");
  // The limit is inclusive: ten bytes pass with a limit of 10 and fail with 9. Without
  // Oversize::Prefix a file that is too long gives nothing at all, so a caller can't mistake a cut
  // text for a whole one.
  EXPECT_EQ(userfile::read_bounded(dir / "ten", 9, Links::Refuse), std::nullopt);
  EXPECT_EQ(userfile::read_bounded(dir / "ten", 4, Links::Refuse, Oversize::Prefix), "0123");
  EXPECT_EQ(userfile::read_bounded(dir / "link", 100, Links::Refuse), std::nullopt);
  EXPECT_EQ(userfile::read_bounded(dir / "link", 100, Links::Follow), "0123456789");
  EXPECT_EQ(userfile::read_bounded(dir / "fifo", 100, Links::Follow), std::nullopt);
  EXPECT_EQ(userfile::read_bounded(dir / "zero", 100, Links::Follow), std::nullopt);
  EXPECT_EQ(userfile::read_bounded(dir / "missing", 100, Links::Follow), std::nullopt);
}

TEST(UserFile, PlainSentencesByKind) {
  // Both permission errors share one sentence. ENOSPC stands for the codes without a sentence of
  // their own here: the text then ends after the action, which is the second argument of plain()
  // put in behind "Couldn't".
  const std::pair<int, std::string> cases[] = {
      {EACCES, "Couldn't write the rules: Linux didn't allow it. Check the folder's permissions."},
      {EPERM, "Couldn't write the rules: Linux didn't allow it. Check the folder's permissions."},
      {EEXIST, "Couldn't write the rules: that file already exists."},
      {ENOENT, "Couldn't write the rules: the file or folder is gone."},
      {ENOSPC, "Couldn't write the rules."},
  };
  for (const auto& [err, sentence] : cases) {
    EXPECT_EQ(plain(FileError::from_errno(err), "write the rules"), sentence) << err;
  }
}

}  // namespace
}  // namespace dustpail
