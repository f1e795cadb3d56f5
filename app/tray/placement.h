// Where the menu-bar panel opens: centred under the icon's rectangle, 6 points below it, never
// left of the screen's left edge. Pure arithmetic in physical pixels.
#pragma once

#include <cstdint>

namespace dustpail::app {

inline constexpr double kPanelWidth = 380.0;

// A rectangle whose position and size are each either logical or physical.
struct IconRect {
  double x = 0, y = 0, width = 0, height = 0;
  bool position_logical = false;
  bool size_logical = false;
};

struct PanelSpot {
  std::int64_t x = 0;
  std::int64_t y = 0;
};

// `scale` is the panel's scale factor (pass 1.0 when it cannot be read). Logical parts of the
// rectangle are multiplied by it; the result is rounded, halves away from zero.
PanelSpot panel_spot(const IconRect& icon, double scale);

}  // namespace dustpail::app
