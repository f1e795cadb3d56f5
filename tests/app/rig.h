// A command layer with scripted services around a temp home, for the desktop layer's tests.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/commands/dispatch.h"
#include "app/runtime.h"
#include "app/services/doubles.h"
#include "core/base/env.h"
#include "core/scan/kept.h"
#include "tests/support/support.h"

namespace dustpail::app::testing {

struct Rig {
  dustpail::testing::TempDir home;
  Doubles doubles;
  Runtime runtime{Env::for_home(home.path(), scan::fresh_readings()), doubles.services(),
                  [this] { doubles.confirmer.release_all(); }};
  Env& env = runtime.env;
  AppState& state = runtime.state;
  Executor& executor = runtime.executor;
  App& app = runtime.app;
};

// Collects the replies of requests; waits for them when they come from other threads.
class Replies {
 public:
  Reply reply() {
    return [this](Outcome<json::Json> r) {
      std::lock_guard lock(mutex_);
      got_.push_back(std::move(r));
      changed_.notify_all();
    };
  }
  // The replies so far, after waiting until there are at least `n`.
  std::vector<Outcome<json::Json>> wait(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return got_.size() >= n; });
    return got_;
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return got_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Outcome<json::Json>> got_;
};

inline Request request(std::string window, std::string cmd, json::Json args, Reply reply) {
  return Request{std::move(window), std::move(cmd), std::move(args), std::move(reply)};
}

// How a refusal shows in a failed assertion.
inline void PrintTo(const Refusal& r, std::ostream* out) {
  *out << '"' << r.text << '"';
  if (r.kind != RefusalKind::none) *out << " (" << kind_name(r.kind) << ")";
}

// The text of a reply: its JSON value compact, or "error: " and the sentence.
inline std::string reply_text(const Outcome<json::Json>& r) {
  return r ? json::compact(*r) : "error: " + r.error().text;
}

}  // namespace dustpail::app::testing
