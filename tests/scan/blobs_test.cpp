// The blob reader against real repositories made in each test.
#include "core/scan/blobs.h"

#include <chrono>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "core/scan/git.h"
#include "tests/support/support.h"

namespace dustpail::git {
namespace {

using namespace std::string_literals;
using testing::GitRepo;
using testing::World;

// Commit time in Unix seconds, fixed so that the repositories don't depend on the day the tests
// run.
constexpr std::int64_t kBlobT = 1'700'000'000;

class BlobsTest : public ::testing::Test {
 protected:
  BlobsTest() : repo(world.home() / "r") {}
  // Resolves a revision to its hexadecimal id by running git rev-parse. The output ends in a
  // newline, which pop_back drops; left on, the id would be neither valid hexadecimal nor equal to
  // the oid handed to the matcher.
  std::string id(const std::string& rev) {
    std::string h = repo.git({"rev-parse", rev});
    h.pop_back();
    return h;
  }
  // A deadline far enough away that tests about other things don't run into it.
  static spawn::Clock::time_point soon() { return spawn::Clock::now() + std::chrono::seconds(60); }

  // Must stay declared before repo: members are built in declaration order, and repo's path is
  // taken from world.home().
  World world;
  GitRepo repo;
};

TEST_F(BlobsTest, ExactBytesOfBlobsOnlyAndWithinTheCap) {
  // The s suffix keeps the NUL bytes. As a plain C string this would end at the first one and hold
  // just "a".
  const std::string binary = "a\0b\nc\r\n\0\0end"s;
  // With the cap of 100 used below, cap.txt is exactly at the limit and still read, while over.txt
  // is one byte past it.
  repo.commit("one", kBlobT, {{"bin.dat", binary}, {"cap.txt", std::string(100, 'x')}, {"over.txt", std::string(101, 'y')},
                          {"empty.txt", ""}});
  std::map<std::string, std::string> seen;
  std::vector<std::string> order;
  // Copies both views, so the checks after the call don't depend on how long the reader's buffer
  // lives.
  const auto matcher = [&](std::string_view oid, std::string_view content) {
    order.emplace_back(oid);
    seen[std::string(oid)] = std::string(content);
  };
  // The ids to skip stand between ones to read: a reader that lost its place after a skipped
  // object would give cap.txt the wrong bytes or order.
  const std::vector<std::string> ids = {id("HEAD:bin.dat"), id("HEAD"), id("HEAD^{tree}"), std::string(40, '0'),
                                        id("HEAD:over.txt"), id("HEAD:cap.txt"), id("HEAD:empty.txt")};
  // Skipped objects don't make the read incomplete: four of the seven ids yield nothing and the
  // result is still true.
  EXPECT_TRUE(cat_blobs(world.env(), repo.path(), ids, 100, soon(), matcher));
  EXPECT_EQ(order, (std::vector<std::string>{ids[0], ids[5], ids[6]}));  // commit, tree, missing, over cap skipped
  EXPECT_EQ(seen[ids[0]], binary);
  EXPECT_EQ(seen[ids[5]], std::string(100, 'x'));
  // Indexing the map would create an empty string for an id never seen, so it is the order check
  // above that proves the empty blob was handed over.
  EXPECT_EQ(seen[ids[6]], "");
}

TEST_F(BlobsTest, EmptyAndNonHexIdsAreNotRead) {
  repo.commit("one", kBlobT, {{"a.txt", "secret"}});
  int calls = 0;
  const auto count = [&](std::string_view, std::string_view) { ++calls; };
  EXPECT_TRUE(cat_blobs(world.env(), repo.path(), {}, 1000, soon(), count));
  // "HEAD:a.txt" names the blob, but only hexadecimal ids reach git.
  EXPECT_TRUE(cat_blobs(world.env(), repo.path(), {"HEAD:a.txt", ""}, 1000, soon(), count));
  EXPECT_EQ(calls, 0);
}

TEST_F(BlobsTest, PassedDeadlineIsIncomplete) {
  repo.commit("one", kBlobT, {{"a.txt", "a"}});
  int calls = 0;
  const auto count = [&](std::string_view, std::string_view) { ++calls; };
  EXPECT_FALSE(cat_blobs(world.env(), repo.path(), {id("HEAD:a.txt")}, 1000, spawn::Clock::now() - std::chrono::seconds(1), count));
}

TEST_F(BlobsTest, DeadlineDuringOutputKeepsWhatWasSeen) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < 100; ++i) files["f" + std::to_string(i)] = "content " + std::to_string(i);
  repo.commit("many", kBlobT, files);
  std::vector<std::string> ids;
  for (int i = 0; i < 100; ++i) ids.push_back(id("HEAD:f" + std::to_string(i)));
  int calls = 0;
  // At 20 ms a call, 100 blobs need at least 2 seconds, far beyond the 300 ms allowed, so the
  // deadline falls while blobs are being handed over.
  const auto slow = [&](std::string_view, std::string_view) {
    ++calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  };
  // The deadline is taken here, after the hundred rev-parse runs, so that they don't use it up.
  EXPECT_FALSE(cat_blobs(world.env(), repo.path(), ids, 1000, spawn::Clock::now() + std::chrono::milliseconds(300), slow));
  EXPECT_LT(calls, 100);  // nothing is handed over once the deadline has passed
}

TEST_F(BlobsTest, UnsafeConfigurationStartsNoReader) {
  repo.commit("one", kBlobT, {{"a.txt", "a"}});
  repo.configure("[filter \"x=y\"]\n\tclean = cat\n");
  int calls = 0;
  // A refusal has to be false: true with no calls would look like a repository whose blobs were
  // all read.
  EXPECT_FALSE(cat_blobs(world.env(), repo.path(), {id("HEAD:a.txt")}, 1000, soon(), [&](auto, auto) { ++calls; }));
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace dustpail::git
