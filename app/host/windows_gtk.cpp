#include "app/host/windows_gtk.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>

#include "app/assets/assets.h"
#include "app/host/main_thread.h"
#include "app/host/window_win.h"

#include <cmath>
#include <utility>

namespace dustpail::host {

namespace {

constexpr std::string_view kEventScript =
    "if (typeof window.__dp_event === \"function\") window.__dp_event(name, JSON.parse(payload));";


// ---- Serving ---------------------------------------------------------------------------------

void finish(WebKitURISchemeRequest* request, int status, const char* reason, GBytes* body,
            std::string_view content_type) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  const std::string type(content_type);
  webkit_uri_scheme_response_set_content_type(response, type.substr(0, type.find(';')).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", std::string(app::kCsp).c_str());
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::optional<std::string> content;
  std::string_view key;
  std::string path;
  if (GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr)) {
    const char* host = g_uri_get_host(uri);
    if (host && std::string_view(host) == "localhost") {
      if (char* decoded = g_uri_unescape_string(g_uri_get_path(uri), nullptr)) {
        path = decoded;
        g_free(decoded);
        key = assets::key_for(path);
        content = assets::load(key);
      }
    }
    g_uri_unref(uri);
  }
  if (!content) {
    GBytes* empty = g_bytes_new_static("", 0);
    finish(request, 404, "Not Found", empty, "text/plain; charset=utf-8");
    g_bytes_unref(empty);
    return;
  }
  auto* owned = new std::string(std::move(*content));
  GBytes* body = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                            [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  finish(request, 200, "OK", body, assets::mime_for(key));
  g_bytes_unref(body);
}

// ---- Messages from the page ------------------------------------------------------------------

// Sends the one reply of a message, on the main thread.
app::Reply make_reply(WebKitScriptMessageReply* reply, JSCContext* context) {
  webkit_script_message_reply_ref(reply);
  g_object_ref(context);
  return [reply, context](app::Outcome<json::Json> result) {
    auto text = std::make_shared<std::string>(json::compact(app::reply_json(std::move(result))));
    auto send = [reply, context, text] {
      JSCValue* value = jsc_value_new_from_json(context, text->c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    };
    if (on_main_thread()) {
      send();
    } else {
      post_main(send);
    }
  };
}

// The request a message carries: {"cmd": text, "args": value} or {"cmd": text, "bytes": [..]}.
std::optional<app::Request> read_message(JSCValue* value, std::string_view label) {
  gchar* text = jsc_value_to_json(value, 0);
  if (!text) return std::nullopt;
  auto parsed = json::parse(text);
  g_free(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto cmd = parsed->find("cmd");
  if (cmd == parsed->end() || !cmd->is_string()) return std::nullopt;
  app::Request request;
  request.window = std::string(label);
  request.cmd = cmd->get<std::string>();
  if (auto bytes = parsed->find("bytes"); bytes != parsed->end()) {
    app::Bytes raw;
    if (!bytes->is_array()) return std::nullopt;
    for (const auto& b : *bytes) {
      auto n = json::read_integer<std::uint8_t>(b);
      if (!n) return std::nullopt;
      raw.data.push_back(*n);
    }
    request.args = std::move(raw);
  } else if (auto args = parsed->find("args"); args != parsed->end()) {
    request.args = *args;
  } else {
    request.args = json::Json::object();
  }
  return request;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* win = static_cast<WindowSet::Win*>(data);
  auto respond = make_reply(reply, jsc_value_get_context(value));
  auto request = read_message(value, win->label);
  if (!request) {
    respond(fail("The app couldn't read that request."));
    return TRUE;
  }
  request->reply = std::move(respond);
  // A page that isn't ours holds no grant at all.
  if (!allowed_page(webkit_web_view_get_uri(win->view))) {
    request->reply(fail(app::acl_refusal(request->cmd)));
    return TRUE;
  }
  win->owner->route(std::move(*request));
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (allowed_page(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* win = static_cast<WindowSet::Win*>(data);
  win->owner->loaded(win->label, view);
}

gboolean on_delete(GtkWidget* window, GdkEvent*, gpointer data) {
  auto* win = static_cast<WindowSet::Win*>(data);
  if (win->owner->window_event(win->label, app::tray::WindowEvent::close_requested)) return TRUE;
  // The other windows have no frame to close them by; hiding keeps their pages.
  gtk_widget_hide(window);
  return TRUE;
}

// Where no compositor runs, X has the windows below one that left the screen draw the part it
// uncovered, and a web view may draw only some of it from what it kept: the rest stayed blank
// until its page drew again (the pointer moving over it). The views of the other windows shown
// draw themselves whole once the server has taken the window away.
gboolean on_unmapped(GtkWidget*, GdkEvent*, gpointer data) {
  auto* win = static_cast<WindowSet::Win*>(data);
  win->owner->redraw_others(win->label);
  return FALSE;
}

// A modifier key alone stays out of the page, pressed or let up: no page acts on one, and the
// page's engine hands a key event its page didn't act on back to GTK afterwards, to be passed
// on as GTK's own. When GTK drops that event (the window hid meanwhile: the picker's shortcut
// hides it while its modifiers are still down; or the shortcut that showed it is let up before
// the page holds GTK's focus), the engine passes the next key on instead of giving it to the
// page: the first key typed at the next showing was lost. The keys pressed with the modifier
// still carry it.
gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer) { return event->is_modifier ? TRUE : FALSE; }

}  // namespace

bool allowed_page(const char* uri) {
  return uri && std::string_view(uri).starts_with(std::string(app::kOrigin) + "/");
}

void serve_assets(WebKitWebContext* context) {
  const std::string scheme(app::kScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

WindowSet::WindowSet(GtkApplication* application, WebKitWebContext* context, Router router, Loaded on_loaded)
    : application_(application), context_(context), router_(std::move(router)), on_loaded_(std::move(on_loaded)) {
  gdk_window_add_filter(nullptr, note_grab, this);
}

WindowSet::~WindowSet() {
  *alive_ = false;
  gdk_window_remove_filter(nullptr, note_grab, this);
  for (auto& [label, win] : windows_) {
    if (win->focus.hiding != 0) g_source_remove(win->focus.hiding);
    g_signal_handlers_disconnect_by_data(win->view, win.get());
    if (auto* ucm = webkit_web_view_get_user_content_manager(win->view)) {
      g_signal_handlers_disconnect_by_data(ucm, win.get());
    }
    g_signal_handlers_disconnect_by_data(win->window, win.get());
    gtk_widget_destroy(win->window);
  }
}

void WindowSet::route(app::Request request) { router_(std::move(request)); }

void WindowSet::redraw_others(std::string_view label) {
  for (auto& [other, win] : windows_) {
    if (other != label && gtk_widget_get_visible(win->window)) gtk_widget_queue_draw(GTK_WIDGET(win->view));
  }
}

void WindowSet::loaded(std::string_view label, WebKitWebView* view) {
  if (on_loaded_) on_loaded_(label, view);
}

namespace {

// Marks the page of a window that can't show through: its card then fills the window.
constexpr std::string_view kOpaqueScript = "document.documentElement.classList.add('opaque');";

void add_start_script(WebKitUserContentManager* ucm, std::string_view text) {
  const std::string script(text);
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, user_script);
  webkit_user_script_unref(user_script);
}

// Whether a window's clear parts show what lies behind it: only where a compositor runs. Without
// one, X shows them black.
bool see_through(GdkScreen* screen) { return gdk_screen_is_composited(screen) && gdk_screen_get_rgba_visual(screen); }

// The web view of a window: the bridge script at document start (and the opaque mark for a
// see-through window on a screen that can't show through), the "dp" message handler answering
// the window's requests, and the navigation and load signals.
WebKitWebView* make_view(WebKitWebContext* context, gpointer win, bool opaque) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  add_start_script(ucm, bridge_script());
  if (opaque) add_start_script(ucm, kOpaqueScript);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "dp", nullptr);
  g_signal_connect(ucm, "script-message-with-reply-received::dp", G_CALLBACK(on_message), win);

  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm, nullptr));
  g_object_unref(ucm);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), win);
  return view;
}

