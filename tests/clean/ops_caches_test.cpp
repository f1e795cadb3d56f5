// The tool-cache operations of dpcore end to end, with fake tools handed over by --tools.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base/cache.h"
#include "core/base/state.h"
#include "core/scan/size.h"
#include "tests/clean/cache_fixture.h"
#include "tests/support/dpcore.h"

namespace dustpail {
namespace {

namespace t = dustpail::testing;
namespace nl = nlohmann;  // dpcore's output; `json` alone is dustpail::json

using t::dpcore;

// Looks at the direct children of the state folder, which must exist: directory_iterator throws
// when it can't open it.
bool no_run_folders(const fs::path& state) {
  for (const auto& e : fs::directory_iterator(state)) {
    if (e.path().filename().string().starts_with("run-")) return false;
  }
  return true;
}

TEST(DpcoreCaches, ExecPlanRunAndLog) {
  t::CacheWorld w;
  const std::string tools = w.tools().string();
  // Prints its arguments to stdout and its working folder to stderr, so the answer's text shows
  // both streams and where the tool ran.
  const auto echo = w.tool("echo-args", "echo \"$@\"; /bin/pwd >&2");

  const auto ran = dpcore(w.world, {"cache-exec", "--tools", tools, "5", echo.string(), "a b", "c"});
  ASSERT_TRUE(ran.is_object());
  EXPECT_EQ(ran["ok"], true);
  EXPECT_EQ(ran["timed_out"], false);
  const std::string text = ran["text"];
  // The tool ran in a run- folder inside the state folder, and the next check wants that folder
  // gone again once dpcore has answered.
  EXPECT_TRUE(text.starts_with("a b c\n" + w.state().string() + "/run-")) << text;
  EXPECT_TRUE(no_run_folders(w.state()));
  std::string err;
  dpcore(w.world, {"cache-exec", "--tools"}, 1, &err);
  EXPECT_TRUE(err.starts_with("Usage: dpcore cache-exec")) << err;

  model::ScanReport report;
  // The saved size is far above the 100,000 bytes written below, so the checks can tell a figure
  // taken from the scan from one measured on disk.
  model::Finding npm_cache = t::cache_finding("npm", "npm cache", 4'000'000'000'000);
  npm_cache.path = (w.home() / ".npm/_cacache").string();
  report.global_findings.push_back(npm_cache);
  state::save_cache(w.env, report);
  t::write_file(fs::path(*npm_cache.path) / "content-v2/blob", std::string(100'000, 'x'));
  w.tool("npm", "/bin/rm -rf " + *npm_cache.path + "/content-v2\necho cleaned");

  // npm is named twice but gives one job, and its bytes are counted once, from the saved scan. The
  // unknown id lands in skipped with a reason and doesn't fail the plan.
  const auto plan = dpcore(w.world, {"caches-plan", "--tools", tools, "npm", "nope", "npm"});
  EXPECT_EQ(plan["bytes"], 4'000'000'000'000);
  ASSERT_EQ(plan["jobs"].size(), 1u);
  EXPECT_EQ(plan["jobs"][0]["path"], npm_cache.path.value());
  EXPECT_EQ(plan["jobs"][0]["shown"], "npm cache clean --force");
  EXPECT_EQ(plan["skipped"], nl::json::parse(R"([["nope","DustPail doesn't know how to clear this"]])"));
  EXPECT_TRUE(no_run_folders(w.state()));

  {
    // The lock is held to the end of this block, so the run inside is refused and the one after it
    // can go ahead. The blob has to survive the refusal, or the later run couldn't free 100,000
    // bytes.
    auto held = state::lock(w.env);
    ASSERT_TRUE(held);
    dpcore(w.world, {"caches-run", "--tools", tools, "npm"}, 1, &err);
    EXPECT_EQ(err, std::string(state::kLockedSentence) + "\n");
  }

  // A tool that is missing doesn't stop the others: pnpm is skipped under its display name while
  // npm is cleared.
  const auto run = dpcore(w.world, {"caches-run", "--tools", tools, "npm", "pnpm"});
  ASSERT_EQ(run["outcomes"].size(), 1u);
  EXPECT_EQ(run["outcomes"][0]["id"], "npm");
  EXPECT_EQ(run["outcomes"][0]["ok"], true);
  EXPECT_EQ(run["skipped"], nl::json::parse(R"([["pnpm store","pnpm isn't installed"]])"));
  EXPECT_FALSE(run.contains("scan_warning"));  // the saved scan was lowered
  const std::uint64_t freed = run["outcomes"][0]["freed"];
  EXPECT_GE(freed, 100'000u);  // what the folder lost
  // The saved figure becomes what the folder measures now, not the old 4,000,000,000,000 less the
  // bytes freed.
  EXPECT_EQ(state::read_cache(w.env)->global_findings[0].bytes, size::Sizer().size_path(*npm_cache.path));

  const auto log = dpcore(w.world, {"caches-log"});
  // One entry: the plan and the refused run left nothing in the log, and the skipped pnpm isn't
  // among the ids.
  ASSERT_EQ(log["runs"].size(), 1u);
  EXPECT_EQ(log["runs"][0]["run"], run["run"]);
  EXPECT_EQ(log["runs"][0]["ids"], nl::json::parse(R"(["npm"])"));
  EXPECT_EQ(log["freed_total"], freed);
}

// The lowered scan can't be saved (the disk is full): the command line says so, as the app
// does, instead of answering plain success.
TEST(DpcoreCaches, ASavedScanThatCantBeLoweredIsSaid) {
  t::CacheWorld w;
  const fs::path npm_cache = w.home() / ".npm/_cacache";
  t::write_file(npm_cache / "content-v2/blob", std::string(100'000, 'x'));
  model::ScanReport report;
  model::Finding npm = t::cache_finding("npm", "npm cache", 4'000'000);
  npm.path = npm_cache.string();
  npm.note = std::string(100'000, 'n');  // a report far larger than the disk takes below
  report.global_findings.push_back(npm);
  state::save_cache(w.env, report);
  w.tool("npm", "/bin/rm -rf " + (npm_cache / "content-v2").string());

  // Declared outside the block so that the checks run after the file size limit is lifted. The
  // blob and the first save, both over 50,000 bytes, had to be written before it began.
  nl::json run;
  {
    t::FileSizeLimit disk(50'000);  // the log's lines fit
    run = t::dpcore_on_full_disk(w.world, {"caches-run", "--tools", w.tools().string(), "npm"});
  }
  ASSERT_EQ(run["outcomes"].size(), 1u);
  // The clearing itself still counts as a success; the failed save is told apart from it in
  // scan_warning.
  EXPECT_EQ(run["outcomes"][0]["ok"], true);
  EXPECT_EQ(run["scan_warning"], "DustPail couldn't update your last scan because the disk is full, so it still counts the caches that were cleared. "
                                 "Free some disk space, then scan again.");
}

}  // namespace
}  // namespace dustpail
