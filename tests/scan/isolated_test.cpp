// The isolated repository copy against real repositories made in each test.
#include "core/scan/isolated.h"

#include <gtest/gtest.h>

#include "tests/support/support.h"

namespace dustpail::git {
namespace {

using testing::GitRepo;
using testing::World;
namespace fs = std::filesystem;

// Fixed base time for the commits, so that their order does not depend on the clock.
constexpr std::int64_t kWhen = 1'700'000'000;

// Gives each test a fresh repository with three commits. SECRET123 is only in the first version of
// config.js and gone from the latest, so finding it takes a search of the history. The extra
// branch and the tag point at the last commit and give a copy something to leave out.
class IsolatedTest : public ::testing::Test {
 protected:
  IsolatedTest() : repo(world.home() / "project") {
    fs::create_directories(base());
    repo.commit("add config", kWhen, {{"config.js", "key = 'SECRET123'\n"}, {"README", "hi\n"}});
    repo.commit("tidy up", kWhen + 10, {{"config.js", "key = process.env.KEY\n"}});
    repo.commit("rotate token", kWhen + 20, {{"notes.txt", "n\n"}});
    repo.git({"branch", "other"});
    repo.git({"tag", "v1"});
  }
  fs::path base() const { return world.home() / "state"; }
  // Names of what is left in the state folder, in no particular order. The folder must exist, or
  // the iterator throws; the constructor creates it for that reason.
  std::vector<std::string> base_entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(base())) names.push_back(e.path().filename().string());
    return names;
  }

  // Must be declared before repo, which is built from its home folder and is destroyed before it.
  World world;
  GitRepo repo;
};

// Two dots can't occur in a Git branch name. Besides the message, the process counter and the
// empty state folder show that the refusal comes before any work.
TEST_F(IsolatedTest, UnsafeBranchIsRefusedBeforeAnythingHappens) {
  const auto before = processes_started();
  const auto copy = Isolated::copy(world.env(), repo.path(), "a..b", base());
  EXPECT_EQ(testing::error_of(copy), "This branch name can't be uploaded safely.");
  EXPECT_EQ(processes_started(), before);
  EXPECT_TRUE(base_entries().empty());
}

// Follows one copy from creation through its searches to its removal, including replacement by
// another copy and a move to a new owner.
TEST_F(IsolatedTest, CopyHoldsOnlyTheBranchAndListsIt) {
  auto copy = Isolated::copy(world.env(), repo.path(), "main", base());
  ASSERT_TRUE(copy.has_value()) << copy.error();
  EXPECT_TRUE(fs::is_directory(copy->bare()));
  EXPECT_TRUE(fs::is_empty(copy->templates()));

  // Asks Git directly instead of the class under test. The single line shows that neither the
  // branch "other" nor the tag "v1" came along.
  const auto refs = testing::run_command({"/usr/bin/git", "-C", copy->bare().string(), "for-each-ref", "--format=%(refname)"});
  EXPECT_EQ(refs.out, "refs/heads/main\n");
  EXPECT_FALSE(fs::exists(copy->bare() / "hooks") && !fs::is_empty(copy->bare() / "hooks"));

  // Sorted by byte value, so the capital R comes before the lower-case names.
  EXPECT_EQ(copy->names(), (std::vector<std::string>{"README", "config.js", "notes.txt"}));
  // The latest config.js no longer holds the text, so this match comes from an older commit.
  EXPECT_EQ(copy->content_matches("SECRET[0-9]+"), std::vector<std::string>{"config.js"});
  // Matches "add config" and "rotate token" but not "tidy up", hence two labels, the newest first.
  const auto labels = copy->message_matches("(config|token)");
  ASSERT_TRUE(labels.has_value());
  ASSERT_EQ(labels->size(), 2u);
  EXPECT_TRUE((*labels)[0].starts_with("commit message "));
  const std::string newest = repo.git({"rev-parse", "--short", "HEAD"});
  // The command's output ends in a newline, which is cut off before comparing.
  EXPECT_EQ((*labels)[0], "commit message " + newest.substr(0, newest.size() - 1));

  // The path is saved first, because the assignment below replaces the object that knows it.
  const fs::path work = copy->work();
  EXPECT_TRUE(fs::exists(work));
  copy = Isolated::copy(world.env(), repo.path(), "other", base());  // the first copy is discarded
  EXPECT_FALSE(fs::exists(work));
  // The move in the next block hands the folder to a local object, and the end of that block must
  // delete it although the moved-from copy still exists.
  const fs::path second = copy->work();
  { auto gone = std::move(*copy); }
  EXPECT_FALSE(fs::exists(second));
  EXPECT_TRUE(base_entries().empty());
}

// Covers a failure that names the missing branch and one caused by the folder's name; both must
// leave the state folder empty.
TEST_F(IsolatedTest, FailedCopiesLeaveNoWorkingFolder) {
  const auto missing = Isolated::copy(world.env(), repo.path(), "no-such-branch", base());
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("no-such-branch"), std::string::npos) << missing.error();
  EXPECT_TRUE(base_entries().empty());

  // The byte 0xff can't occur in valid UTF-8, but Linux filesystems accept it in a name.
  const fs::path odd = world.home() / "odd\xff";
  fs::create_directories(odd);
  EXPECT_EQ(testing::error_of(Isolated::copy(world.env(), odd, "main", base())), "This project's folder name can't be used.");
  EXPECT_TRUE(base_entries().empty());
}

TEST_F(IsolatedTest, PushRefusesOtherAddressesWithoutRunningGit) {
  auto copy = Isolated::copy(world.env(), repo.path(), "main", base());
  ASSERT_TRUE(copy.has_value()) << copy.error();
  const auto before = processes_started();
  for (const char* url : {"http://github.com/o/r.git", "https://gitlab.com/o/r.git", "https://github.com.evil/o/r.git",
                          "https://github.com/r.git", "https://github.com/o/r/x.git", "https://github.com/o/r",
                          "https://github.com/o/r e.git", "https://github.com/o/r\xc3\xa9.git", "https://github.com/",
                          "https://github.com/o/--upload-pack=x.git", "file:///tmp/o/r.git", "ext::sh -c x"}) {
    const auto pushed = copy->push(url, "!true");
    ASSERT_FALSE(pushed.has_value()) << url;
    EXPECT_NE(pushed.error().find("https://github.com/"), std::string::npos);
  }
  // Compared once after the loop, so it covers all the addresses together.
  EXPECT_EQ(processes_started(), before);
}

TEST(IsolatedFiles, SplitsSortsAndDeduplicates) {
  using namespace std::string_literals;
  // Splitting gives b, a, b and an empty piece; the empty one and the repeat are dropped and the
  // rest is sorted. The s suffix keeps the embedded zero bytes, which a plain literal would end
  // at.
  EXPECT_EQ(Isolated::files("b\0a\0b\0\0"s), (std::vector<std::string>{"a", "b"}));
  // A newline separates names just as a zero byte does, even within one input.
  EXPECT_EQ(Isolated::files("y\nx\0"s), (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(Isolated::files("").empty());
}

}  // namespace
}  // namespace dustpail::git