// The window around a view. The main window has a frame, a minimum size and is centred; the
// others have none, keep above the rest and stay out of the task bar. A window that never takes
// the focus (the suggestion list) is a popup no window manager handles: none may frame it,
// place it, maximise it or give it the focus. Every window's X role is its label.
GtkWidget* make_window(GtkApplication* application, const app::WindowConfig& config, WebKitWebView* view,
                       WindowSet::Win* win, bool opaque) {
  GtkWidget* widget =
      config.takes_focus ? gtk_application_window_new(application)
                         : GTK_WIDGET(g_object_new(GTK_TYPE_APPLICATION_WINDOW, "application", application, "type",
                                                   GTK_WINDOW_POPUP, nullptr));
  GtkWindow* window = GTK_WINDOW(widget);
  const std::string label(config.label);
  gtk_window_set_title(window, std::string(config.title).c_str());
  gtk_window_set_role(window, label.c_str());
  gtk_window_set_default_size(window, config.width, config.height);
  if (config.resizable) {
    GdkGeometry hints{};
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  } else {
    gtk_widget_set_size_request(GTK_WIDGET(view), config.width, config.height);
    // GTK gives a window that isn't resizable its page's natural size, which WebKit keeps at the
    // page's last size: a popup must be resizable in GTK's sense for `resize` to make it smaller.
    // No window manager lets a person resize it.
    gtk_window_set_resizable(window, config.takes_focus ? FALSE : TRUE);
  }
  if (!config.decorated) {
    gtk_window_set_decorated(window, FALSE);
    gtk_window_set_skip_taskbar_hint(window, TRUE);
    gtk_window_set_skip_pager_hint(window, TRUE);
  }
  if (config.above) gtk_window_set_keep_above(window, TRUE);
  if (!config.takes_focus) {
    gtk_window_set_accept_focus(window, FALSE);
    gtk_window_set_focus_on_map(window, FALSE);
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_COMBO);
  }
  if (config.transparent && !opaque) {
    gtk_widget_set_visual(widget, gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget)));
    gtk_widget_set_app_paintable(widget, TRUE);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  } else if (config.transparent) {
    // The page's card fills the window; the paper behind it shows only while the page loads.
    const GdkRGBA paper{247.0 / 255, 246.0 / 255, 241.0 / 255, 1};
    webkit_web_view_set_background_color(view, &paper);
  }
  g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), win);
  g_signal_connect(widget, "focus-in-event", G_CALLBACK(on_focus_in), win);
  g_signal_connect(widget, "focus-out-event", G_CALLBACK(on_focus_out), win);
  g_signal_connect(widget, "unmap-event", G_CALLBACK(on_unmapped), win);
  g_signal_connect(widget, "key-press-event", G_CALLBACK(on_key), nullptr);
  g_signal_connect(widget, "key-release-event", G_CALLBACK(on_key), nullptr);
  gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  return widget;
}

}  // namespace

