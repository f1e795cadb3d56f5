// The command layer put together once: the outside world, the shared state, the executor and
// the App handle over the services a driver plugs in. The desktop host plugs in the real
// services, tools/cmdhost and the tests plug in the doubles (app/services/doubles.h); nothing
// else differs between them.
//
// Its end, in this order: `before_end` (a driver lets go of what a job may wait on, such as a
// held scripted confirmation), the executor's queued bodies, then every job thread's final
// event. A job thread never outlives the services it sends its events through.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "app/app.h"
#include "app/jobs/job.h"
#include "app/services/services.h"
#include "app/state/app_state.h"
#include "app/state/executor.h"
#include "core/base/env.h"

namespace dustpail::app {

struct Runtime {
  Runtime(Env e, Services services, std::function<void()> before = {})
      : env(std::move(e)),
        state(services.clock),
        app{env, state, services, executor},
        before_end(std::move(before)) {}
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  ~Runtime() {
    if (before_end) before_end();
    executor.wait_idle();
    jobs::wait_all();
  }

  // Every job and command is handed a copy of it, so they all share its kept readings (its git
  // cache, which the scan job keeps in the state folder for the next start, and the folders
  // found recently worked in) for the program's lifetime.
  Env env;
  AppState state;
  Executor executor;
  App app;
  std::function<void()> before_end;
};

}  // namespace dustpail::app
