#include "app/setup.h"

#include <memory>

#include "app/app.h"
#include "app/config.h"
#include "app/picker/picker.h"
#include "app/tray/tray.h"
#include "core/base/settings.h"
#include "core/safety/guard.h"

namespace dustpail::app {

Result<void> set_up(App& app) {
  if (auto made = tray::install(app); !made) return made;
  picker::install(app);
  auto expander = app.state.expander();
  expander->init();
  // This build has no updater section, so neither the self-update nor its loop is added.
  static_assert(!kHasUpdater);
  app.state.keep([env = app.env] { (void)guard::repair_if_needed(env); });
  expander->reload();
  if (state::load_settings(app.env).expand_snippets) (void)picker::suggest_window(app);
  // Accessibility is only asked here, never requested: the prompt is `expansion_set`'s.
  if (state::load_settings(app.env).expand_snippets && expander->trusted()) {
    app.state.keep([expander] { (void)expander->start(); });
  }
  return {};
}

}  // namespace dustpail::app
