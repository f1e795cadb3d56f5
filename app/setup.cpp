#include "app/setup.h"

#include "app/app.h"
#include "app/picker/picker.h"
#include "app/tray/tray.h"
#include "core/base/settings.h"

namespace dustpail::app {

Result<void> set_up(App& app) {
  if (auto made = tray::install(app); !made) return made;
  picker::install(app);
  app.state.expander()->reload();
  if (state::load_settings(app.env).expand_snippets) (void)picker::suggest_window(app);
  return {};
}

}  // namespace dustpail::app
