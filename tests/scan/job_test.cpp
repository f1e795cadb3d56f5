// The scan job: what it reads, what it saves, and what a stop or a failing callback leaves.
#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/cache.h"
#include "core/base/text.h"
#include "core/scan/scan.h"
#include "tests/support/background.h"
#include "tests/support/support.h"

namespace dustpail::scan {
namespace {

using testing::World;
using testing::write_file;

// Two small node projects under git in `code`.
fs::path two_projects(const World& w) {
  const fs::path code = w.home() / "code";
  for (const char* name : {"shop", "blog"}) {
    testing::GitRepo repo(code / name);
    repo.commit("start", testing::now_seconds() - 3600, {{"package.json", "{}"}});
    write_file(code / name / "node_modules" / "x" / "index.js", "module.exports = 1\n");
  }
  return code;
}

// The scan of those two projects, without the process listing.
Job two_project_job(const World& w) {
  Job job;
  job.roots = std::vector<fs::path>{two_projects(w)};
  job.processes = false;
  return job;
}

TEST(ScanJob, ACancelledScanSavesNothingAndDoesNotWaitForAHangingGit) {
  World w;
  const Job job = two_project_job(w);
  const auto first = run_job(w.env(), job, {});
  ASSERT_TRUE(first) << first.error().text;
  ASSERT_EQ(first->projects.size(), 2u);
  const std::string saved = testing::read_file(w.state() / "last-scan.json");
  ASSERT_EQ(state::read_cache(w.env())->projects.size(), 2u);

  // Every git command now hangs for ten minutes, within a ten-minute limit, and notes its pid.
  // Only the stop can end this scan in time.
  const fs::path pids = w.home() / "git-pids";
  write_file(w.home() / "bin" / "git", "#!/bin/sh\necho $$ >> '" + pids.string() + "'\nexec sleep 600\n", 0755);
  Env env = w.env();
  env.git = w.home() / "bin" / "git";
  env.git_timeout = std::chrono::minutes(10);
  std::stop_source quit;
  env.stop = quit.get_token();
  std::jthread quitter([&] {
    if (testing::wait_for_file(pids)) quit.request_stop();
  });
  const auto cancelled = run_job(env, job, {});
  quitter.join();

  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, JobError::Kind::Cancelled);
  EXPECT_EQ(cancelled.error().text, kCancelledSentence);
  EXPECT_EQ(testing::read_file(w.state() / "last-scan.json"), saved);
  const std::string started = testing::read_file(pids);
  ASSERT_FALSE(text::lines(started).empty());
  for (const auto pid : text::lines(started)) {
    EXPECT_TRUE(testing::ended(std::stoi(std::string(pid)))) << "git " << pid << " outlived the stop";
  }
}

TEST(ScanJob, AThrowingProgressCallbackIsNotCalledAgainAndTheScanIsSaved) {
  World w;
  const Job job = two_project_job(w);
  int calls = 0;
  const auto report = run_job(w.env(), job, [&](std::uint64_t, std::uint64_t, std::string_view, std::uint64_t) {
    ++calls;
    throw std::runtime_error("the window is gone");
  });
  ASSERT_TRUE(report) << report.error().text;
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(report->projects.size(), 2u);
  ASSERT_TRUE(state::read_cache(w.env()));
  EXPECT_EQ(state::read_cache(w.env())->projects.size(), 2u);
}

// A state folder on a file system mounted read-only: the scan says the folder can't be written
// and names it, not that the disk is full.
TEST(ScanJob, AScanInAReadOnlyStateFolderSaysTheFolderCantBeWritten) {
  World w;
  const Job job = two_project_job(w);
  ASSERT_TRUE(run_job(w.env(), job, {}));
  const fs::path state = w.state();
  const auto answer = testing::in_own_mounts([&]() -> int {
    // The folder's own files stay reachable below a read-only copy of it.
    if (::mount(state.c_str(), state.c_str(), nullptr, MS_BIND, nullptr) != 0) return 77;
    if (::mount(nullptr, state.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) return 77;
    const auto again = run_job(w.env(), job, {});
    const std::string want = "The scan finished, but DustPail couldn't save it because " + state.string() +
                             " can't be written, so cleaning would work from an older scan. Make that folder "
                             "writable, then scan again.";
    if (again || again.error().text != want) {
      std::fprintf(stderr, "answered: %s\n", again ? "a saved scan" : again.error().text.c_str());
      return 1;
    }
    return 0;
  });
  if (!answer) GTEST_SKIP() << "a read-only mount isn't allowed here";
  EXPECT_EQ(*answer, 0);
}

TEST(ScanJob, AScanThatCantBeSavedSaysSo) {
  World w;
  const Job job = two_project_job(w);
  const auto first = run_job(w.env(), job, {});
  ASSERT_TRUE(first) << first.error().text;
  const std::string saved = testing::read_file(w.state() / "last-scan.json");

  // The disk is full: no file may grow past 100 bytes.
  testing::write_file(w.home() / "code" / "shop" / "more.txt", "another file");
  testing::FileSizeLimit disk(100);
  const auto again = run_job(w.env(), job, {});
  ASSERT_FALSE(again) << "the scan passed for saved";
  EXPECT_EQ(again.error().kind, JobError::Kind::Other);
  EXPECT_EQ(again.error().text, "The scan finished, but DustPail couldn't save it because the disk is full, so "
                                "cleaning would work from an older scan. Free some disk space, then scan again.");
  EXPECT_EQ(testing::read_file(w.state() / "last-scan.json"), saved) << "the older scan stays whole";
}

}  // namespace
}  // namespace dustpail::scan
