// Backup exclusions with a fake tmutil in a test folder that remembers what it excluded and
// every run it was asked for; the candidates from a saved report; the speed report's use of
// both; and the "not available" answers where there is no tmutil.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fmt/format.h>
#include <string>
#include <vector>

#include "core/base/env.h"
#include "core/base/model.h"
#include "core/clean/speed.h"
#include "core/scan/kept.h"
#include "tests/clean/fixture.h"
#include "tests/support/background.h"
#include "tests/clean/fake_tmutil.h"
#include "tests/support/support.h"

namespace dustpail {
namespace {

namespace t = dustpail::testing;
namespace fs = std::filesystem;
using speed::AppUse;
using t::kDestination;
using t::kFakeTmutil;

// 1 << 20 is 1,048,576 bytes. The candidate tests use exactly this size and one byte less to pin
// the smallest folder worth listing.
constexpr std::uint64_t MiB = 1 << 20;

// Each test gets its own home and tool folder, so the fake starts with no exclusions and no
// recorded runs. A test steers the fake by writing "destination", "refuse" or "stuck" into tools_,
// calls the speed functions with env_, and then compares both sides: the runs in calls() and the
// undo list on disk.
class Exclusions : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "no python3";
    // The fake is a Python script that keeps its state beside itself, which is why the tests find
    // its log and put its control files in the same folder.
    t::write_file(tools_ / "tmutil", kFakeTmutil, 0755);
    ::chmod((tools_ / "tmutil").c_str(), 0755);
    env_ = Env::for_home(w_.home(), scan::fresh_readings());
    // Goes in front of the folders already there, so that a tmutil in one of those doesn't come
    // first.
    env_.system_dirs.insert(env_.system_dirs.begin(), tools_.path());
  }

  // The runs of tmutil so far, each as its arguments.
  std::vector<std::vector<std::string>> calls() const {
    std::vector<std::vector<std::string>> out;
    const fs::path log = tools_ / "calls.jsonl";
    // The fake creates the log on its first run, so a missing file means tmutil wasn't started,
    // and a test can ask for calls().empty() without any preparation.
    if (!fs::exists(log)) return out;
    const std::string text = t::read_file(log);
    std::size_t start = 0;
    while (start < text.size()) {
      const auto nl = text.find('\n', start);
      // One record is one JSON array of arguments with the subcommand first. JSON escapes line
      // feeds inside strings, so a raw one can only end a record. The loop relies on the fake
      // writing one after the last record too, which leaves start equal to text.size().
      out.push_back(nlohmann::json::parse(text.substr(start, nl - start)).get<std::vector<std::string>>());
      start = nl + 1;
    }
    return out;
  }

  // Forgets the runs but not the exclusions: excluded.json stays, so a test can prepare a state
  // and then look only at the runs that follow.
  void clear_calls() const { fs::remove(tools_ / "calls.jsonl"); }

  // Makes n real folders, since tm_skip leaves out missing ones. The zero-padded parents (f000,
  // f001, … f119) make the order by name the same as the order in the returned vector.
  std::vector<std::string> folders(const std::string& under, int n) const {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) {
      const fs::path f = w_.home() / under / fmt::format("f{:03}", i) / "node_modules";
      fs::create_directories(f);
      out.push_back(f.string());
    }
    return out;
  }

  // The undo list, one path per line: tm_skip adds to it, tm_unskip rewrites it, and skipped reads
  // it.
  fs::path list() const { return w_.state() / "time-machine-skipped.txt"; }

  t::World w_;
  t::TempDir tools_;
  Env env_;
};

// Puts line feeds between the elements and none at the end: {"a", "b"} gives "a\nb". `to` is cut
// to the size, so the default reaches the last element.
std::string joined(const std::vector<std::string>& v, std::size_t from = 0, std::size_t to = std::string::npos) {
  std::string out;
  for (std::size_t i = from; i < std::min(to, v.size()); ++i) out += (i > from ? "\n" : "") + v[i];
  return out;
}

