// Helpers of the real-window tests: turning the GTK loop until something holds, and saving
// what a web view shows as a PNG for a person to look at.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace dustpail::host::drive {

// Turns the loop until `done` holds; gives up after `limit` so a broken host fails the test
// instead of hanging it.
template <class Pred>
bool pump_until(Pred done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    g_main_context_iteration(nullptr, FALSE);
    if (!g_main_context_pending(nullptr)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The visible part of the view as a cairo image surface (the caller destroys it), or null.
inline cairo_surface_t* snapshot(WebKitWebView* view) {
  struct Out {
    bool done = false;
    cairo_surface_t* surface = nullptr;
  } out;
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* o = static_cast<Out*>(data);
        o->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        o->done = true;
      },
      &out);
  if (!pump_until([&] { return out.done; })) return nullptr;
  return out.surface;
}

}  // namespace dustpail::host::drive
