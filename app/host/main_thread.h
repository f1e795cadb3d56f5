// Running work on the GTK main thread, which owns every window, view and dialog.
#pragma once

#include <functional>
#include <future>
#include <type_traits>
#include <utility>

namespace dustpail::host {

// Marks the calling thread as the main thread. Called once, before the event loop runs.
void set_main_thread();
bool on_main_thread();

// Queues `f` to run on the main thread's event loop and returns at once.
void post_main(std::function<void()> f);

// Runs `f` on the main thread and waits for its result: at once when already there, else
// through the event loop. The loop must be running (or be iterated) for a caller on another
// thread to return.
template <class F>
auto run_main(F&& f) -> std::invoke_result_t<F> {
  if (on_main_thread()) return f();
  using R = std::invoke_result_t<F>;
  auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
  auto result = task->get_future();
  post_main([task] { (*task)(); });
  return result.get();
}

}  // namespace dustpail::host
