// The developer driver's discovery, size and classify operations, run as a program.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base/time.h"
#include "tests/support/support.h"

#include <set>
#include <string_view>

namespace dustpail {
namespace {

namespace nl = nlohmann;  // dpcore's output; `json` alone is dustpail::json
using testing::run_command;
using testing::TempDir;
using testing::write_file;
using testing::World;

TEST(DpcoreDiscoverOps, DiscoverSizeAndClassify) {
  TempDir t;
  write_file(t / "code/app/package.json", R"({"scripts":{"build":"tsc"}})");
  write_file(t / "code/app/pnpm-lock.yaml", "");
  write_file(t / "code/app/node_modules/x/index.js", std::string(6000, 'x'));
  write_file(t / "code/skipped/p/Cargo.toml", "");

  auto r = run_command({DUSTPAIL_DPCORE, "discover", "--except", (t / "code/skipped").string(), t.path().string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(nl::json::parse(r.out), nl::json::array({(t / "code/app").string()}));

  r = run_command({DUSTPAIL_DPCORE, "size", (t / "code/app").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto sized = nl::json::parse(r.out);
  const auto& app = sized["paths"][0];
  EXPECT_GT(app["total"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(app["files"], 2);
  EXPECT_TRUE(app["regen"].contains((t / "code/app/node_modules").string()));

  r = run_command({DUSTPAIL_DPCORE, "classify", (t / "code/app/node_modules/x/../").string() + "../node_modules"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto c = nl::json::parse(r.out);
  EXPECT_EQ(c["regenerable"]["restore"], "pnpm install --frozen-lockfile");
  EXPECT_EQ(c["regenerable"]["note"], "dependencies");

  r = run_command({DUSTPAIL_DPCORE, "classify", (t / "code/app/dist").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(nl::json::parse(r.out)["regenerable"], nullptr);  // dist needs git to ignore it
  EXPECT_EQ(nl::json::parse(r.out)["root"], (t / "code/app").string());

  r = run_command({DUSTPAIL_DPCORE, "size"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Usage"), std::string::npos);
}

// Tools unpack what they download into their caches, and Go's module cache holds a go.mod per
// module: a scan of the home folder finds the person's projects and none of those.
TEST(DpcoreScan, ToolCachesAreNeverProjects) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> vars;  // relative paths become HOME/path
    std::vector<std::string> cached;                         // project-looking folders inside caches
  };
  const Case cases[] = {
      {"go's default module cache", {}, {"go/pkg/mod/github.com/spf13/cobra@v1.8.0", "go/pkg/mod/golang.org/x/sys@v0.20.0"}},
      {"GOMODCACHE", {{"GOMODCACHE", "mods"}}, {"mods/example.com/lib@v0.1.0"}},
      {"the first folder of GOPATH", {{"GOPATH", "gp:/nowhere"}}, {"gp/pkg/mod/example.com/lib@v0.1.0"}},
      {"a cache folder that isn't hidden", {{"XDG_CACHE_HOME", "cache"}}, {"cache/ms-playwright/driver/package"}},
  };
  for (const auto& c : cases) {
    World w;
    const fs::path home = w.home();
    write_file(home / "code/app/go.mod", "module app\n");
    write_file(home / "go/src/mine/go.mod", "module mine\n");  // GOPATH's own sources are the person's
    for (const auto& dir : c.cached) {
      write_file(home / dir / "go.mod", "module x\n");
      write_file(home / dir / "package.json", "{}");
    }
    auto env = w.child_env();
    for (const auto& [name, value] : c.vars) env.emplace_back(name, value.starts_with('/') ? value : (home / value).string());
    // The test's own Go and XDG settings stay out of the driver's environment.
    const std::set<std::string_view> own = {"GOPATH", "GOMODCACHE", "GOCACHE", "XDG_CACHE_HOME", "XDG_DATA_HOME",
                                            "XDG_CONFIG_HOME"};
    const auto r = testing::run_command_without({DUSTPAIL_DPCORE, "scan", home.string()},
                                                [&](std::string_view name) { return own.contains(name); }, std::nullopt,
                                                env);
    ASSERT_EQ(r.exit_code, 0) << c.what << ": " << r.err;
    const auto scan = nl::json::parse(r.out);
    std::vector<std::string> found;
    for (const auto& p : scan["projects"]) found.push_back(p["path"]);
    EXPECT_EQ(found, (std::vector<std::string>{(home / "code/app").string(), (home / "go/src/mine").string()}))
        << c.what;
  }
}

// A project copied with its files' times (cp -a, an unpacked archive) is born no later than its
// oldest file, though its folder is new; files dated before 1980 were stamped by a tool.
TEST(DpcoreScan, ACopiedProjectIsBornWithItsOldestFile) {
  World w;
  const std::int64_t old = testing::now_seconds() - 100 * 86400;
  const fs::path app = w.home() / "code/app";
  write_file(app / "requirements.txt", "flask\n");
  write_file(app / "app.py", "print(1)\n");
  write_file(app / "vendored/stamped.py", "x = 1\n");
  testing::set_mtime(app / "requirements.txt", old);
  testing::set_mtime(app / "app.py", old + 86400);
  testing::set_mtime(app / "vendored/stamped.py", 1);

  const auto r = testing::run_command({DUSTPAIL_DPCORE, "scan", (w.home() / "code").string()}, std::nullopt,
                                      w.child_env());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto project = nl::json::parse(r.out)["projects"].at(0);
  const auto seconds = [&](const char* key) {
    const auto t = time::parse_rfc3339(project.at(key).get<std::string>());
    return t ? time::unix_seconds(*t) : -1;
  };
  EXPECT_EQ(seconds("born_at"), old);
  EXPECT_EQ(seconds("last_activity_at"), old + 86400);
}

}  // namespace
}  // namespace dustpail
