#include "app/host/main_thread.h"

#include <glib.h>

#include <atomic>
#include <thread>

namespace dustpail::host {
namespace {

std::atomic<std::thread::id> g_main_id{};

gboolean run_posted(gpointer data) {
  auto* f = static_cast<std::function<void()>*>(data);
  (*f)();
  return G_SOURCE_REMOVE;
}

void drop_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void set_main_thread() { g_main_id = std::this_thread::get_id(); }

bool on_main_thread() { return g_main_id.load() == std::this_thread::get_id(); }

void post_main(std::function<void()> f) {
  auto* heap = new std::function<void()>(std::move(f));
  // Always through the loop: g_main_context_invoke would run `f` right here when the loop
  // happens to be between iterations.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_posted, heap, drop_posted);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

}  // namespace dustpail::host