Result<void> WindowSet::create(const app::WindowConfig& config) {
  return run_main([this, &config]() -> Result<void> {
    if (windows_.contains(config.label)) return {};
    auto win = std::make_unique<Win>();
    win->label = std::string(config.label);
    win->owner = this;
    const bool opaque = config.transparent && !see_through(gdk_screen_get_default());
    win->view = make_view(context_, win.get(), opaque);
    win->window = make_window(application_, config, win->view, win.get(), opaque);
    const std::string uri = std::string(app::kOrigin) + std::string(config.page);
    webkit_web_view_load_uri(win->view, uri.c_str());
    windows_.insert_or_assign(win->label, std::move(win));
    return {};
  });
}

bool WindowSet::exists(std::string_view label) {
  return run_main([this, label] { return window(label) != nullptr; });
}

bool WindowSet::window_event(std::string_view label, app::tray::WindowEvent event) {
  return on_event_ ? on_event_(label, event) : false;
}

GtkWindow* WindowSet::window(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : GTK_WINDOW(it->second->window);
}

WebKitWebView* WindowSet::view(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second->view;
}

bool WindowSet::any_visible() const {
  for (const auto& [label, win] : windows_) {
    GdkWindow* shown = gtk_widget_get_visible(win->window) ? gtk_widget_get_window(win->window) : nullptr;
    // A minimized window is out of sight.
    if (!shown || (gdk_window_get_state(shown) & GDK_WINDOW_STATE_ICONIFIED) != 0) continue;
    if (win->focus.counts_as_shown()) return true;
  }
  return false;
}

void WindowSet::show_main() {
  run_main([this] {
    GtkWindow* main = window(app::kMain);
    if (main && !waits_to_hide(*windows_.find(app::kMain)->second, FocusReturn::Again::focus)) {
      gtk_widget_show(GTK_WIDGET(main));
      gtk_window_deiconify(main);
      gtk_window_present_with_time(main, server_time_now(GTK_WIDGET(main)));
    }
    if (GtkWindow* panel = window(app::kMenubar)) gtk_widget_hide(GTK_WIDGET(panel));
  });
}

