/*
 * Takes a job from the busy flag to its final event. start_busy hands the flag to start, whose
 * thread calls run; run executes the body, turns a throw into a fault, and frees the state lock
 * and the hold before it emits the End. A process-wide count under one mutex lets wait_all block
 * until started jobs have ended.
 */
#include "app/jobs/job.h"

#include <algorithm>
#include <condition_variable>

#include <fmt/format.h>

#include "core/platform/platform.h"

namespace dustpail::app::jobs {
void Job::emit(std::string_view suffix, const json::Json& payload) const {
  // A payload that can't be written fails the send like any other failed send.
  try {
    (void)app_.services.windows.emit_all(events::of_job(kind_, suffix), payload);
  } catch (const std::exception&) {
  }
}

End Job::error(Refusal refusal) const {
  if (refusal.kind == RefusalKind::none) return {std::string(events::kError), json::Json(std::move(refusal.text))};
  json::Json payload{{"error", std::move(refusal.text)}, {"kind", kind_name(refusal.kind)}};
  return {std::string(events::kError), std::move(payload), refusal.kind};
}

Outcome<void> Job::lock() {
  // A repeated call keeps the lock already held.
  if (lock_) return {};
  auto held = state::lock(app_.env);
  if (!held) return fail(refusal_of(held.error()));
  lock_.emplace(std::move(*held));
  return {};
}

void run(App& app, JobKind kind, const Body& body, const std::function<void()>& release) {
  Job job(app, kind);
  std::optional<End> end;
  try {
    platform::set_background_priority(app.env.background);
    end = body(job);
  } catch (...) {
    end.reset();
  }
  // Empty only after a throw, from the priority call or the body.
  if (!end) end = job.error(Refusal(RefusalKind::fault, std::string(kFaultSentence)));
  job.unlock();
  release();
  job.emit(end->suffix, end->payload);
}

namespace {
std::mutex g_jobs_mutex;
std::condition_variable g_jobs_changed;
// start raises this before launching the thread and lowers it after run returns, so wait_all can't
// see zero while a final event is still due.
std::size_t g_jobs = 0;
}  // namespace

void job_started() {
  std::lock_guard lock(g_jobs_mutex);
  ++g_jobs;
}

void job_ended() {
  std::lock_guard lock(g_jobs_mutex);
  --g_jobs;
  g_jobs_changed.notify_all();
}

void wait_all() {
  std::unique_lock lock(g_jobs_mutex);
  g_jobs_changed.wait(lock, [] { return g_jobs == 0; });
}

Outcome<json::Json> start_busy(App& app, JobKind kind, Body body) {
  auto hold = app.state.try_busy();
  if (!hold) return fail(std::move(hold.error()));
  if (auto started = start(app, kind, std::move(*hold), std::move(body)); !started) {
    return fail(std::move(started.error()));
  }
  return json::Json(nullptr);
}

void launch_detached(std::function<void()> task) { std::thread(std::move(task)).detach(); }

bool Throttle::offer(std::uint64_t done, std::uint64_t total, const std::function<void()>& send) {
  std::lock_guard lock(mutex_);
  const auto now = clock_.now();
  // Dropped offers leave last_ alone: after a send at 0 ms, 5 of 10 at 90 ms is dropped and 6 of
  // 10 at 120 ms goes.
  if (now - last_ < kGap && done != total) return false;
  last_ = now;
  send();
  return true;
}

}  // namespace dustpail::app::jobs