// The fake exits with success in all three cases, so the answer has to come from the printed text.
// A lone mount point line in another layout is not enough for a yes.
TEST_F(Exclusions, DestinationQuery) {
  EXPECT_FALSE(speed::time_machine_on(env_));
  t::write_file(tools_ / "destination", kDestination);
  EXPECT_TRUE(speed::time_machine_on(env_));
  t::write_file(tools_ / "destination", "Mount Point : /Volumes/x\n");
  EXPECT_FALSE(speed::time_machine_on(env_));
  // Three questions make three runs, so the answer isn't kept from one call to the next.
  EXPECT_EQ(calls(), std::vector<std::vector<std::string>>(3, {"destinationinfo"}));
}

// 120 folders split into 50, 50 and 20. Each batch is one addexclusion run and one isexcluded run,
// which makes six.
TEST_F(Exclusions, SkipInBatchesOfFiftyEachFollowedByOneQuery) {
  const auto paths = folders("code", 120);
  const auto count = speed::tm_skip(env_, paths);
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(*count, 120u);

  const auto runs = calls();
  ASSERT_EQ(runs.size(), 6u);
  const std::pair<std::size_t, std::size_t> spans[] = {{0, 50}, {50, 100}, {100, 120}};
  for (std::size_t b = 0; b < 3; ++b) {
    std::vector<std::string> add = {"addexclusion", "--"};
    std::vector<std::string> query = {"isexcluded"};
    for (std::size_t i = spans[b].first; i < spans[b].second; ++i) {
      add.push_back(paths[i]);
      query.push_back(paths[i]);
    }
    // Even places hold the additions and odd ones the queries: batch 2 is runs[4] and runs[5].
    // Only the addition has "--" before the paths; the fake asserts on it.
    EXPECT_EQ(runs[2 * b], add) << b;
    EXPECT_EQ(runs[2 * b + 1], query) << b;
  }
  EXPECT_EQ(t::read_file(list()), joined(paths) + "\n");
  struct stat st{};
  ASSERT_EQ(::stat(list().c_str(), &st), 0);
  // The mask keeps the special bits as well as the permission bits, so equality means read and
  // write for the owner and nothing else.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(speed::skipped(env_), paths);
}

// The fake drops a refused path without an error, so only the isexcluded run that follows can show
// that paths[2] wasn't taken.
TEST_F(Exclusions, SkipCountsWhatTheQueryConfirmsAndListsEachFolderOnce) {
  const auto paths = folders("code", 3);
  t::write_file(tools_ / "refuse", paths[2] + "\n");
  ASSERT_EQ(speed::tm_skip(env_, {paths[0]}), 1u);
  // The count covers the folders of this call that are excluded now, paths[0] from the earlier
  // call included. The list still gains only paths[1], because paths[0] is in it already.
  EXPECT_EQ(speed::tm_skip(env_, {paths[0], paths[1], paths[2]}), 2u);
  EXPECT_EQ(t::read_file(list()), paths[0] + "\n" + paths[1] + "\n");
}

TEST_F(Exclusions, LinksFilesMissingAndRelativePathsAreLeftOut) {
  const auto paths = folders("code", 1);
  fs::create_directory_symlink(paths[0], w_.home() / "link");
  t::write_file(w_.home() / "file", "x");
  // Of six paths only paths[0] is a real folder with an absolute path. The last one names no
  // folder, and in a list with one path per line it would read back as two.
  const std::vector<std::string> given = {(w_.home() / "link").string(), (w_.home() / "file").string(),
                                          (w_.home() / "missing").string(), "code", paths[0],
                                          paths[0] + "\nsecond line"};
  EXPECT_EQ(speed::tm_skip(env_, given), 1u);
  const std::vector<std::vector<std::string>> want = {{"addexclusion", "--", paths[0]}, {"isexcluded", paths[0]}};
  // Both runs name the one good path, so the others are dropped before tmutil is asked and not
  // merely left uncounted.
  EXPECT_EQ(calls(), want);
  EXPECT_EQ(t::read_file(list()), paths[0] + "\n");
}

