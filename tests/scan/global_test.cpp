// Global cache locations measured in a fixture HOME.
#include "core/scan/global.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/base/util.h"
#include "core/scan/scan.h"
#include "tests/support/support.h"
#include "tests/support/trees.h"

namespace dustpail::global {
namespace {

using namespace dustpail::testing;
using model::Tier;

std::uint64_t allocated(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

void tool(const fs::path& path, const std::string& script) {
  write_file(path, "#!/bin/sh\n" + script, 0755);
  fs::permissions(path, fs::perms(0755));
}

TEST(GlobalCaches, FixtureHome) {
  World world;
  const fs::path home = world.home();
  const fs::path store = home / "stores" / "pnpm";
  tool(home / ".local/bin/pnpm", "[ \"$1 $2\" = \"store path\" ] && echo " + store.string() + "\n");

  allocate_file(store / "v3/files/00/blob", 70'000'000);
  allocate_file(home / ".npm/_cacache/content-v2/sha512/ab", 12'208 * 4096);  // just above 50 MB
  allocate_file(home / "Library/Caches/Yarn/v6/npm-x.tgz", 12'207 * 4096);    // just below
  allocate_file(home / "Library/Caches/Homebrew/downloads/pkg.tar.gz", 60'000'000);
  const fs::path docker = docker_image(home);
  sparse_file(docker, 1ULL << 30);

  scan::Options o;
  o.env = world.env();
  o.global = true;
  const auto r = scan::scan(o);
  const auto& g = r.global_findings;
  ASSERT_EQ(g.size(), 4u);

  EXPECT_EQ(g[0].label, "pnpm store");
  EXPECT_EQ(g[0].path, store.string());
  EXPECT_EQ(g[0].id, util::id_for(store));
  EXPECT_EQ(g[0].detector, "pm_cache");
  EXPECT_EQ(g[0].tier, Tier::Redownloadable);
  EXPECT_EQ(g[0].cleaner, "pnpm");
  EXPECT_EQ(g[0].clean_command, "pnpm store prune");
  EXPECT_EQ(g[0].note, "projects keep their own copies; installs download again");
  EXPECT_EQ(g[0].bytes, allocated(store / "v3/files/00/blob"));

  EXPECT_EQ(g[1].label, "Homebrew downloads");
  EXPECT_EQ(g[1].clean_command, "brew cleanup -s");
  EXPECT_FALSE(g[1].cleaner);
  EXPECT_EQ(g[1].note, "brew cleanup also removes old installed versions and unused dependencies");

  EXPECT_EQ(g[2].label, "npm cache");
  EXPECT_EQ(g[2].cleaner, "npm");
  EXPECT_EQ(g[2].clean_command, "npm cache clean --force");
  EXPECT_FALSE(g[2].note);
  EXPECT_EQ(g[2].bytes, 12'208u * 4096);

  EXPECT_EQ(g[3].label, "Docker disk image");
  EXPECT_EQ(g[3].detector, "docker_raw");
  EXPECT_EQ(g[3].tier, Tier::Precious);
  EXPECT_EQ(g[3].bytes, 0u);
  EXPECT_EQ(g[3].apparent_bytes, 1ULL << 30);
  EXPECT_EQ(g[3].cleaner, "docker");
  EXPECT_EQ(g[3].clean_command, "docker builder prune --builder default --force && docker image prune --force");
  EXPECT_EQ(g[3].note, "volumes, containers and tagged images stay");
  for (const auto& f : g) {
    EXPECT_FALSE(f.restore_command);
    EXPECT_FALSE(f.dir_mtime);
    EXPECT_FALSE(f.branch);
  }

  // Precious bytes count nowhere; the caches are redownloadable.
  const std::uint64_t caches = g[0].bytes + g[1].bytes + g[2].bytes;
  EXPECT_EQ(r.summary.reclaimable_by_tier.redownloadable, caches);
  EXPECT_EQ(r.summary.reclaimable_by_tier.regenerable, 0u);
  EXPECT_EQ(r.summary.reclaimable_bytes, caches);

  // Without the option nothing is measured.
  EXPECT_TRUE(scan::scan(scan::Options{.env = world.env()}).global_findings.empty());
}

TEST(GlobalCaches, TableAndEmptyHome) {
  World world;
  const auto table = spots(world.env(), world.home());
  ASSERT_EQ(table.size(), 22u);
  EXPECT_EQ(table[13].label, "Xcode build cache");
  EXPECT_EQ(table[13].tier, Tier::Regenerable);
  EXPECT_EQ(table[17].command, "ollama rm <model>");
  EXPECT_FALSE(table[17].cleaner);
  EXPECT_EQ(table[21].path, world.home() / "Library/Application Support/Cursor/User/workspaceStorage");

  size::Sizer sizer;
  EXPECT_TRUE(scan(world.env(), sizer).empty());
  world.env().home.reset();
  sparse_file(docker_image(world.home()), 10);
  EXPECT_TRUE(scan(world.env(), sizer).empty());
}

TEST(GlobalCaches, PnpmIsAskedOnlyWhenTrustedAndWithinItsLimit) {
  World world;
  const fs::path home = world.home();
  const fs::path fallback = home / "Library/pnpm/store";
  EXPECT_EQ(pnpm_store(world.env(), home), fallback);

  // A pnpm that only PATH knows is never started.
  const fs::path planted = home / "planted";
  tool(planted / "pnpm", "touch " + (home / "ran").string() + "\necho /planted/store\n");
  world.env().vars["PATH"] = planted.string() + ":" + Env::from_process().var("PATH").value_or("/usr/bin:/bin");
  EXPECT_EQ(pnpm_store(world.env(), home), fallback);
  EXPECT_FALSE(fs::exists(home / "ran"));

  const fs::path trusted = home / ".local/bin/pnpm";
  // Failing with a message on standard output.
  tool(trusted, "echo ' ERR_PNPM_NO_STORE  no store'\nexit 1\n");
  EXPECT_EQ(pnpm_store(world.env(), home), fallback);
  // Hanging: killed at the limit.
  tool(trusted, "exec sleep 30\n");
  EXPECT_EQ(pnpm_store(world.env(), home, std::chrono::milliseconds(200)), fallback);
  // Answering.
  tool(trusted, "echo /somewhere/store/v3\n");
  EXPECT_EQ(pnpm_store(world.env(), home), "/somewhere/store/v3");
  EXPECT_EQ(spots(world.env(), home)[0].path, "/somewhere/store/v3");
}

}  // namespace
}  // namespace dustpail::global
