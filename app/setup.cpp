#include "app/setup.h"

#include <memory>

#include "app/app.h"
#include "app/config.h"
#include "app/picker/picker.h"
#include "app/tray/tray.h"
#include "core/base/settings.h"
#include "core/base/state.h"
#include "core/safety/guard.h"

namespace dustpail::app {

Result<std::unique_ptr<loops::Threads>> set_up(App& app, bool with_loops) {
  if (auto made = tray::install(app); !made) return fail(std::move(made.error()));
  picker::install(app);
  auto expander = app.state.expander();
  expander->init();
  // The digest loop, and the update loop when this build has an updater section.
  auto threads = with_loops ? std::make_unique<loops::Threads>(app) : nullptr;
  app.state.start_kept_thread([env = app.env] { (void)guard::repair_if_needed(env); });
  // What killed processes left in the state folder: temp files, run folders, copies, downloads.
  app.state.start_kept_thread([env = app.env] { state::sweep_leftovers(env); });
  expander->reload();
  if (state::load_settings(app.env).expand_snippets) (void)picker::suggest_window(app);
  // Accessibility is only asked here, never requested: the prompt is `expansion_set`'s.
  if (state::load_settings(app.env).expand_snippets && expander->trusted()) {
    app.state.start_kept_thread([expander] { (void)expander->start(); });
  }
  return threads;
}

}  // namespace dustpail::app
