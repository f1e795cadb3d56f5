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
#include "app/commands/executor.h"
#include "app/jobs/job.h"
#include "app/services/services.h"
#include "app/state/app_state.h"
#include "core/base/env.h"
#include "core/scan/git_cache.h"
#include "core/scan/running.h"

namespace dustpail::app {

struct Runtime {
  Runtime(Env e, Services services, std::function<void()> before = {})
      : env(with_git_cache(std::move(e))),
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

  // The Env with one git cache for the program's lifetime (core/scan/git_cache.h), unless the
  // driver gave one: every scan and git run of the app reuses what didn't change, and the scan
  // job keeps it in the state folder for the next start. The same for the folders found
  // recently worked in (core/scan/running.h): every reading of the processes shares them.
  static Env with_git_cache(Env e) {
    if (!e.git_cache) e.git_cache = std::make_shared<git::Cache>();
    if (!e.activity_cache) e.activity_cache = std::make_shared<processes::ActivityCache>();
    return e;
  }

  Env env;
  AppState state;
  Executor executor;
  App app;
  std::function<void()> before_end;
};

}  // namespace dustpail::app
