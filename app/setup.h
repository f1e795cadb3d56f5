// The program's set-up once its main window exists, in this order: the menu-bar icon, the
// picker's shortcut, the expander's popup thread, the commit guard's repair (on a thread of its
// own), the expander's matcher and, with the expander on, the hidden suggestion window and (when
// the desktop lets it watch keys) the keyboard hook, started on a thread of its own.
#pragma once

#include "core/base/result.h"

namespace dustpail::app {

struct App;

// Fails only when the menu-bar icon can't be made; a shortcut another program holds is left off.
Result<void> set_up(App& app);

}  // namespace dustpail::app
