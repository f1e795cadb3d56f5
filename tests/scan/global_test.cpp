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
using model::Finding;
using model::Tier;

// Disk space the file really occupies, since st_blocks counts units of 512 bytes whatever the
// filesystem's block size. EXPECT is used because ASSERT needs a function returning void. If stat
// fails, the zeroed struct makes the result 0 and the test goes on, already marked as failed.
std::uint64_t allocated(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

// Installs a shell script as a fake command line tool, replacing the one a previous step left at
// the same path. The explicit permissions call makes the mode exactly 0755, independent of the
// umask and of the mode of a file that was already there.
void tool(const fs::path& path, const std::string& script) {
  write_file(path, "#!/bin/sh\n" + script, 0755);
  fs::permissions(path, fs::perms(0755));
}

// One full scan with files on both sides of the size cutoff. 12,208 * 4096 is 50,003,968 bytes and
// is listed; 12,207 * 4096 is 49,999,872 bytes and is not, so Yarn is missing from the results.
// The findings come back largest first by allocated bytes, which puts the Docker image, with none,
// at the end.
TEST(GlobalCaches, FixtureHome) {
  World world;
  const fs::path home = world.home();
  const fs::path store = home / "stores" / "pnpm";
  // The script answers only to "store path"; with other arguments the test fails and it prints
  // nothing. The store lies outside pnpm's default folder, so finding it shows that the answer was
  // used.
  tool(home / ".local/bin/pnpm", "[ \"$1 $2\" = \"store path\" ] && echo " + store.string() + "\n");

  allocate_file(store / "v3/files/00/blob", 70'000'000);
  allocate_file(home / ".npm/_cacache/content-v2/sha512/ab", 12'208 * 4096);  // just above 50 MB
  allocate_file(home / ".cache/yarn/v6/npm-x.tgz", 12'207 * 4096);            // just below
  allocate_file(home / ".cache/Homebrew/downloads/pkg.tar.gz", 60'000'000);
  const fs::path docker = docker_image(home);
  // A sparse file of 1 GiB has that apparent size but no allocated blocks. The image is still
  // listed, although its allocated size is far below the cutoff that drops the Yarn cache.
  sparse_file(docker, 1ULL << 30);

  scan::Options o;
  o.env = world.env();
  o.global = true;
  const auto r = scan::scan(o);
  const auto& g = r.global_findings;
  // Has to be an ASSERT, because the checks below index g[0] to g[3].
  ASSERT_EQ(g.size(), 4u);

  EXPECT_EQ(g[0].label, "pnpm store");
  EXPECT_EQ(g[0].path, store.string());
  EXPECT_EQ(g[0].id, util::id_for(store));
  EXPECT_EQ(g[0].detector, "pm_cache");
  EXPECT_EQ(g[0].tier, Tier::Redownloadable);
  EXPECT_EQ(g[0].cleaner, "pnpm");
  EXPECT_EQ(g[0].clean_command, "pnpm store prune");
  EXPECT_EQ(g[0].note, "projects keep their own copies; installs download again");
  // 70,000,000 is not a multiple of 4096, so the file takes up slightly more than its length and
  // the expected value is read back from the filesystem. The npm file is a whole number of
  // 4096-byte blocks, so its size can be written out below.
  EXPECT_EQ(g[0].bytes, allocated(store / "v3/files/00/blob"));

  EXPECT_EQ(g[1].label, "Homebrew downloads");
  EXPECT_EQ(g[1].clean_command, "brew cleanup -s");
  // A finding can show a command without having a cleaner; the two fields are independent.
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
  // These optional fields must stay unset for every global finding, the Docker image included.
  for (const auto& f : g) {
    EXPECT_FALSE(f.restore_command);
    EXPECT_FALSE(f.dir_mtime);
    EXPECT_FALSE(f.branch);
  }

  // Precious bytes count nowhere; the caches are redownloadable.
  const std::uint64_t caches = g[0].bytes + g[1].bytes + g[2].bytes;
  // The three caches make up the whole redownloadable sum, and the same sum is the total, so
  // nothing is counted in a second tier.
  EXPECT_EQ(r.summary.reclaimable_by_tier.redownloadable, caches);
  EXPECT_EQ(r.summary.reclaimable_by_tier.regenerable, 0u);
  EXPECT_EQ(r.summary.reclaimable_bytes, caches);

  // Without the option nothing is measured.
  EXPECT_TRUE(scan::scan(scan::Options{.env = world.env()}).global_findings.empty());
}

// Looks a finding up by label so that a test need not depend on the order. The pointer refers into
// the caller's vector and is valid only while that vector lives unchanged; nullptr means that no
// finding has the label.
const Finding* labelled(const std::vector<Finding>& findings, std::string_view label) {
  for (const auto& f : findings) {
    if (f.label == label) return &f;
  }
  return nullptr;
}

// The same lookup for the table of spots, with the same limit on the pointer's lifetime, so the
// table has to be kept in a variable rather than passed as a temporary.
const Spot* spot_labelled(const std::vector<Spot>& table, std::string_view label) {
  for (const auto& s : table) {
    if (s.label == label) return &s;
  }
  return nullptr;
}

// The caches a Linux home keeps in its XDG folders, each found with its size and the command
// that clears it.
TEST(GlobalCaches, LinuxPlacesInAFixtureHome) {
  World world;
  const fs::path home = world.home();
  using O = std::optional<std::string>;
  // One row is one file to create and the finding it must lead to. An empty cleaner or command
  // means that the finding must have none, not that the check is skipped. Homebrew has a command
  // but no cleaner.
  const struct Case {
    const char* file;  // under HOME
    const char* label;
    O cleaner;
    O command;
  } cases[] = {
      {".cache/pip/http-v2/a/b/c/0123", "pip cache", "pip", "pip3 cache purge"},
      {".cache/yarn/v6/npm-left-pad-1.3.0-integrity/node_modules/left-pad/index.js", "Yarn cache", "yarn",
       "yarn cache clean"},
      {".yarn/berry/cache/left-pad-npm-1.3.0-1234567890-10c0.zip", "Yarn cache (Yarn 2 and later)", {}, {}},
      {".cache/ms-playwright/chromium-1140/chrome-linux/chrome", "Playwright browsers", {}, {}},
      {".cache/Cypress/13.6.0/Cypress/Cypress", "Cypress", {}, {}},
      {".cache/go-build/0a/0a1b2c3d-d", "Go build cache", "go_build", "go clean -cache"},
      {"go/pkg/mod/cache/download/golang.org/x/text/@v/v0.14.0.zip", "Go module cache", "go_mod",
       "go clean -modcache"},
      {".config/Cursor/User/workspaceStorage/5f1e/state.vscdb", "Cursor workspace data", {}, {}},
      {".cache/Homebrew/downloads/0123--node-22.tar.gz", "Homebrew downloads", {}, "brew cleanup -s"},
      {".bun/install/cache/left-pad@1.3.0@@@1/index.js", "Bun cache", "bun", "bun pm cache rm"},
      {".cache/uv/wheels-v1/pypi/x.whl", "uv cache", "uv", "uv cache prune"},
      {".cache/huggingface/hub/models--x/blobs/0123", "Hugging Face models", {}, {}},
  };
  // Just above the 50 MB cutoff, so that one file is enough to get each cache listed.
  constexpr std::uint64_t each = 51'000'000;
  for (const auto& c : cases) allocate_file(home / c.file, each);
  // Kept out of the table because it has no allocated bytes; it is checked by its apparent size
  // further down.
  sparse_file(home / ".docker/desktop/vms/0/data/Docker.raw", 1ULL << 30);

  scan::Options o;
  o.env = world.env();
  o.global = true;
  const auto found = scan::scan(o).global_findings;
  // Twelve cases and the Docker image make 13. The exact count catches an unexpected extra
  // finding, which the lookups by label would miss.
  ASSERT_EQ(found.size(), std::size(cases) + 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Finding* f = labelled(found, c.label);
    ASSERT_NE(f, nullptr);
    const fs::path file = home / c.file;
    // The path is optional, so it has to be present before the next check dereferences it.
    ASSERT_TRUE(f->path);
    // The added slash makes this a test for a parent folder. Without it, a finding for
    // ".cache/yarn" would also match a file below a sibling such as ".cache/yarn-old".
    EXPECT_TRUE(file.string().starts_with(*f->path + "/")) << *f->path;
    // Each cache holds a single file, so its size must equal that file's blocks; the folders
    // between the spot and the file must add nothing.
    EXPECT_EQ(f->bytes, allocated(file));
    EXPECT_EQ(f->cleaner, c.cleaner);
    EXPECT_EQ(f->clean_command, c.command);
  }
  const Finding* docker = labelled(found, "Docker disk image");
  ASSERT_NE(docker, nullptr);
  EXPECT_EQ(docker->path, std::optional((home / ".docker/desktop/vms/0/data/Docker.raw").string()));
  EXPECT_EQ(docker->apparent_bytes, 1ULL << 30);

  // The spots' folders themselves.
  const auto table = spots(world.env(), home);
  // The scan above only showed that each file lies somewhere below its finding; here the folders
  // must match exactly. The pnpm store is in the list although nothing was created there, because
  // the table names places whether or not they exist.
  const std::pair<const char*, fs::path> folders[] = {
      {"pip cache", home / ".cache/pip"},
      {"Yarn cache", home / ".cache/yarn"},
      {"Yarn cache (Yarn 2 and later)", home / ".yarn/berry/cache"},
      {"Playwright browsers", home / ".cache/ms-playwright"},
      {"Cypress", home / ".cache/Cypress"},
      {"Go build cache", home / ".cache/go-build"},
      {"Go module cache", home / "go/pkg/mod"},
      {"Cursor workspace data", home / ".config/Cursor/User/workspaceStorage"},
      {"pnpm store", home / ".local/share/pnpm/store"},
  };
  for (const auto& [label, folder] : folders) {
    const Spot* spot = spot_labelled(table, label);
    ASSERT_NE(spot, nullptr) << label;
    EXPECT_EQ(spot->path, folder) << label;
  }
  // Build results can be made again locally, so this spot differs in tier from the download
  // caches.
  EXPECT_EQ(spot_labelled(table, "Go build cache")->tier, Tier::Regenerable);
}

// XDG_CACHE_HOME, XDG_CONFIG_HOME and XDG_DATA_HOME move the tools' folders when they hold
// absolute paths; relative ones are ignored, as the desktop's rules say.
TEST(GlobalCaches, XdgFoldersMoveTheSpots) {
  World world;
  const fs::path home = world.home();
  // These lie below HOME at the same relative paths that the second pass puts in the variables.
  // Resolving a relative value against HOME would therefore give the first column and fail.
  const fs::path caches = home / "elsewhere/cache", settings = home / "elsewhere/config",
                 data = home / "elsewhere/data";
  // Most fallbacks are the usual .cache, .config and .local/share folders. Bun and Yarn 2 differ:
  // without a usable variable they go to a dot folder directly in HOME.
  const std::pair<const char*, std::pair<fs::path, fs::path>> moved[] = {
      // label, {with the variables, with relative ones}
      {"pip cache", {caches / "pip", home / ".cache/pip"}},
      {"uv cache", {caches / "uv", home / ".cache/uv"}},
      {"Yarn cache", {caches / "yarn", home / ".cache/yarn"}},
      {"Bun cache", {caches / ".bun/install/cache", home / ".bun/install/cache"}},
      {"Homebrew downloads", {caches / "Homebrew", home / ".cache/Homebrew"}},
      {"Playwright browsers", {caches / "ms-playwright", home / ".cache/ms-playwright"}},
      {"Cypress", {caches / "Cypress", home / ".cache/Cypress"}},
      {"Hugging Face models", {caches / "huggingface", home / ".cache/huggingface"}},
      {"Go build cache", {caches / "go-build", home / ".cache/go-build"}},
      {"Cursor workspace data",
       {settings / "Cursor/User/workspaceStorage", home / ".config/Cursor/User/workspaceStorage"}},
      {"pnpm store", {data / "pnpm/store", home / ".local/share/pnpm/store"}},
      {"Yarn cache (Yarn 2 and later)", {data / "yarn/berry/cache", home / ".yarn/berry/cache"}},
      // Tools that keep their own folder whatever the variables say.
      {"npm cache", {home / ".npm/_cacache", home / ".npm/_cacache"}},
      {"Puppeteer browsers", {home / ".cache/puppeteer", home / ".cache/puppeteer"}},
      {"Go module cache", {home / "go/pkg/mod", home / "go/pkg/mod"}},
  };
  // Both passes share one World, so the relative values overwrite the absolute ones and nothing of
  // the first pass may linger.
  for (const bool absolute : {true, false}) {
    SCOPED_TRACE(absolute ? "absolute" : "relative");
    auto& vars = world.env().vars;
    vars["XDG_CACHE_HOME"] = absolute ? caches.string() : "elsewhere/cache";
    vars["XDG_CONFIG_HOME"] = absolute ? settings.string() : "elsewhere/config";
    vars["XDG_DATA_HOME"] = absolute ? data.string() : "elsewhere/data";
    // Built anew in each pass, after the variables are set, since the paths are worked out from
    // the environment given to the call.
    const auto table = spots(world.env(), home);
    for (const auto& [label, where] : moved) {
      const Spot* spot = spot_labelled(table, label);
      ASSERT_NE(spot, nullptr) << label;
      EXPECT_EQ(spot->path, absolute ? where.first : where.second) << label;
    }
  }
}

// Go is asked where its caches are, with the cleaners' environment: the variables that place
// tools' files reach it, nothing else of the program's environment does.
TEST(GlobalCaches, GoIsAskedWhereItsCachesAre) {
  World world;
  const fs::path home = world.home();
  const fs::path go = home / ".local/bin/go";
  auto& vars = world.env().vars;
  vars["XDG_CACHE_HOME"] = "/elsewhere/cache";
  vars["GOPATH"] = "/elsewhere/gopath";
  // Stands for a variable that tools have no need of. The answering script exits with 3 if it can
  // see it.
  vars["DUSTPAIL_TEST_SECRET"] = "hunter2";
  // Without an answer, where go would put them by the same variables.
  const GoCaches fallback{"/elsewhere/cache/go-build", "/elsewhere/gopath/pkg/mod"};
  // The answering script exits with 2, 3 or 4 for wrong arguments, a leaked variable or a working
  // folder other than HOME. Each would bring back the fallback, whose build path ends in
  // "go-build" instead of "from-go", and fail the row. The failing script prints usable paths, but
  // its exit status discards them.
  const struct Case {
    const char* name;
    const char* script;  // empty: no go at all
    GoCaches expected;
  } cases[] = {
      {"no go", "", fallback},
      {"answering",
       "[ \"$1 $2 $3\" = 'env GOCACHE GOMODCACHE' ] || exit 2\n"
       "[ -z \"$DUSTPAIL_TEST_SECRET\" ] || exit 3\n"
       "[ \"$(pwd)\" = \"$HOME\" ] || exit 4\n"
       "echo \"$XDG_CACHE_HOME/from-go\"\necho \"$GOPATH/pkg/mod\"\n",
       {"/elsewhere/cache/from-go", "/elsewhere/gopath/pkg/mod"}},
      {"cache turned off", "echo off\necho /mods\n", {fallback.build, "/mods"}},
      {"failing", "echo /a\necho /b\nexit 1\n", fallback},
      {"relative answers", "echo a\necho b\n", fallback},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty script means that go must be absent. Removing a file that isn't there is no error,
    // which the first row relies on.
    if (*c.script) tool(go, c.script);
    else fs::remove(go);
    const GoCaches got = go_caches(world.env(), home);
    // The two answers are judged separately: "off" is not an absolute path, so the build cache
    // falls back while "/mods" from the same run is kept.
    EXPECT_EQ(got.build, c.expected.build);
    EXPECT_EQ(got.modules, c.expected.modules);
  }
  // The last row left a script with relative answers, so a working one is installed before
  // checking that the answers reach the table.
  tool(go, "echo /a\necho /b\n");
  const auto table = spots(world.env(), home);
  EXPECT_EQ(spot_labelled(table, "Go build cache")->path, "/a");
  EXPECT_EQ(spot_labelled(table, "Go module cache")->path, "/b");
  EXPECT_EQ(spot_labelled(table, "Go module cache")->cleaner, "go_mod");
}

// The table has its full length even in an empty home, since it lists places and not what exists.
// Entries are checked by position, so adding or moving one means changing the numbers here.
TEST(GlobalCaches, TableAndEmptyHome) {
  World world;
  const auto table = spots(world.env(), world.home());
  ASSERT_EQ(table.size(), 25u);
  EXPECT_EQ(table[13].label, "Xcode build cache");
  EXPECT_EQ(table[13].tier, Tier::Regenerable);
  EXPECT_EQ(table[17].command, "ollama rm <model>");
  EXPECT_FALSE(table[17].cleaner);
  EXPECT_EQ(table[21].path, world.home() / ".config/Cursor/User/workspaceStorage");

  size::Sizer sizer;
  // None of the places exists, which must give an empty result rather than an error.
  EXPECT_TRUE(scan(world.env(), sizer).empty());
  // With no home in the environment nothing is scanned, even though an image file is then created
  // in the fixture's folder.
  world.env().home.reset();
  sparse_file(docker_image(world.home()), 10);
  EXPECT_TRUE(scan(world.env(), sizer).empty());
}

// Walks pnpm_store through its outcomes in one World: no pnpm, one found only through PATH, then a
// failing, a hanging and an answering one in ~/.local/bin. In all but the last the default folder
// is returned.
TEST(GlobalCaches, PnpmIsAskedOnlyWhenTrustedAndWithinItsLimit) {
  World world;
  const fs::path home = world.home();
  const fs::path fallback = home / ".local/share/pnpm/store";
  EXPECT_EQ(pnpm_store(world.env(), home), fallback);

  // A pnpm that only PATH knows is never started.
  const fs::path planted = home / "planted";
  // The script leaves a file behind when it runs. Checking the returned path alone would miss a
  // pnpm that was started and whose answer was then dropped.
  tool(planted / "pnpm", "touch " + (home / "ran").string() + "\necho /planted/store\n");
  // The planted folder comes first, so an ordinary PATH search would pick it. The real PATH
  // follows it so that the script could still find touch and leave its trace.
  world.env().vars["PATH"] =
      planted.string() + ":" + Env::from_process(KeptReadings::none()).var("PATH").value_or("/usr/bin:/bin");
  EXPECT_EQ(pnpm_store(world.env(), home), fallback);
  EXPECT_FALSE(fs::exists(home / "ran"));

  const fs::path trusted = home / ".local/bin/pnpm";
  // Failing with a message on standard output.
  tool(trusted, "echo ' ERR_PNPM_NO_STORE  no store'\nexit 1\n");
  // The exit status decides: the text on standard output must not be taken for a path.
  EXPECT_EQ(pnpm_store(world.env(), home), fallback);
  // Hanging: killed at the limit.
  tool(trusted, "exec sleep 30\n");
  // The limit is 200 ms against a sleep of 30 seconds. With exec the sleep replaces the shell, so
  // ending that one process leaves no child running.
  EXPECT_EQ(pnpm_store(world.env(), home, std::chrono::milliseconds(200)), fallback);
  // Answering.
  tool(trusted, "echo /somewhere/store/v3\n");
  // The path is returned as printed, including the version folder, and need not exist.
  EXPECT_EQ(pnpm_store(world.env(), home), "/somewhere/store/v3");
  EXPECT_EQ(spots(world.env(), home)[0].path, "/somewhere/store/v3");
}

}  // namespace
}  // namespace dustpail::global
