// Job threads: the long jobs (scan, clean, undo, cache clearing, leak check) run on a thread
// of their own at utility priority and report through events named "{kind}://…"
// (app/jobs/events.h), sent to every window.
//
// Using it
//   jobs::start_busy(app, JobKind::scan, [..](jobs::Job& job) -> jobs::End { … })
//     Takes the busy flag (refused: the busy sentence), starts the thread and answers null at
//     once. A preview/run pair goes through start_run (app/commands/preview_run.h) instead,
//     which takes its token between the flag and the start.
//   jobs::start(app, kind, std::move(hold), body)
//     The same with a flag the caller already holds: `hold` is any movable guard whose
//     destruction frees it; it moves into the thread. When no thread can be started the hold
//     is released on the spot and the answer is `kFaultSentence`.
//   The body runs on the job thread:
//     job.app(), job.env()            the application handle and the outside world
//     job.progress(record)            sends "{kind}://progress"; a failed send is ignored
//     job.progress_every(done, total, record)
//                                    the same, at most one per 120 ms of the app's clock; the
//                                    first call and the last (done == total) always send
//     return job.done(payload)       the final "{kind}://done"
//     return job.error(sentence)     the final "{kind}://error": the sentence alone, or
//                                    `{error, kind}` for a refusal or core failure of a kind
//                                    (app/state/refusal.h), as a command's reply has them
//   After the body ends, the lock (if any) and then the hold are released, and only then is
//   the final event sent: a page that reacts to "{kind}://done" or "{kind}://error" can start
//   the next job at once. A body that throws ends the same way with "{kind}://error" and
//   `kFaultSentence`, of the kind `fault`.
//   jobs::wait_all() waits until every job thread has sent its final event (a driver that
//   ends, such as tools/cmdhost at the end of its input).
//
// The state lock: the runner never takes it. Core's destructive job functions
// (clean::run_job, clean::undo_job, the cache clearing run) take it themselves and free it
// before they return, so their bodies do not call job.lock(). job.lock() is only for a
// destructive job whose core step takes no lock; the runner then frees it before the final
// event.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

#include "app/app.h"
#include "app/jobs/events.h"
#include "app/state/refusal.h"
#include "core/base/json.h"
#include "core/base/result.h"
#include "core/base/state.h"

namespace dustpail::app::jobs {

// The final event of a job: "{kind}://{suffix}" with its payload; an error's kind beside it.
struct End {
  std::string suffix;
  json::Json payload;
  RefusalKind kind = RefusalKind::none;
};

// Progress events of the scan and the leak check: at most one per 120 ms, the first and the
// last (done == total) always. `send` runs under the throttle's lock, so events leave in
// the order they were let through even when callbacks come from many threads.
class Throttle {
 public:
  static constexpr std::chrono::nanoseconds kGap = std::chrono::milliseconds(120);

  explicit Throttle(const Clock& clock) : clock_(clock), last_(clock.now() - std::chrono::seconds(1)) {}

  // True when the event was let through (and `send` ran).
  bool offer(std::uint64_t done, std::uint64_t total, const std::function<void()>& send);

 private:
  const Clock& clock_;
  std::mutex mutex_;
  Clock::time_point last_;
};

class Job {
 public:
  Job(App& app, JobKind kind) : app_(app), kind_(kind), throttle_(app.services.clock) {}
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  App& app() const { return app_; }
  const Env& env() const { return app_.env; }
  JobKind kind() const { return kind_; }

  // Sends "{kind}://{suffix}" to every window; a failed send is ignored.
  void emit(std::string_view suffix, const json::Json& payload) const;

  // Sends "{kind}://progress" with the record (a JSON value, or a record with a `to_json`).
  template <class Record>
  void progress(const Record& record) const {
    emit(events::kProgress, json_of(record));
  }

  // The same through the job's throttle; true when it was sent.
  template <class Record>
  bool progress_every(std::uint64_t done, std::uint64_t total, const Record& record) {
    return throttle_.offer(done, total, [&] { progress(record); });
  }

  // Takes the state folder's lock, held until the job ends. Refused: `busy` when another
  // process holds it, the sentence alone when the state folder can't be used.
  Outcome<void> lock();
  bool locked() const { return lock_.has_value(); }

  End done(json::Json payload = nullptr) const { return {std::string(events::kDone), std::move(payload)}; }
  End error(Refusal refusal) const;
  End error(const JobError& error) const { return this->error(refusal_of(error)); }

  // Lets go of the state lock (the runner does it when the body ends).
  void unlock() { lock_.reset(); }

 private:
  template <class Record>
  static json::Json json_of(const Record& record) {
    if constexpr (std::is_convertible_v<const Record&, json::Json>) {
      return json::Json(record);
    } else {
      return to_json(record);
    }
  }

  App& app_;
  JobKind kind_;
  Throttle throttle_;
  std::optional<state::LockHandle> lock_;
};

using Body = std::function<End(Job&)>;

// The whole life of a job on the calling thread: priority, the body under the fault guard,
// the releases, the final event. `release` frees the job's flag.
void run(App& app, JobKind kind, const Body& body, const std::function<void()>& release);

// Starts a thread for the callable (the real starter: std::thread, detached). Throws when no
// thread can be started.
using Launcher = std::function<void(std::function<void()>)>;
void launch_detached(std::function<void()> task);

// The count of job threads started and not yet ended.
void job_started();
void job_ended();
void wait_all();

// Starts the job on a thread of its own (see the top of this file).
template <class Hold>
Result<void> start(App& app, JobKind kind, Hold hold, Body body, const Launcher& launcher = launch_detached) {
  // The hold lives in shared storage so the task stays copyable; it is released when the job
  // ends, or here when the thread never started.
  auto held = std::make_shared<std::optional<Hold>>(std::move(hold));
  job_started();
  try {
    launcher([&app, kind, body = std::move(body), held] {
      run(app, kind, body, [held] { held->reset(); });
      job_ended();
    });
  } catch (...) {
    held->reset();
    job_ended();
    return fail(std::string(kFaultSentence));
  }
  return {};
}

// Takes the busy flag and starts the job (see the top of this file); answers null.
Outcome<json::Json> start_busy(App& app, JobKind kind, Body body);


}  // namespace dustpail::app::jobs
