// The program's terminal words, end to end: `dustpail guard off` and `dustpail guard status`
// run in a temp home, before anything of the desktop starts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/safety/guard.h"
#include "tests/support/support.h"

namespace dustpail {
namespace {

namespace t = dustpail::testing;

class CliTest : public ::testing::Test {
 protected:
  t::World w;

  // The program as started from a terminal of this world: no display, its home, no git
  // variables, no system git configuration.
  t::CommandResult dustpail(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {DUSTPAIL_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    auto env = w.child_env();
    env.emplace_back("GIT_CONFIG_NOSYSTEM", "1");
    return t::run_command_without(
        argv,
        [](std::string_view n) {
          return n.starts_with("GIT_") || n == "HOME" || n == "XDG_CONFIG_HOME" || n == "DISPLAY" ||
                 n == "WAYLAND_DISPLAY" || n == "DUSTPAIL_STATE";
        },
        std::nullopt, env);
  }

  std::string global_config() const { return t::read_file(w.home() / ".gitconfig"); }
};

TEST_F(CliTest, GuardOffTurnsTheGuardOffAndStatusPrintsIt) {
  ASSERT_TRUE(guard::turn_on(w.env()));
  auto r = dustpail({"guard", "status"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, R"({"on":true,"other":null,"blocked":0,"last":null,"damaged":false})" "\n");

  r = dustpail({"guard", "off"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Leak guard is off.\n");
  EXPECT_EQ(global_config().find("hooksPath"), std::string::npos) << global_config();
  EXPECT_TRUE(fs::exists(w.state() / "hooks" / "pre-commit"));

  // Already off: the same answer, nothing to do.
  r = dustpail({"guard", "off"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "Leak guard is off.\n");
  EXPECT_EQ(dustpail({"guard", "status"}).out, R"({"on":false,"other":null,"blocked":0,"last":null,"damaged":false})" "\n");
}

TEST_F(CliTest, AGlobalHooksFolderThatIsntOursIsLeftAlone) {
  t::write_file(w.home() / ".gitconfig", "[core]\n\thooksPath = /opt/team-hooks\n");
  auto r = dustpail({"guard", "off"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "git's global hooks folder isn't DustPail's any more, so it was left alone.\n");
  EXPECT_EQ(global_config(), "[core]\n\thooksPath = /opt/team-hooks\n");

  r = dustpail({"guard", "status"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, R"({"on":false,"other":"/opt/team-hooks","blocked":0,"last":null,"damaged":false})" "\n");
}

TEST_F(CliTest, OtherWordsAfterGuardGiveTheUsage) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"guard"}, {"guard", "on"}, {"guard", "off", "now"}}) {
    const auto r = dustpail(args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Usage: dustpail guard off|status\n");
  }
  EXPECT_FALSE(fs::exists(w.home() / ".gitconfig"));
}

}  // namespace
}  // namespace dustpail
