// Commands of the Speed room: the speed report with the live leftovers, and the three changes
// it offers (backup exclusions on and off, unloading a model), each behind a question.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/json.h"
#include "app/state/refusal.h"
#include "core/base/result.h"
#include "core/clean/speed.h"

namespace dustpail::app {

struct App;

// The answer of speed_get: core's speed record, then {leftovers, leftover_bytes}.
struct SpeedView {
  speed::Speed speed;
  std::uint64_t leftovers = 0;       // live development processes that look left over
  std::uint64_t leftover_bytes = 0;  // their resident memory
};
json::Json to_json(const SpeedView& v);

Result<json::Json> memory_get(App& app);
Result<SpeedView> speed_get(App& app);
Outcome<json::Json> speed_tm_skip(App& app);
Outcome<json::Json> speed_tm_undo(App& app);
Outcome<json::Json> speed_ollama_unload(App& app, std::string name);
Result<json::Json> open_spotlight_settings(App& app);

}  // namespace dustpail::app
