// Preview/run pairs: a preview command works out what would happen, stores it under a token
// and answers it; the run command takes the token back and hands the action to a job thread.
//
// Preview side
//   return remember_preview(app, std::move(record), has_items, Action{…});
//     Stores the action when the preview holds something to do and answers the record with
//     its `token` filled (otherwise null). A failure of the store is the answer instead.
// Run side
//   return start_run<Action>(app, token, kSpec);   with
//   constexpr RunSpec<Action> kSpec{JobKind::k, ask, "Cancelled. Nothing was …", body};
//     `ask(app, action)` words the question (`ask_with<fn>` for a question of the action alone).
//     In this order: the busy flag (refused: the busy sentence, and the token stays usable, so
//     the person can run the same preview once the other job ends); the token, which must hold
//     an action of this kind (any failure from here on frees the flag); the job thread. On the
//     thread the person is asked `ask(action)` first; a refusal ends the job with
//     "{kind}://error" and the `cancelled` sentence, a yes sends "{kind}://confirmed" (the
//     page stops saying it waits for the answer). Then `body(job, action)` runs.
//   The run command answers null; the rest comes as "{kind}://…" events (app/jobs/job.h).
// Run side, answered in the command's own task (no job thread, no events)
//   return run_here<Action, R>(app, token, kSpec);   with
//   constexpr HereSpec<Action, R> kSpec{hold_busy, ask, "Cancelled. Nothing was …", body};
//     The same order (the busy flag only when `hold_busy`, held until the answer), then the
//     question, then `body(app, action)`, whose result is the answer.
//   return act_here(app, kSpec, [&] { return find_the_action(…); });
//     The same for an action that has no token: `take` finds it after the busy flag.
// Refusals carry their kind to the page: the busy flag's `busy`, the token's `used_token` or
// `stale_token`, a "no" to the question `cancelled` (app/state/refusal.h); on a job thread
// they travel in "{kind}://error". A run that meets another process's state lock is `busy`
// too, and its action goes back under its token, as if the token had never been taken.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/app.h"
#include "app/jobs/job.h"
#include "app/state/guards.h"
#include "core/base/json.h"
#include "core/base/result.h"

namespace dustpail::app {

// The question asked before a run: the dialog's title, message and confirm button.
struct Confirmation {
  std::string title;
  std::string message;
  std::string button;
};

// The record when there is nothing to do; else the record with the token of the stored action.
template <class Record, class A>
Result<Record> remember_preview(App& app, Record record, bool has_items, A action) {
  record.token = std::nullopt;
  if (!has_items) return record;
  auto token = app.state.remember(std::move(action));
  if (!token) return fail(std::move(token.error()));
  record.token = std::move(*token);
  return record;
}

// Asks the person; anything but the confirm button is the `cancelled` refusal with that sentence.
inline Outcome<void> ask_first(App& app, const Confirmation& ask, std::string_view cancelled) {
  if (!confirm_native(app, ask.title, ask.message, ask.button)) {
    return refuse(RefusalKind::cancelled, std::string(cancelled));
  }
  return {};
}

// A question that needs only the action: `ask_with<fn>` fits a spec's `ask`.
template <auto F>
inline constexpr auto ask_with = [](const App&, const auto& action) { return F(action); };

// What a run does with the action of its token (see the top of this file).
template <class A>
struct RunSpec {
  JobKind kind;
  Confirmation (*ask)(const App&, const A&);
  std::string_view cancelled;
  jobs::End (*body)(jobs::Job&, const A&);
};

template <class A>
Outcome<json::Json> start_run(App& app, std::string_view token, const RunSpec<A>& spec) {
  auto busy = app.state.try_busy();
  if (!busy) return fail(std::move(busy.error()));
  auto action = app.state.take_as<A>(token);
  if (!action) return fail(std::move(action.error()));
  auto held = std::make_shared<const A>(std::move(*action));
  auto started = jobs::start(app, spec.kind, std::move(*busy),
                             [held, spec, kept = std::string(token)](jobs::Job& job) -> jobs::End {
    const Confirmation ask = spec.ask(job.app(), *held);
    if (!confirm_native(job.app(), ask.title, ask.message, ask.button)) {
      return job.error(Refusal(RefusalKind::cancelled, std::string(spec.cancelled)));
    }
    job.emit(events::kConfirmed, nullptr);
    auto end = spec.body(job, *held);
    if (end.kind == RefusalKind::busy) job.app().state.put_back(kept, A(*held));
    return end;
  });
  if (!started) return fail(std::move(started.error()));
  return json::Json(nullptr);
}

// What a confirmed action answered in the command's own task does. The body answers a
// `Result<R>`, or an `Outcome<R>` when its failure may carry a kind.
template <class A, class R, class Answer = Result<R>>
struct HereSpec {
  bool hold_busy;
  Confirmation (*ask)(const App&, const A&);
  std::string_view cancelled;
  Answer (*body)(App&, const A&);
};

// The busy flag (when `hold_busy`, held until the answer), then `take()` for the action (an
// `Outcome<A>` or a `Result<A>`), then the question, then the body. Every "confirm, then act"
// command answered in its own task goes through here; `run_here` is its form for a token.
// A body refused as `busy` (another process holds the state lock) hands its action to
// `give_back`, so the same preview can run once the lock is free.
template <class A, class R, class Answer, class Take, class GiveBack>
Outcome<R> act_here(App& app, const HereSpec<A, R, Answer>& spec, Take&& take, GiveBack&& give_back) {
  std::optional<BusyHold> busy;
  if (spec.hold_busy) {
    auto held = app.state.try_busy();
    if (!held) return fail(std::move(held.error()));
    busy.emplace(std::move(*held));
  }
  auto action = std::forward<Take>(take)();
  if (!action) return fail(std::move(action.error()));
  if (auto yes = ask_first(app, spec.ask(app, *action), spec.cancelled); !yes) return fail(std::move(yes.error()));
  auto answer = spec.body(app, *action);
  if (answer) return std::move(*answer);
  Refusal refusal(std::move(answer.error()));
  if (refusal.kind == RefusalKind::busy) std::forward<GiveBack>(give_back)(std::move(*action));
  return fail(std::move(refusal));
}

template <class A, class R, class Answer, class Take>
Outcome<R> act_here(App& app, const HereSpec<A, R, Answer>& spec, Take&& take) {
  return act_here(app, spec, std::forward<Take>(take), [](auto&&) {});
}

template <class A, class R, class Answer>
Outcome<R> run_here(App& app, std::string_view token, const HereSpec<A, R, Answer>& spec) {
  return act_here(
      app, spec, [&] { return app.state.take_as<A>(token); },
      [&](A action) { app.state.put_back(std::string(token), std::move(action)); });
}

}  // namespace dustpail::app
