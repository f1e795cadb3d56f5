// Slow readings done inside a command (the agents' logs, their data folders) run on a thread
// of their own at utility priority (the Env's choice for background work), so that lowering
// the priority never slows a shared thread (the executor's) for good; the command waits for it.
#pragma once

#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "core/platform/platform.h"

namespace dustpail::app {

// Runs `work` on a new thread at the priority `background` asks for (`Env::background`) and
// answers its result once it ended; what it throws is thrown here. When no thread can be had,
// `work` runs on the calling thread at its own priority.
template <class F>
std::invoke_result_t<F&> at_utility_priority(Background background, F&& work) {
  using T = std::invoke_result_t<F&>;
  std::optional<T> out;
  std::exception_ptr thrown;
  try {
    std::thread worker([&] {
      platform::set_background_priority(background);
      try {
        out.emplace(work());
      } catch (...) {
        thrown = std::current_exception();
      }
    });
    worker.join();
  } catch (const std::system_error&) {
    return work();
  }
  if (thrown) std::rethrow_exception(thrown);
  return std::move(*out);
}

}  // namespace dustpail::app
