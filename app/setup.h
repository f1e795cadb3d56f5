// The program's set-up once its main window exists, in this order: the menu-bar icon, the
// picker's shortcut, the expander's popup thread, the weekly-digest and update loops (when asked
// for), the commit guard's repair (on a thread of its own), the expander's matcher and, with the
// expander on, the hidden suggestion window and (when the desktop lets it watch keys) the
// keyboard hook, started on a thread of its own.
#pragma once

#include <memory>

#include "app/loops/loops.h"
#include "core/base/result.h"

namespace dustpail::app {

struct App;

// Fails only when the menu-bar icon can't be made; a shortcut another program holds is left off.
// With `with_loops` it answers the running loop threads, which stop when that answer goes; without
// (cmdhost, tests, whose passes are run by hand) it answers none.
Result<std::unique_ptr<loops::Threads>> set_up(App& app, bool with_loops = false);

}  // namespace dustpail::app
