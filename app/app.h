// The application handle every command body is given: the outside world (Env), the shared
// state, the services that need a person or a screen, the runner of asynchronous work and the
// updater section.
// It lives as long as the program (or the test) that made it.
#pragma once

#include <string>

#include "app/services/services.h"
#include "app/state/app_state.h"
#include "app/state/executor.h"
#include "app/update/pending.h"
#include "app/update/section.h"
#include "core/base/env.h"
#include "core/safety/backup.h"

namespace dustpail::app {

struct App {
  const Env& env;
  AppState& state;
  Services services;
  Executor& executor;
  // How a backup uploads: to the hosting service; cmdhost's "--push-into" pushes into a local
  // bare repository instead.
  backup::Push upload = backup::push_to_host;
  // Where updates come from; nothing in a build that doesn't update itself.
  std::optional<update::Section> updater = update::built_in();
  // The newest release the update loop found; empty until it finds one.
  update::PendingSlot pending_update;
};

// Asks the person; true only for the confirm button. Blocks the calling thread until the
// dialog is answered (from any thread: the dialog itself runs where the UI lives).
inline bool confirm_native(App& app, const std::string& title, const std::string& message, const std::string& button) {
  return app.services.confirmer.confirm(title, message, button);
}

}  // namespace dustpail::app
