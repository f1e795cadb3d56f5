// Clearing tool caches with the real package managers: pnpm, Yarn 1 and Bun from tests/tools
// (scripts/setup installs them from their lock file) and Debian's pip. A fixture home keeps
// each cache at its Linux place; the scan finds them, the plan picks the tools, the clearing
// runs them, and the saved scan then holds what is left.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/base/cache.h"
#include "core/base/state.h"
#include "core/clean/cache_plan.h"
#include "core/clean/cache_run.h"
#include "core/scan/global.h"
#include "core/scan/scan.h"
#include "core/scan/size.h"
#include "tests/support/support.h"
#include "tests/support/trees.h"

namespace dustpail::caches {
namespace {

namespace t = dustpail::testing;
namespace fs = std::filesystem;

const fs::path kTools = DUSTPAIL_TEST_TOOLS;

// The folders that hold the package managers' own programs (npm's .bin links go through
// shell stubs that the tools replace only when install scripts run).
std::vector<fs::path> tool_dirs() {
  return {kTools / "@pnpm/exe.linux-x64", kTools / "@oven/bun-linux-x64/bin", kTools / "yarn/bin", "/usr/bin", "/bin"};
}

std::size_t files_in(const fs::path& dir) {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file()) ++n;
  }
  return n;
}

const model::Finding* finding(const model::ScanReport& report, std::string_view cleaner) {
  for (const auto& f : report.global_findings) {
    if (f.cleaner == cleaner) return &f;
  }
  return nullptr;
}

TEST(CacheTools, RealPackageManagersClearTheirLinuxCaches) {
  for (const auto& dir : tool_dirs()) {
    ASSERT_TRUE(fs::is_directory(dir)) << dir << " is missing: run scripts/setup";
  }
  ASSERT_TRUE(fs::exists("/usr/bin/pip3")) << "pip3 is missing: run scripts/setup (python3-pip)";

  t::World world;
  const fs::path home = world.home();
  Env& env = world.env();
  env.tool_dirs = tool_dirs();
  // Yarn 1 run by root keeps its cache elsewhere unless XDG_CACHE_HOME names the folder; the
  // other tools follow it too.
  env.vars["XDG_CACHE_HOME"] = (home / ".cache").string();
  const std::vector<std::pair<std::string, std::string>> child = {
      {"HOME", home.string()}, {"XDG_CACHE_HOME", (home / ".cache").string()}, {"PATH", "/usr/bin:/bin"}};

  // pnpm's store, filled by a real install of a package from a local tarball; the project is
  // then gone, so its package is unreferenced.
  t::write_file(home / "tiny/package/package.json", R"({"name":"tiny","version":"1.0.0"})");
  t::write_file(home / "tiny/package/index.js", "module.exports = 1;\n");
  t::sh("tar czf tiny-1.0.0.tgz package", home / "tiny");
  t::write_file(home / "gone/package.json",
                R"({"name":"gone","private":true,"dependencies":{"tiny":"file:../tiny/tiny-1.0.0.tgz"}})");
  const auto installed =
      t::run_command({(kTools / "@pnpm/exe.linux-x64/pnpm").string(), "install", "--offline"}, home / "gone", child);
  ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
  fs::remove_all(home / "gone");
  const fs::path store = global::pnpm_store(env, home);
  ASSERT_TRUE(store.string().starts_with((home / ".local/share/pnpm/store").string())) << store;
  const std::size_t store_files = files_in(store / "files");
  ASSERT_GT(store_files, 0u);

  // The others, large enough for the scan to report them.
  const fs::path yarn = home / ".cache/yarn/v6/npm-left-pad-1.3.0-integrity/node_modules/left-pad";
  // Bun keeps its cache in XDG_CACHE_HOME when that is set.
  const fs::path bun = home / ".cache/.bun/install/cache/left-pad@1.3.0@@@1";
  const fs::path pip = home / ".cache/pip";
  t::allocate_file(yarn / "index.js", 52'000'000);
  t::allocate_file(bun / "index.js", 53'000'000);
  // pip's HTTP cache as every pip since 20 keeps it (newer ones add http-v2 beside it).
  t::allocate_file(pip / "http/a/b/c/d/e/0123456789abcdef", 54'000'000);

  // Yarn's first start reads its whole bundle from disk; started once here, the plan's 15 s
  // version check measures Yarn on a busy machine, not a cold disk.
  const auto yarn_version = t::run_command({(kTools / "yarn/bin/yarn").string(), "--version"}, home, child);
  ASSERT_EQ(yarn_version.exit_code, 0) << yarn_version.out << yarn_version.err;

  scan::Options o;
  o.env = env;
  o.global = true;
  const auto report = scan::scan(o);
  for (const char* id : {"yarn", "bun", "pip"}) EXPECT_NE(finding(report, id), nullptr) << id;
  state::save_cache(env, report);

  const Plan plan = caches::plan(env, {"pnpm", "yarn", "bun", "pip"}, &report);
  ASSERT_TRUE(plan.skipped.empty()) << plan.skipped.front().first << ": " << plan.skipped.front().second;
  ASSERT_EQ(plan.jobs.size(), 4u);
  EXPECT_EQ(plan.jobs[1].path, (home / ".cache/yarn").string());
  EXPECT_EQ(plan.jobs[1].bytes, finding(report, "yarn")->bytes);
  EXPECT_EQ(plan.jobs[2].path, (home / ".cache/.bun/install/cache").string());
  EXPECT_EQ(plan.jobs[3].path, pip.string());

  auto cleared = clear(env, plan.jobs);
  ASSERT_TRUE(cleared) << cleared.error().text;
  ASSERT_EQ(cleared->outcomes.size(), 4u);
  for (const auto& outcome : cleared->outcomes) {
    EXPECT_TRUE(outcome.ok) << outcome.id << ": " << outcome.detail;
    EXPECT_EQ(outcome.detail, "Done") << outcome.id;
  }

  EXPECT_LT(files_in(store / "files"), store_files);
  EXPECT_FALSE(fs::exists(yarn));
  EXPECT_FALSE(fs::exists(bun));
  EXPECT_EQ(files_in(pip / "http"), 0u);

  // The saved scan holds what is left of each folder, measured again.
  const auto saved = state::read_cache(env);
  ASSERT_TRUE(saved);
  const size::Sizer sizer;
  for (const char* id : {"yarn", "bun", "pip"}) {
    const auto* f = finding(*saved, id);
    ASSERT_NE(f, nullptr) << id;
    EXPECT_LT(f->bytes, 1'000'000u) << id;
    ASSERT_TRUE(f->path) << id;
    EXPECT_LE(f->bytes, sizer.size_path(*f->path)) << id;
  }
}

}  // namespace
}  // namespace dustpail::caches
