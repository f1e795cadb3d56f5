/*
 * Runs a job's work on a detached thread that ends with one event to the windows, and wraps a
 * cleaning in the state lock, so the run and the cache update after it happen under one hold.
 */
#include "app/commands/job_start.h"

#include <thread>

#include <fmt/format.h>

#include "app/app.h"
#include "core/base/cache.h"
#include "core/base/state.h"

namespace dustpail::app {

Result<void> start_job(App& app, std::string_view kind, BusyHold busy, std::function<FinalEvent(App&)> work) {
  try {
    std::thread([&app, kind = std::string(kind), busy = std::move(busy), work = std::move(work)]() mutable {
      FinalEvent last{fmt::format("{}://error", kind), "Something went wrong. Nothing more was changed."};
      try {
        last = work(app);
      } catch (...) {
      }
      // Released first, so a page that starts another job on this event finds the flag free.
      busy.release();
      (void)app.services.windows.emit_all(last.name, last.payload);
    }).detach();
  } catch (...) {
    return fail("Something went wrong. Nothing more was changed.");
  }
  return {};
}

Result<clean::Outcome> clean_job(const Env& env, const clean::Plan& plan, const clean::ProgressFn& progress) {
  auto held = state::lock(env);
  if (!held) return fail(held.error());
  const auto journal = state::journal_path(env);
  if (!journal) return fail("No home folder for the journal.");
  auto protected_set = clean::protected_folders(env);
  if (!protected_set) return fail(protected_set.error());
  auto outcome = clean::execute(env, plan, *journal, *protected_set, progress);
  if (auto report = state::read_cache(env)) {
    clean::forget_cleaned(*report, outcome.done);
    state::save_cache(env, *report);
  }
  return outcome;
}

}  // namespace dustpail::app
