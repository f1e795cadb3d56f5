// The program's set-up once its main window exists: the menu-bar icon, the picker's shortcut
// and, with the expander on, the hidden suggestion window.
#pragma once

#include "core/base/result.h"

namespace dustpail::app {

struct App;

// Fails only when the menu-bar icon can't be made; a shortcut another program holds is left off.
Result<void> set_up(App& app);

}  // namespace dustpail::app
