// The shared guards: file errors in words, only scanned projects, no links on the way to a
// written file, and the folders that must not be cleaned now.
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include "app/state/guards.h"
#include "core/base/cache.h"
#include "core/base/settings.h"
#include "tests/support/records.h"
#include "tests/support/support.h"

namespace dustpail::app {
namespace {

using dustpail::testing::World;

// Each sentence is \"Couldn't\", the caller's phrase, and a reason if the kind of error has one.
// EACCES and EPERM share a reason, while EIO and other() have none, so their sentence ends after
// the phrase. The library's own text is dropped: an error of kind NotFound reads the same as
// ENOENT.
TEST(Guards, PlainWordsEachKindOfFileError) {
  struct {
    FileError error;
    const char* want;
  } cases[] = {
      {FileError::from_errno(EACCES), "Couldn't show it in Files: Linux didn't allow it. Check the folder's permissions."},
      {FileError::from_errno(EPERM), "Couldn't show it in Files: Linux didn't allow it. Check the folder's permissions."},
      {FileError::from_errno(EEXIST), "Couldn't show it in Files: that file already exists."},
      {FileError::from_errno(ENOENT), "Couldn't show it in Files: the file or folder is gone."},
      {FileError::from_errno(EIO), "Couldn't show it in Files."},
      {FileError{FileError::Kind::NotFound, "from a library"}, "Couldn't show it in Files: the file or folder is gone."},
      {FileError::other("anything"), "Couldn't show it in Files."},
  };
  for (const auto& c : cases) EXPECT_EQ(plain(c.error, "show it in Files"), c.want);
}

TEST(Guards, KnownProjectIsByteForByteAProjectOfTheLastScan) {
  World world;
  // Without a saved scan the answer asks for one, which differs from the refusal of a path that a
  // scan didn't find.
  EXPECT_EQ(known_project(world.env(), "/p").error(), "Scan your projects first, then try again.");
  auto report = dustpail::testing::full_report();
  ASSERT_FALSE(report.projects.empty());
  const std::string path = report.projects.front().path;
  state::save_cache(world.env(), report);
  EXPECT_EQ(known_project(world.env(), path).value().path, path);
  // Variants of a path that was found. The first two lead to the same folder on disk, yet they are
  // refused because the text is compared and nothing is resolved or expanded; the empty path is
  // refused as well.
  for (const auto& other : {path + "/", path + "/.", "~" + path, std::string()}) {
    EXPECT_EQ(known_project(world.env(), other).error(), "DustPail only works in projects it found.") << other;
  }
}

// Lays out a real project folder beside one called elsewhere, with three links: a folder in the
// project that leads out, a file in the project that leads out, and an alias of the whole project.
class NoLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    root = (dir / "project").string();
    std::filesystem::create_directories(dir / "project/docs");
    std::filesystem::create_directories(dir / "elsewhere");
    std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "project/out");
    std::filesystem::create_directory_symlink(dir / "project", dir / "alias");
    dustpail::testing::write_file(dir / "elsewhere/CLAUDE.md", "x");
    // Here the target file itself is the link. Writing to AGENTS.md would change the file in
    // elsewhere, though each folder on the way is real.
    std::filesystem::create_symlink(dir / "elsewhere/CLAUDE.md", dir / "project/AGENTS.md");
  }
  dustpail::testing::TempDir dir;
  std::string root;
};

TEST_F(NoLinks, RefusesEveryLinkOnTheWayAndPathsOutsideTheProject) {
  const std::string alias = (dir / "alias").string();
  // An empty want means the target is accepted; otherwise it is the full sentence. The link cases
  // name the first link met, so out/CLAUDE.md is blamed on out. The projectx case shares its first
  // letters with the project and would pass a bare comparison of prefixes. Paths that climb with
  // \"..\" are refused as outside, and so is a relative target. A project folder that doesn't
  // exist gets the same sentence as a linked one.
  struct {
    std::string root, target, want;
  } cases[] = {
      {root, root + "/CLAUDE.md", ""},
      {root, root + "/docs/CLAUDE.md", ""},
      {root, root + "/.cursor/rules/dustpail.mdc", ""},  // parents that don't exist yet
      {root + "/", root + "//docs/./CLAUDE.md", ""},
      {root, root + "/out/CLAUDE.md", root + "/out is a link, so DustPail won't write through it."},
      {root, root + "/AGENTS.md", root + "/AGENTS.md is a link, so DustPail won't write through it."},
      {alias, alias + "/CLAUDE.md", "The project folder is a link."},
      {root, (dir / "projectx/CLAUDE.md").string(), "Outside the project."},
      {root, (dir / "elsewhere/CLAUDE.md").string(), "Outside the project."},
      {root, "project/CLAUDE.md", "Outside the project."},
      {root, root + "/../elsewhere/CLAUDE.md", "Outside the project."},
      {root, root + "/docs/../../elsewhere/x", "Outside the project."},
      {(dir / "missing").string(), (dir / "missing/CLAUDE.md").string(), "The project folder is a link."},
  };
  for (const auto& c : cases) {
    // Success is turned into the empty string so that one comparison serves both outcomes.
    auto r = no_links(c.root, c.target);
    EXPECT_EQ(r ? std::string() : r.error(), c.want) << c.target;
  }
}

TEST(Guards, ProtectedNowJoinsTheListAndTheExcludedFolders) {
  World world;
  EXPECT_TRUE(protected_now(world.env()).empty());
  const std::string a = (world.home() / "a").string(), b = (world.home() / "b").string(),
                    c = (world.home() / "c").string();
  // The folders are made first, so the test works with paths that exist.
  for (const auto& f : {a, b, c}) std::filesystem::create_directory(f);
  ASSERT_TRUE(state::save_protected(world.env(), {a, b}));
  state::Settings s = state::load_settings(world.env());
  // The folder b is in both lists, so the expected result of {a, b} and {b, c} is {a, b, c}.
  s.excluded = {b, c};
  ASSERT_TRUE(state::save_settings(world.env(), s));
  // Checks that the settings kept both folders, so that a failure further down points at
  // protected_now and not at the save.
  ASSERT_EQ(state::load_settings(world.env()).excluded, (std::vector<std::string>{b, c}));
  const auto set = protected_now(world.env());
  // Compared as sets, so neither the order nor a repeated b matters here.
  EXPECT_EQ(std::set<std::string>(set.begin(), set.end()), (std::set<std::string>{a, b, c}));
}

}  // namespace
}  // namespace dustpail::app
