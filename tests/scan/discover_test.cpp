#include "core/scan/discover.h"

#include <gtest/gtest.h>

#include "tests/support/support.h"

namespace dustpail::discover {
namespace {

using testing::TempDir;
using testing::write_file;

std::vector<fs::path> rel(const fs::path& base, const std::vector<fs::path>& found) {
  std::vector<fs::path> out;
  for (const auto& p : found) out.push_back(p.lexically_relative(base));
  return out;
}

void project(const fs::path& dir, const std::string& marker = "package.json") { write_file(dir / marker, "{}"); }

TEST(Discover, FixtureTreeGivesExactlyTheReachableProjects) {
  TempDir t;
  const fs::path r = t.path();
  // A repository with a nested package is one project.
  fs::create_directories(r / "repo/.git");
  project(r / "repo/packages/inner");
  // Level 7 below the root is found, level 8 is not.
  project(r / "a/b/c/d/e/f/p7");
  project(r / "a/b/c/d/e/f/g/p8");
  // Folders that are certainly not projects are never entered.
  for (const char* skipped : {"node_modules", ".hidden", "Foo.app", "target", "build", "dist", "venv", "Library"}) {
    project(r / "skip" / skipped / "p");
  }
  project(r / "skip/Build/p");  // case matters: "Build" is walked
  // A symbolic link to a project folder is not followed.
  TempDir outside;
  project(outside.path() / "linked");
  fs::create_directory_symlink(outside.path() / "linked", r / "link-to-project");
  fs::create_directory_symlink(outside.path(), r / "link-to-folder");
  // An .xcodeproj entry of any kind, and a .git file, make a project root.
  write_file(r / "xc/App.xcodeproj", "");
  write_file(r / "wt/.git", "gitdir: /elsewhere\n");
  // A folder named package.json is not a marker.
  fs::create_directories(r / "fake/package.json");
  // /a/b sorts before /a-b.
  project(r / "s/a/b");
  project(r / "s/a-b");

  const auto found = rel(r, discover_except(testing::plain_env(), {r}, {}));
  const std::vector<fs::path> want = {"a/b/c/d/e/f/p7", "repo", "s/a/b", "s/a-b", "skip/Build/p", "wt", "xc"};
  EXPECT_EQ(found, want);
}

TEST(Discover, RootThatIsAProjectIsTheOnlyResult) {
  TempDir t;
  fs::create_directories(t / "repo/.git");
  fs::create_directories(t / "repo/sub/.git");
  EXPECT_EQ(discover_except(testing::plain_env(), {t / "repo"}, {}), std::vector<fs::path>{t / "repo"});
}

TEST(Discover, OverlappingRootsListEachProjectOnce) {
  TempDir t;
  project(t / "code/x");
  EXPECT_EQ(discover_except(testing::plain_env(), {t.path(), t / "code", t.path()}, {}), std::vector<fs::path>{t / "code/x"});
}

TEST(Discover, ExclusionsMatchWholeFolders) {
  TempDir t;
  project(t / "a/b/p");
  project(t / "a/bc/p");
  project(t / "ex");  // an excluded folder that is itself a project root
  project(t / "keep/p");
  const auto found = rel(t.path(), discover_except(testing::plain_env(), {t.path()}, {t / "a/b", t / "ex/"}));
  EXPECT_EQ(found, (std::vector<fs::path>{"a/bc/p", "keep/p"}));
  // An excluded root is not walked at all.
  EXPECT_TRUE(discover_except(testing::plain_env(), {t / "a/b"}, {t / "a"}).empty());
}

TEST(Discover, HomeLibraryIsForbiddenButLookalikesAreWalked) {
  testing::World w;
  project(w.home() / "LibraryX/p");
  // "Library" is also a skipped name; the rule matters for a root inside it.
  project(w.home() / "Library/Stuff/p");
  EXPECT_EQ(discover_except(w.env(), {w.home()}, {}), std::vector<fs::path>{w.home() / "LibraryX/p"});
  EXPECT_TRUE(discover_except(w.env(), {w.home() / "Library"}, {}).empty());
  EXPECT_EQ(discover_except(w.env(), {w.home() / "Library/Stuff"}, {}), std::vector<fs::path>{w.home() / "Library/Stuff/p"});
}

TEST(Discover, MissingRootGivesNothing) {
  TempDir t;
  EXPECT_TRUE(discover_except(testing::plain_env(), {t / "nope"}, {}).empty());
}

TEST(Discover, ForbiddenFolders) {
  const std::optional<fs::path> home = fs::path("/home/u");
  struct Case {
    const char* path;
    bool on_volume;
    bool forbidden;
  } cases[] = {
      {"/home/u/Library/CloudStorage/Drive", false, true},
      {"/x/Library/Mobile Documents/y", false, true},
      {"/home/u/.Trash/p", false, true},
      {"/media/.Trashes/p", true, true},
      {"/home/u/Library", false, true},
      {"/home/u/LibraryX", false, false},
      {"/home/u/code/Library", false, false},
      {"/System/Volumes/Data", true, true},
      {"/Volumes/Disk/code", false, true},
      {"/VolumesX", false, true},  // "/Volumes" is a plain text prefix
      {"/Volumes/Disk/code", true, false},
      {"/media/u/usb/code", false, true},
      {"/run/media/u/usb", false, true},
      {"/mnt", false, true},
      {"/mnt/data", true, false},
      {"/mntx/data", false, false},
      {"/home/u/code", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_forbidden(c.path, home, c.on_volume), c.forbidden) << c.path << " on_volume=" << c.on_volume;
  }
  EXPECT_FALSE(is_forbidden("/home/u/Library", std::nullopt, false));
}

TEST(Discover, ProjectRootTests) {
  TempDir t;
  fs::create_directories(t / "git-link-dangling");
  fs::create_symlink(t / "missing", t / "git-link-dangling/.git");
  fs::create_directories(t / "target-of-link");
  write_file(t / "real/pyproject.toml", "");
  fs::create_directories(t / "marker-link");
  fs::create_symlink(t / "real/pyproject.toml", t / "marker-link/go.mod");
  fs::create_directories(t / "xcodeproj-dir/Thing.xcodeproj");
  fs::create_directories(t / "plain/src");
  EXPECT_FALSE(is_project_root(t / "git-link-dangling"));
  EXPECT_TRUE(is_project_root(t / "real"));
  EXPECT_TRUE(is_project_root(t / "marker-link"));  // marker files are found through links
  EXPECT_TRUE(is_project_root(t / "xcodeproj-dir"));
  EXPECT_FALSE(is_project_root(t / "plain"));
  EXPECT_FALSE(is_project_root(t / "missing"));
}

}  // namespace
}  // namespace dustpail::discover
