// Stand-in for the job-thread infrastructure until it lands; replaced at the merge.
#pragma once

#include <functional>
#include <string_view>

#include "app/state/app_state.h"
#include "core/base/json.h"
#include "core/base/result.h"
#include "core/clean/run.h"

namespace dustpail::app {

struct App;

// The last event of a job, sent after the busy flag is released.
struct FinalEvent {
  std::string name;
  json::Json payload;
};

Result<void> start_job(App& app, std::string_view kind, BusyHold busy, std::function<FinalEvent(App&)> work);

Result<clean::Outcome> clean_job(const Env& env, const clean::Plan& plan, const clean::ProgressFn& progress);

}  // namespace dustpail::app
