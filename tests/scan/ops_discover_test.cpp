// The developer driver's discovery, size and classify operations, run as a program.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/support.h"

namespace dustpail {
namespace {

namespace nl = nlohmann;  // dpcore's output; `json` alone is dustpail::json
using testing::run_command;
using testing::TempDir;
using testing::write_file;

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
  EXPECT_EQ(c["regenerable"]["restore"], "pnpm install");
  EXPECT_EQ(c["regenerable"]["note"], "dependencies");

  r = run_command({DUSTPAIL_DPCORE, "classify", (t / "code/app/dist").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(nl::json::parse(r.out)["regenerable"], nullptr);  // dist needs git to ignore it
  EXPECT_EQ(nl::json::parse(r.out)["root"], (t / "code/app").string());

  r = run_command({DUSTPAIL_DPCORE, "size"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Usage"), std::string::npos);
}

}  // namespace
}  // namespace dustpail