// One folder of each kind: paths[0] is released, paths[1] stays excluded whatever tmutil is told,
// and paths[2] no longer exists. Only the first counts as undone, and only the second stays on the
// list for another try.
TEST_F(Exclusions, UndoKeepsWhatStaysExcludedAndDropsWhatIsGone) {
  const auto paths = folders("code", 3);
  ASSERT_EQ(speed::tm_skip(env_, paths), 3u);
  t::write_file(tools_ / "stuck", paths[1] + "\n");
  fs::remove_all(fs::path(paths[2]).parent_path());
  clear_calls();

  EXPECT_EQ(speed::tm_unskip(env_), 1u);
  // The missing folder isn't handed to tmutil at all. The query after the removal is what reveals
  // the stuck one.
  const std::vector<std::vector<std::string>> want = {{"removeexclusion", "--", paths[0], paths[1]},
                                                      {"isexcluded", paths[0], paths[1]}};
  EXPECT_EQ(calls(), want);
  EXPECT_EQ(t::read_file(list()), paths[1]);  // no line feed after an undo

  fs::remove_all(fs::path(paths[1]).parent_path());
  clear_calls();
  // With the last listed folder gone there is nothing to ask, so tmutil isn't run. The list is
  // emptied but the file stays.
  EXPECT_EQ(speed::tm_unskip(env_), 0u);
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(fs::exists(list()));
  EXPECT_EQ(t::read_file(list()), "");
}

TEST_F(Exclusions, UndoInBatchesOfFifty) {
  const auto paths = folders("code", 60);
  // The odd ending checks the reading of the list: a carriage return kept on the last path, or an
  // empty line taken as an entry, would make skipped() differ from paths.
  t::write_file(list(), joined(paths) + "\r\n\n", 0600);
  EXPECT_EQ(speed::skipped(env_), paths);
  EXPECT_EQ(speed::tm_unskip(env_), 60u);
  const auto runs = calls();
  ASSERT_EQ(runs.size(), 4u);
  // Fifty paths plus "removeexclusion" and "--" make 52 arguments, and the query has one word
  // less. The other ten paths give 12 and 11. The fake never excluded these folders, so its query
  // reports them all as included and all 60 count as undone.
  EXPECT_EQ(runs[0].size(), 52u);
  EXPECT_EQ(runs[1].size(), 51u);
  EXPECT_EQ(runs[2].size(), 12u);
  EXPECT_EQ(runs[3].size(), 11u);
  EXPECT_EQ(t::read_file(list()), "");
}

TEST_F(Exclusions, ListsThatCannotBeWritten) {
  const auto paths = folders("code", 1);
  fs::create_directories(list());  // a folder where the list belongs
  const auto skip = speed::tm_skip(env_, paths);
  ASSERT_FALSE(skip);
  EXPECT_EQ(skip.error(), "Couldn't write the list for undo.");
  // The list is written after tmutil has done its work, so a failed write reports an error while
  // the exclusion is already in force.
  EXPECT_EQ(speed::excluded(env_, paths).size(), 1u);  // the exclusion itself stays
  const auto undo = speed::tm_unskip(env_);
  ASSERT_FALSE(undo);
  EXPECT_EQ(undo.error(), "Couldn't update the list.");
}

// Both calls stop before tmutil runs. Otherwise a skip would exclude folders with no list to undo
// them from.
TEST_F(Exclusions, WithoutAStateFolder) {
  Env env = env_;
  env.state_dir.reset();
  const auto skip = speed::tm_skip(env, folders("code", 1));
  ASSERT_FALSE(skip);
  EXPECT_EQ(skip.error(), "No DustPail data folder.");
  const auto undo = speed::tm_unskip(env);
  ASSERT_FALSE(undo);
  EXPECT_EQ(undo.error(), "No DustPail data folder.");
  EXPECT_TRUE(calls().empty());
}

