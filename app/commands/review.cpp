/*
 * Answers the review screen after a read, a decision or a done mark: the state the core hands back
 * goes through one view, so the three commands answer the same shape.
 */
#include "app/commands/review.h"

#include <algorithm>

#include "app/app.h"
#include "app/state/guards.h"
#include "core/base/text.h"

namespace dustpail::app {
namespace {

json::Json view_now(App& app, const review::ReviewState& s) {
  return review::to_json(review::view(app.env, s, app.env.now()));
}

}  // namespace

Result<json::Json> review_get(App& app) {
  auto loaded = review::load_checked(app.env);
  auto out = view_now(app, loaded.state);
  json::put_if(out, "notice", loaded.notice);
  return out;
}

Result<json::Json> review_decide(App& app, std::string path, review::Choice choice,
                                 std::optional<std::int64_t> snooze_days) {
  const auto project = known_project(app.env, path, "That project isn't in the last walk.");
  if (!project) return fail(project.error());
  std::optional<std::uint64_t> days;
  // Raised to 0 while still signed: -1 cast straight to unsigned would become 18446744073709551615
  // and count as a very long snooze instead of a short one. A missing number stays empty, which
  // leaves the default to `decide`.
  if (snooze_days) days = static_cast<std::uint64_t>(std::max<std::int64_t>(*snooze_days, 0));
  auto s = review::decide(app.env, *project, choice, days, app.env.now());
  if (!s) return fail(std::move(s.error()));
  return view_now(app, *s);
}

Result<json::Json> review_done(App& app, std::string path) {
  auto s = review::mark_done(app.env, text::path_from_record(path));
  if (!s) return fail(std::move(s.error()));
  return view_now(app, *s);
}

}  // namespace dustpail::app
