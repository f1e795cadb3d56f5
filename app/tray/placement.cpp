/*
 * Works out the panel's top-left corner in physical pixels, scaling the icon's position and size
 * separately.
 */
#include "app/tray/placement.h"

#include <algorithm>
#include <cmath>

namespace dustpail::app {

PanelSpot panel_spot(const IconRect& icon, double scale) {
  const double pos_k = icon.position_logical ? scale : 1.0;
  const double size_k = icon.size_logical ? scale : 1.0;
  const double x = icon.x * pos_k, y = icon.y * pos_k;
  const double w = icon.width * size_k, h = icon.height * size_k;
  // At scale 2, an icon of no width at logical x 500 gives 1000 - 380 = 620; at x 100 the result
  // is held at 0.
  const double px = std::max(x + w * 0.5 - kPanelWidth * scale * 0.5, 0.0);
  const double py = y + h + 6.0 * scale;
  return {static_cast<std::int64_t>(std::round(px)), static_cast<std::int64_t>(std::round(py))};
}

}  // namespace dustpail::app
