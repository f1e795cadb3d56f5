// Follows the focused accessible object of every app that exposes one through AT-SPI2, tells
// whether it is a password field, and reads its caret's place on request.
//
// libatspi keeps its connection, its queue of incoming events and its caches in globals that
// no lock guards, and GTK's own accessibility bridge already uses it on the GTK main thread
// (the bridge dispatches the accessibility bus there). So this uses it there too: a second
// thread of its own would race the bridge on those globals (GLib reported it as
// "g_source_unref: assertion 'source != NULL' failed" at every start). The calls it makes to
// other apps are held short, so a hung app can't hold the main thread for long.
#include <atspi/atspi.h>

#include <condition_variable>
#include <mutex>

#include "app/host/x11/x11.h"

namespace dustpail::x11 {

namespace {

constexpr auto kCaretWait = std::chrono::milliseconds(150);
// The longest another app may take to answer one AT-SPI2 call (libatspi's own limit), from its
// very start on: libatspi would otherwise wait up to 15 s on an app that is starting.
constexpr int kCallLimitMs = 800;
constexpr int kNoStartupGrace = -1;

struct Watch {
  std::shared_ptr<Focus> focus = std::make_shared<Focus>();
  AtspiAccessible* focused = nullptr;  // owned; touched on the main thread only
};

void on_focus_event(AtspiEvent* event, void* data) {
  auto* w = static_cast<Watch*>(data);
  if (event == nullptr || event->source == nullptr) return;
  if (event->detail1 == 0 && g_str_has_prefix(event->type, "object:state-changed")) return;  // focus lost
  if (w->focused != nullptr) g_object_unref(w->focused);
  w->focused = static_cast<AtspiAccessible*>(g_object_ref(event->source));
  GError* error = nullptr;
  const AtspiRole role = atspi_accessible_get_role(event->source, &error);
  if (error != nullptr) g_error_free(error);
  w->focus->password.store(role == ATSPI_ROLE_PASSWORD_TEXT);
}

struct CaretAsk {
  Watch* watch;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::optional<expand::Rect> rect;
};

gboolean read_caret(gpointer data) {
  auto ask = *static_cast<std::shared_ptr<CaretAsk>*>(data);
  std::optional<expand::Rect> out;
  if (AtspiAccessible* a = ask->watch->focused) {
    if (AtspiText* t = atspi_accessible_get_text_iface(a)) {
      GError* error = nullptr;
      const gint offset = atspi_text_get_caret_offset(t, &error);
      if (error == nullptr) {
        AtspiRect* r = atspi_text_get_character_extents(t, offset, ATSPI_COORD_TYPE_SCREEN, &error);
        if (r != nullptr && error == nullptr) {
          out = expand::Rect{static_cast<double>(r->x), static_cast<double>(r->y), static_cast<double>(r->width),
                             static_cast<double>(r->height)};
        }
        if (r != nullptr) g_free(r);
      }
      if (error != nullptr) g_error_free(error);
      g_object_unref(t);
    }
  }
  {
    std::lock_guard lock(ask->mu);
    ask->rect = out;
    ask->done = true;
  }
  ask->cv.notify_all();
  return G_SOURCE_REMOVE;
}

}  // namespace

std::shared_ptr<Focus> watch_focus() {
  auto* w = new Watch();  // lives for the process, like the listener
  atspi_set_timeout(kCallLimitMs, kNoStartupGrace);
  if (atspi_init() > 1) return w->focus;  // 0: started, 1: already started
  AtspiEventListener* listener = atspi_event_listener_new(on_focus_event, w, nullptr);
  GError* error = nullptr;
  atspi_event_listener_register(listener, "object:state-changed:focused", &error);
  if (error != nullptr) {
    g_error_free(error);
    return w->focus;
  }
  w->focus->caret = [w]() -> std::optional<expand::Rect> {
    auto ask = std::make_shared<CaretAsk>();
    ask->watch = w;
    auto* held = new std::shared_ptr<CaretAsk>(ask);
    // Runs at once when the caller is the main thread itself.
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, read_caret, held,
                               [](gpointer p) { delete static_cast<std::shared_ptr<CaretAsk>*>(p); });
    std::unique_lock lock(ask->mu);
    ask->cv.wait_for(lock, kCaretWait, [&] { return ask->done; });
    return ask->rect;
  };
  return w->focus;
}

}  // namespace dustpail::x11
