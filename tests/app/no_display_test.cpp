// Without a display the program says so in one sentence and names the ways round it.
#include <gtest/gtest.h>

#include "tests/support/support.h"

namespace dustpail::app {
namespace {

TEST(Program, WithoutADisplayItSaysSoAndNamesXvfbRunAndDpcore) {
  dustpail::testing::TempDir home;
  const auto r = dustpail::testing::run_command({"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY",
                                                 "HOME=" + home.path().string(), DUSTPAIL_BIN});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.out.empty());
  EXPECT_NE(r.err.find("xvfb-run"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("dpcore scan"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

}  // namespace
}  // namespace dustpail::app
