// Where the menu-bar panel opens under its icon.
#include <gtest/gtest.h>

#include "app/tray/placement.h"

namespace dustpail::app {
namespace {

TEST(PanelSpot, CentredUnderTheIconSixPointsBelowNeverLeftOfTheScreen) {
  struct {
    IconRect icon;
    double scale;
    std::int64_t x, y;
  } cases[] = {
      // Clamped to the left edge; the gap below scales.
      {{.x = 10, .y = 0, .width = 24, .height = 24}, 2.0, 0, 24 + 12},
      // 1500.5 + 12 − 190 = 1322.5, rounded half away from zero.
      {{.x = 1500.5, .y = 0, .width = 24, .height = 22}, 1.0, 1323, 28},
      // Logical parts are multiplied by the scale, physical ones are not.
      {{.x = 1000, .y = 10, .width = 24, .height = 24, .position_logical = true, .size_logical = true}, 2.0,
       2000 + 24 - 380, 20 + 48 + 12},
      {{.x = 1000, .y = 10, .width = 24, .height = 24, .position_logical = true}, 2.0, 2000 + 12 - 380, 20 + 24 + 12},
      {{.x = 1000, .y = 10, .width = 24, .height = 24, .size_logical = true}, 2.0, 1000 + 24 - 380, 10 + 48 + 12},
      {{.x = 190, .y = 0, .width = 0, .height = 0}, 1.0, 0, 6},
      {{.x = 189.4, .y = 0.4, .width = 1, .height = 0}, 1.0, 0, 6},
  };
  for (const auto& c : cases) {
    const auto spot = panel_spot(c.icon, c.scale);
    EXPECT_EQ(spot.x, c.x) << c.icon.x;
    EXPECT_EQ(spot.y, c.y) << c.icon.x;
  }
}

}  // namespace
}  // namespace dustpail::app