void WindowSet::show(std::string_view label) {
  run_main([this, label] {
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    Win& win = *it->second;
    if (!gtk_window_get_accept_focus(GTK_WINDOW(win.window))) {
      show_when_drawn(win);
      return;
    }
    if (!waits_to_hide(win, FocusReturn::Again::show)) show_now(win);
  });
}

void WindowSet::hide(std::string_view label) {
  run_main([this, label] {
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    if (!gtk_window_get_accept_focus(GTK_WINDOW(it->second->window))) {
      hide_list(*it->second);
      return;
    }
    hide_giving_focus_back(*it->second);
  });
}

void WindowSet::focus(std::string_view label) {
  run_main([this, label] {
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    if (!waits_to_hide(*it->second, FocusReturn::Again::focus)) focus_now(*it->second);
  });
}

void WindowSet::move(std::string_view label, double x, double y) {
  run_main([this, label, x, y] {
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    Win& win = *it->second;
    const int to_x = static_cast<int>(std::lround(x)), to_y = static_cast<int>(std::lround(y));
    if (gtk_window_get_accept_focus(GTK_WINDOW(win.window))) {
      gtk_window_move(GTK_WINDOW(win.window), to_x, to_y);
    } else {
      move_list(win, to_x, to_y);
    }
  });
}

void WindowSet::resize(std::string_view label, double width, double height) {
  run_main([this, label, width, height] {
    GtkWindow* w = window(label);
    if (!w) return;
    const int wide = static_cast<int>(std::lround(width)), high = static_cast<int>(std::lround(height));
    // A window that isn't resizable keeps its size through its page's size request.
    if (WebKitWebView* v = view(label)) gtk_widget_set_size_request(GTK_WIDGET(v), wide, high);
    gtk_window_resize(w, wide, high);
  });
}

// A window waiting to hide counts as hidden already, unless it was asked to show again.
bool WindowSet::visible(std::string_view label) {
  return run_main([this, label] {
    auto it = windows_.find(label);
    if (it == windows_.end() || !gtk_widget_get_visible(it->second->window)) return false;
    return it->second->focus.counts_as_shown();
  });
}

bool WindowSet::focused(std::string_view label) {
  return run_main([this, label] {
    GtkWindow* w = window(label);
    return w && gtk_widget_get_visible(GTK_WIDGET(w)) && gtk_window_is_active(w);
  });
}

void WindowSet::start_dragging(std::string_view label) {
  run_main([this, label] {
    GtkWindow* w = window(label);
    GdkWindow* surface = w ? gtk_widget_get_window(GTK_WIDGET(w)) : nullptr;
    if (!surface) return;
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(surface)));
    if (!pointer) return;
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    GdkModifierType mask{};
    gdk_window_get_device_position(surface, pointer, nullptr, nullptr, &mask);
    // Only while the button that began the drag is still down; otherwise the window would
    // follow the pointer with no button to end the move.
    if (!(mask & GDK_BUTTON1_MASK)) return;
    gtk_window_begin_move_drag(w, 1, x, y, GDK_CURRENT_TIME);
  });
}

Result<void> WindowSet::emit(std::string_view event, const json::Json& payload,
                             const std::vector<std::string>& targets) {
  // Posted from another thread it may run after the set is gone (both happen on the main
  // thread, so the flag is read and cleared there).
  auto send = [this, alive = alive_, name = std::string(event), text = json::compact(payload), targets] {
    if (!*alive) return;
    for (const auto& label : targets) {
      WebKitWebView* v = view(label);
      if (!v) continue;
      GVariantDict args;
      g_variant_dict_init(&args, nullptr);
      g_variant_dict_insert(&args, "name", "s", name.c_str());
      g_variant_dict_insert(&args, "payload", "s", text.c_str());
      webkit_web_view_call_async_javascript_function(v, kEventScript.data(), static_cast<gssize>(kEventScript.size()),
                                                     g_variant_dict_end(&args), nullptr, nullptr, nullptr, nullptr,
                                                     nullptr);
    }
  };
  if (on_main_thread()) {
    send();
  } else {
    post_main(send);
  }
  return {};
}

}  // namespace dustpail::host
