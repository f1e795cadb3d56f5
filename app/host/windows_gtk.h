// The program's windows and their web views: one WebKit context for all of them, serving the
// embedded interface from our own scheme; per window its own content manager with the bridge
// script and the "dp" message handler. The label of a request is the label of the view whose
// handler received it; nothing in the message can change it.
//
// Created and used on the main thread; the `app::Windows` methods may be called from any
// thread and hand their work to the main thread.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "app/commands/dispatch.h"
#include "app/config.h"
#include "app/services/services.h"
#include "app/tray/tray.h"

namespace dustpail::host {

// Registers our scheme on the context: secure, CORS-enabled, every response carrying the
// content security policy; unknown keys answer 404.
void serve_assets(WebKitWebContext* context);

// True for the pages of our own origin, the only ones a window may show and listen to.
bool allowed_page(const char* uri);

// The bridge script every window's pages start with.
std::string_view bridge_script();

class WindowSet final : public app::Windows {
 public:
  using Router = std::function<void(app::Request)>;
  using Loaded = std::function<void(std::string_view label, WebKitWebView* view)>;
  // What a window does on a close request or a change of focus; true refuses the close.
  using EventHandler = std::function<bool(std::string_view label, app::tray::WindowEvent event)>;

  WindowSet(GtkApplication* application, WebKitWebContext* context, Router router, Loaded on_loaded);
  ~WindowSet() override;

  // Main thread, before any window is made.
  void set_event_handler(EventHandler handler) { on_event_ = std::move(handler); }

  // Makes the window (hidden) and starts loading its page.
  Result<void> create(const app::WindowConfig& config) override;
  bool exists(std::string_view label) override;

  GtkWindow* window(std::string_view label) const;
  WebKitWebView* view(std::string_view label) const;
  // True when any window of the program is shown and not minimized.
  bool any_visible() const;

  void show_main() override;
  void show(std::string_view label) override;
  void hide(std::string_view label) override;
  void focus(std::string_view label) override;
  void move(std::string_view label, double x, double y) override;
  void resize(std::string_view label, double width, double height) override;
  bool visible(std::string_view label) override;
  bool focused(std::string_view label) override;
  void start_dragging(std::string_view label) override;
  Result<void> emit(std::string_view event, const json::Json& payload,
                    const std::vector<std::string>& targets) override;

  // Called by the views' signal handlers.
  void route(app::Request request);
  void loaded(std::string_view label, WebKitWebView* view);
  bool window_event(std::string_view label, app::tray::WindowEvent event);
  // The window `label` left the screen: the others shown draw themselves whole.
  void redraw_others(std::string_view label);
  // X said the window `xid` (one of ours, or inside one) lost the focus, in the event numbered
  // `serial`; `not_lost` when no other window took it (a keyboard grab, or a notice to the
  // window under the pointer).
  void note_focus_out(unsigned long xid, bool not_lost, unsigned long serial);

  struct Win;
  // The page of the list window `label` answered that it drew, in the window's showing `turn`.
  void drawn(std::string_view label, unsigned turn);

 private:
  // The suggestion list's showing, hiding and moves (list_showing.cpp).
  void show_when_drawn(Win& win);
  void hide_list(Win& win);
  void move_list(Win& win, int x, int y);
  GtkApplication* application_;
  WebKitWebContext* context_;
  Router router_;
  Loaded on_loaded_;
  EventHandler on_event_;
  std::map<std::string, std::unique_ptr<Win>, std::less<>> windows_;
  // True until the set goes; the work it hands to the main thread runs only while it holds.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace dustpail::host