TEST_F(Exclusions, CandidatesFiltersAndOrder) {
  const fs::path code = w_.home() / "code";
  const fs::path app = code / "app";
  const fs::path app2 = code / "app2";
  const fs::path shop = code / "shop";
  const fs::path twin = code / "twin";
  for (const auto* sub : {"app/node_modules", "app2/node_modules", "shop/node_modules", "shop/dist", "shop/build",
                          "shop/.venv", "shop/vendor/cache", "shop/wt", "shop/target", "shop/dis", "twin/a",
                          "twin/b"}) {
    fs::create_directories(code / sub);
  }
  t::write_file(shop / "not-a-folder", "x");
  fs::create_directory_symlink(shop / "dist", shop / "dist-link");
  t::write_file(w_.state() / "protected.json", "[\n  \"" + app.string() + "\",\n  \"" + (shop / "dis").string() + "\"\n]",
                0600);
  t::write_file(w_.state() / "settings.json", R"({"excluded": [")" + (shop / "vendor").string() + R"("]})", 0600);

  model::Finding redownload = t::regen_finding(shop / ".venv", 9 * MiB);
  redownload.tier = model::Tier::Redownloadable;
  model::Finding no_path = t::regen_finding(shop / "x", 9 * MiB);
  no_path.path.reset();
  model::ScanReport report;
  report.projects.push_back(t::project_record(app, model::State::Dead, {t::regen_finding(app / "node_modules", 9 * MiB)}));
  report.projects.push_back(
      t::project_record(app2, model::State::Dead, {t::regen_finding(app2 / "node_modules", 9 * MiB)}));
  // Nearly every finding here tries one filter: a size one byte too small, the wrong tier, no
  // path, a worktree, a folder under an excluded one, a missing folder, a plain file. Those of 9
  // MiB would head the result if they got through. The link to a folder is accepted here, unlike
  // in tm_skip.
  report.projects.push_back(t::project_record(
      shop, model::State::Dead,
      {t::regen_finding(shop / "build", MiB - 1), t::regen_finding(shop / "dist", MiB),
       t::regen_finding(shop / "node_modules", 5 * MiB), redownload, no_path,
       t::worktree_finding(shop / "wt", 9 * MiB, "feature"), t::regen_finding(shop / "vendor" / "cache", 9 * MiB),
       t::regen_finding(shop / "gone", 9 * MiB), t::regen_finding(shop / "not-a-folder", 9 * MiB),
       t::regen_finding(shop / "dist-link", 2 * MiB), t::regen_finding(twin / "b", 5 * MiB)}));
  // twin/b is also reported under shop and must appear once. It stands before twin/a so that the
  // order in the result can't come from the order in the report.
  report.projects.push_back(t::project_record(
      twin, model::State::Dead, {t::regen_finding(twin / "b", 5 * MiB), t::regen_finding(twin / "a", 5 * MiB)}));

  // Largest first, and equal sizes by path: the three folders of 5 MiB come as shop/node_modules,
  // twin/a, twin/b.
  const std::vector<AppUse> want = {
      {(shop / "node_modules").string(), 5 * MiB}, {(twin / "a").string(), 5 * MiB}, {(twin / "b").string(), 5 * MiB},
      {(shop / "dist-link").string(), 2 * MiB},    {(shop / "dist").string(), MiB},
  };
  EXPECT_EQ(speed::tm_candidates(env_, report, false), want);
  EXPECT_TRUE(calls().empty());

  // With the query, what Time Machine already skips is left out.
  ASSERT_EQ(speed::tm_skip(env_, {(twin / "a").string()}), 1u);
  clear_calls();
  auto fewer = want;
  // Index 1 is twin/a, the folder just skipped.
  fewer.erase(fewer.begin() + 1);
  EXPECT_EQ(speed::tm_candidates(env_, report, true), fewer);
  ASSERT_EQ(calls().size(), 1u);
  // "isexcluded" plus the five folders that passed the other filters: the query comes last and
  // asks about nothing that is already out.
  EXPECT_EQ(calls()[0].size(), 6u);
}

TEST_F(Exclusions, TheCandidatesQueryAsksInBatchesOfAHundred) {
  model::ScanReport report;
  std::vector<model::Finding> findings;
  for (const auto& p : folders("big", 120)) findings.push_back(t::regen_finding(p, 2 * MiB));
  report.projects.push_back(t::project_record(w_.home() / "big", model::State::Dead, findings));
  EXPECT_EQ(speed::tm_candidates(env_, report, true).size(), 120u);
  const auto runs = calls();
  ASSERT_EQ(runs.size(), 2u);
  // A hundred paths plus the subcommand, then the remaining twenty plus one. This query has its
  // own batch size, twice the one used for skipping.
  EXPECT_EQ(runs[0].size(), 101u);
  EXPECT_EQ(runs[1].size(), 21u);
}

