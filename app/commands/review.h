// Commands of the weekly review room: the screen's record, a decision on a project of the last
// scan, and a done mark. Each answers the record as it stands afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/base/json.h"
#include "core/base/result.h"
#include "core/clean/review.h"

namespace dustpail::app {

struct App;

// {queue, week, on_list}; with "notice" as well while the saved review can't be read whole and
// an empty one stands in (the sentence that says so and where a copy of it is kept). Never fails.
Result<json::Json> review_get(App& app);

// A snooze lasts `snooze_days` held to 1..90 (a number below 1 counts as 1), or 7 days.
Result<json::Json> review_decide(App& app, std::string path, review::Choice choice,
                                 std::optional<std::int64_t> snooze_days);

// Marks the path done now; the path need not be in the last scan.
Result<json::Json> review_done(App& app, std::string path);

}  // namespace dustpail::app
