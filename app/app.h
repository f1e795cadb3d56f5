// The application handle every command body is given: the outside world (Env), the shared
// state, the services that need a person or a screen, the runner of asynchronous work and the
// updater section.
// It lives as long as the program (or the test) that made it.
#pragma once

#include "app/commands/executor.h"
#include "app/services/services.h"
#include "app/state/app_state.h"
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
};

}  // namespace dustpail::app