TEST_F(Exclusions, TheSpeedReportCountsCandidatesWithoutTheQuery) {
  const auto paths = folders("code", 2);
  model::ScanReport report;
  report.projects.push_back(t::project_record(w_.home() / "code", model::State::Dead,
                                              {t::regen_finding(paths[0], 3 * MiB), t::regen_finding(paths[1], 4 * MiB)}));
  // Neither path exists, yet tm_skipped is 2 throughout: it counts the entries of the list without
  // looking at the folders, with or without a backup disk.
  t::write_file(list(), "/somewhere/else\n/and/more\n", 0600);
  env_.model_port = t::free_loopback_port();

  auto s = speed::speed(env_, &report);
  EXPECT_FALSE(s.time_machine);
  // The report holds two candidates, but without a backup disk they aren't counted.
  EXPECT_EQ(s.tm_folders, 0u);
  EXPECT_EQ(s.tm_skipped, 2u);

  t::write_file(tools_ / "destination", kDestination);
  clear_calls();
  s = speed::speed(env_, &report);
  EXPECT_TRUE(s.time_machine);
  EXPECT_EQ(s.tm_folders, 2u);
  EXPECT_EQ(s.tm_bytes, 7 * MiB);
  EXPECT_EQ(s.tm_skipped, 2u);
  EXPECT_TRUE(s.ollama.empty());
  // Only the destination is asked for. The folder count is therefore made without isexcluded and
  // can include folders that Time Machine already skips.
  EXPECT_EQ(calls(), std::vector<std::vector<std::string>>{{"destinationinfo"}});

  // A null report is allowed: the folder figures are zero and the rest is still filled in.
  s = speed::speed(env_, nullptr);
  EXPECT_TRUE(s.time_machine);
  EXPECT_EQ(s.tm_folders, 0u);
  EXPECT_EQ(s.tm_bytes, 0u);
  EXPECT_EQ(s.tm_skipped, 2u);
  EXPECT_GT(s.memory.total_bytes, 0u);
}

TEST_F(Exclusions, NotAvailableWithoutTmutil) {
  t::TempDir empty;
  Env env = Env::for_home(w_.home(), scan::fresh_readings());
  // Replaces the whole search list with one empty folder, so neither the fake nor a real tmutil
  // can be found.
  env.system_dirs = {empty.path()};
  env.model_port = t::free_loopback_port();
  const auto paths = folders("code", 1);
  model::ScanReport report;
  report.projects.push_back(
      t::project_record(w_.home() / "code", model::State::Dead, {t::regen_finding(paths[0], 3 * MiB)}));

  EXPECT_FALSE(speed::time_machine_on(env));
  const auto skip = speed::tm_skip(env, paths);
  ASSERT_FALSE(skip);
  EXPECT_EQ(skip.error(), "Time Machine has no backup disk set up.");
  EXPECT_FALSE(fs::exists(list()));

  t::write_file(list(), paths[0] + "\n", 0600);
  // Undo without tmutil is no error but does nothing, and the list keeps its entry so that a later
  // undo can still use it.
  EXPECT_EQ(speed::tm_unskip(env), 0u);
  EXPECT_EQ(t::read_file(list()), paths[0] + "\n");

  EXPECT_TRUE(speed::excluded(env, paths).empty());
  // When the query can't be made, the folder stays a candidate: not knowing is treated as not
  // excluded.
  EXPECT_EQ(speed::tm_candidates(env, report, true).size(), 1u);
  const auto s = speed::speed(env, &report);
  EXPECT_FALSE(s.time_machine);
  EXPECT_EQ(s.tm_folders, 0u);
  EXPECT_EQ(s.tm_skipped, 1u);
  EXPECT_TRUE(calls().empty());
}

}  // namespace
}  // namespace dustpail
