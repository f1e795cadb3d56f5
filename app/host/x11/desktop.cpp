// The focused app, held keys, the bell and the input source on X11.
#include "app/host/x11/x11.h"
#include "core/base/text.h"
// Our headers come before Xlib's, whose macros (None, Bool, Status) clash with C++ names.
#include "app/host/x11/xlib.h"
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>

namespace dustpail::x11 {

namespace {

constexpr int kBusTimeoutMs = 300;
constexpr const char* kIbusName = "org.freedesktop.IBus";
constexpr const char* kIbusPath = "/org/freedesktop/IBus";

// The current input method of Fcitx5, nothing when Fcitx5 doesn't answer.
std::optional<std::string> fcitx_input_method(GDBusConnection* bus) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.fcitx.Fcitx5", "/controller", "org.fcitx.Fcitx.Controller1",
                                                "CurrentInputMethod", nullptr, G_VARIANT_TYPE("(s)"),
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, kBusTimeoutMs, nullptr, &error);
  if (reply == nullptr) {
    if (error != nullptr) g_error_free(error);
    return std::nullopt;
  }
  const gchar* name = nullptr;
  g_variant_get(reply, "(&s)", &name);
  std::string out = name != nullptr ? name : "";
  g_variant_unref(reply);
  return out;
}

bool has_owner(GDBusConnection* bus, const char* name) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr,
                                                &error);
  if (reply == nullptr) {
    if (error != nullptr) g_error_free(error);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

std::string first_line(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

std::optional<std::string> ibus_address(const Env& env) {
  if (auto a = env.var("IBUS_ADDRESS"); a && !a->empty()) return a;
  std::filesystem::path file;
  if (auto f = env.var("IBUS_ADDRESS_FILE"); f && !f->empty()) {
    file = *f;
  } else {
    // IBus names the file after the machine, the display's host ("unix" when local) and its
    // number.
    std::string machine = first_line("/var/lib/dbus/machine-id");
    if (machine.empty()) machine = first_line("/etc/machine-id");
    const std::string display = env.var("DISPLAY").value_or("");
    const auto colon = display.rfind(':');
    if (machine.empty() || colon == std::string::npos) return std::nullopt;
    std::string host = display.substr(0, colon);
    if (host.empty()) host = "unix";
    std::string number = display.substr(colon + 1);
    number = number.substr(0, number.find('.'));
    std::filesystem::path config;
    if (auto c = env.var("XDG_CONFIG_HOME"); c && !c->empty()) {
      config = *c;
    } else if (env.home) {
      config = *env.home / ".config";
    } else {
      return std::nullopt;
    }
    file = config / "ibus" / "bus" / (machine + "-" + host + "-" + number);
  }
  std::ifstream in(file);
  constexpr std::string_view kKey = "IBUS_ADDRESS=";
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(kKey) && line.size() > kKey.size()) return line.substr(kKey.size());
  }
  return std::nullopt;
}

namespace {

// IBus's global engine: its name, nothing when IBus doesn't answer.
std::optional<std::string> ibus_engine(GDBusConnection* bus) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, kIbusName, kIbusPath, "org.freedesktop.DBus.Properties", "Get",
                                                g_variant_new("(ss)", kIbusName, "GlobalEngine"),
                                                G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kBusTimeoutMs,
                                                nullptr, &error);
  if (reply == nullptr) {
    if (error != nullptr) g_error_free(error);
    return std::nullopt;
  }
  // The engine's description as IBus writes it: (type name, attachments, engine name, …),
  // inside one or two variants.
  GVariant* desc = g_variant_get_child_value(reply, 0);
  while (desc != nullptr && g_variant_is_of_type(desc, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(desc);
    g_variant_unref(desc);
    desc = inner;
  }
  std::optional<std::string> name;
  if (desc != nullptr && g_variant_is_of_type(desc, G_VARIANT_TYPE_TUPLE) && g_variant_n_children(desc) > 2) {
    GVariant* field = g_variant_get_child_value(desc, 2);
    if (g_variant_is_of_type(field, G_VARIANT_TYPE_STRING)) name = g_variant_get_string(field, nullptr);
    g_variant_unref(field);
  }
  if (desc != nullptr) g_variant_unref(desc);
  g_variant_unref(reply);
  return name;
}

GDBusConnection* connect_to(const std::string& address) {
  GError* error = nullptr;
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (error != nullptr) g_error_free(error);
  return c;
}

// Listens, on a thread of its own, for the input methods' own word that the input source
// changed: IBus's GlobalEngineChanged on IBus's bus, and Fcitx5's switch of an input context's
// method on the session bus.
class LayoutWatch {
 public:
  LayoutWatch(std::optional<std::string> ibus, std::function<void()> changed) : changed_(std::move(changed)) {
    ctx_ = g_main_context_new();
    loop_ = g_main_loop_new(ctx_, FALSE);
    thread_ = std::thread([this, ibus = std::move(ibus)] { run(ibus); });
  }
  ~LayoutWatch() {
    // Queued on the loop's context even before its thread runs it.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_, nullptr);
    g_source_attach(quit, ctx_);
    g_source_unref(quit);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(ctx_);
  }
  LayoutWatch(const LayoutWatch&) = delete;
  LayoutWatch& operator=(const LayoutWatch&) = delete;

 private:
  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                        gpointer self) {
    static_cast<LayoutWatch*>(self)->changed_();
  }

  void run(const std::optional<std::string>& ibus) {
    g_main_context_push_thread_default(ctx_);
    std::vector<std::pair<GDBusConnection*, guint>> subscriptions;
    if (ibus) {
      if (GDBusConnection* c = connect_to(*ibus)) {
        subscriptions.emplace_back(c, g_dbus_connection_signal_subscribe(c, nullptr, kIbusName, "GlobalEngineChanged",
                                                                         kIbusPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                                         on_signal, this, nullptr));
      }
    }
    GError* error = nullptr;
    if (GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error)) {
      subscriptions.emplace_back(
          session, g_dbus_connection_signal_subscribe(session, "org.fcitx.Fcitx5", "org.fcitx.Fcitx.Controller1",
                                                      "InputContextSwitchInputMethod", nullptr, nullptr,
                                                      G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr));
    }
    if (error != nullptr) g_error_free(error);
    g_main_loop_run(loop_);
    for (auto& [c, id] : subscriptions) {
      g_dbus_connection_signal_unsubscribe(c, id);
      g_object_unref(c);
    }
    // Let the unsubscriptions' last callbacks run here, not after this object is gone.
    while (g_main_context_iteration(ctx_, FALSE)) {
    }
    g_main_context_pop_thread_default(ctx_);
  }

  std::function<void()> changed_;
  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
};

// The names a window goes by, WM_CLASS's instance and class ("xterm", "XTerm"); nothing when it
// has none.
std::optional<std::pair<std::string, std::string>> class_of(Display* d, Window w) {
  XClassHint hint{};
  if (XGetClassHint(d, w, &hint) == 0) return std::nullopt;
  std::pair<std::string, std::string> out{hint.res_name != nullptr ? hint.res_name : "",
                                          hint.res_class != nullptr ? hint.res_class : ""};
  if (hint.res_name != nullptr) XFree(hint.res_name);
  if (hint.res_class != nullptr) XFree(hint.res_class);
  return out;
}

// The class of `w` or of the nearest window above it that has one, below the root; a window
// manager's frame has none, the app's window inside it has.
std::optional<std::pair<std::string, std::string>> class_above(Display* d, Window w) {
  const Window root = DefaultRootWindow(d);
  for (int depth = 0; depth < 64 && w != None && w != root; ++depth) {
    if (auto c = class_of(d, w)) return c;
    w = parent_of(d, w);
  }
  return std::nullopt;
}

// The class of `w` or of a window inside it, a level or two down (a frame's client window).
std::optional<std::pair<std::string, std::string>> class_within(Display* d, Window w, Window& client, int depth = 2) {
  if (auto c = class_of(d, w)) {
    client = w;
    return c;
  }
  if (depth == 0) return std::nullopt;
  Window root = None, parent = None;
  Window* children = nullptr;
  unsigned n = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &n) == 0) return std::nullopt;
  std::optional<std::pair<std::string, std::string>> found;
  for (unsigned i = 0; i < n && !found; ++i) found = class_within(d, children[i], client, depth - 1);
  if (children != nullptr) XFree(children);
  return found;
}

// Whether `w` is a dock, a panel or the desktop itself, as its _NET_WM_WINDOW_TYPE says: nobody
// types into those.
bool dock_or_desktop(Display* d, Window w) {
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  bool found = false;
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), 0, 64, False, XA_ATOM, &type, &format,
                         &n, &after, &data) == Success &&
      data != nullptr && format == 32) {
    const Atom dock = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DOCK", False);
    const Atom desktop = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
    const auto* atoms = reinterpret_cast<const unsigned long*>(data);
    found = std::any_of(atoms, atoms + n, [&](unsigned long a) { return a == dock || a == desktop; });
  }
  if (data != nullptr) XFree(data);
  return found;
}

// The window a window manager names on the root as its own (it names itself too); None when no
// window manager says so.
Window wm_check(Display* d) {
  const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  const auto own = card_property(d, DefaultRootWindow(d), check, XA_WINDOW);
  if (!own || *own == None || card_property(d, *own, check, XA_WINDOW) != own) return None;
  return static_cast<Window>(*own);
}

std::string exe_name(std::int64_t pid) {
  if (pid < 1) return {};
  std::error_code ec;
  const auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec) return {};
  return text::path_text(target.filename());
}

class XDesktop final : public expand::Desktop {
 public:
  XDesktop(Env env, std::shared_ptr<Focus> focus, bool wayland)
      : env_(std::move(env)), focus_(std::move(focus)), wayland_(wayland) {}
  ~XDesktop() override {
    watch_.reset();
    if (ibus_ != nullptr) g_object_unref(ibus_);
    close_display(d_);
  }

  // Linux has no permission to grant: where no hook can run (Wayland, a display without
  // XInput2), starting it says so.
  bool trusted() override { return true; }

  std::int64_t focused_pid() override {
    std::lock_guard lock(mu_);
    if (!open_locked()) return 0;
    return focused(d_).pid;
  }

  std::uint64_t focused_window() override {
    std::lock_guard lock(mu_);
    if (!open_locked()) return 0;
    return x11::focused_window(d_);
  }

  bool focused_is_password(const expand::Target& where) override {
    return focus_ && focus_->password(where.window, where.pid);
  }

  std::vector<std::string> window_names(std::int64_t pid) override {
    std::lock_guard lock(mu_);
    if (!open_locked()) return {};
    const Window focus = focus_window(d_);
    if (focus == None || window_pid(d_, focus) != pid) return {};
    const auto names = class_above(d_, focus);
    (void)sync_error(d_);
    if (!names) return {};
    return {names->first, names->second};
  }

  // X11 has no secure-input mode; password fields are known through AT-SPI2 instead.
  bool secure_input() override { return false; }

  std::optional<std::string> exe_path(std::int64_t pid) override {
    if (pid < 1) return std::nullopt;
    std::error_code ec;
    const auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec) return std::nullopt;
    return text::path_text(target);
  }

  bool held(expand::Key key) override {
    std::lock_guard lock(mu_);
    if (!open_locked()) return false;
    const KeySym sym = key == expand::Key::return_key ? XK_Return : key == expand::Key::kp_enter ? XK_KP_Enter : NoSymbol;
    const KeyCode code = XKeysymToKeycode(d_, sym);
    if (code == 0) return false;
    std::array<char, 32> keys{};
    XQueryKeymap(d_, keys.data());
    return (keys[code / 8] & (1 << (code % 8))) != 0;
  }

  void beep() override {
    std::lock_guard lock(mu_);
    if (!open_locked()) return;
    XBell(d_, 0);
    XFlush(d_);
  }

  // Plain without IBus or Fcitx5, or when Fcitx5's input method is a "keyboard-" one or IBus's
  // global engine an "xkb:" one. Asked over D-Bus only: no process is started.
  bool layout_plain() override {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (error != nullptr) g_error_free(error);
    std::optional<bool> plain;
    if (bus != nullptr) {
      if (auto im = fcitx_input_method(bus)) plain = im->starts_with("keyboard-");
    }
    if (!plain) {
      if (auto engine = ibus_engine_now()) plain = engine->starts_with("xkb:");
    }
    // IBus runs, but its engine can't be read: not known to be plain.
    if (!plain && bus != nullptr) plain = !(has_owner(bus, "org.freedesktop.portal.IBus") || has_owner(bus, kIbusName));
    if (bus != nullptr) g_object_unref(bus);
    return plain.value_or(true);
  }

  void watch_layout(std::function<void()> changed) override {
    std::lock_guard lock(ibus_mu_);
    if (watch_ || wayland_) return;
    try {
      watch_ = std::make_unique<LayoutWatch>(ibus_address(env_), std::move(changed));
    } catch (const std::system_error&) {
      // No thread: the input source is asked again on focus changes only.
    }
  }

  std::int64_t self_pid() override { return getpid(); }

 private:
  bool open_locked() {
    if (d_ == nullptr && !wayland_) d_ = open_display();
    return d_ != nullptr;
  }

  // IBus's global engine over IBus's own bus, connecting again when the daemon went away.
  std::optional<std::string> ibus_engine_now() {
    std::lock_guard lock(ibus_mu_);
    if (ibus_ != nullptr && g_dbus_connection_is_closed(ibus_)) {
      g_object_unref(ibus_);
      ibus_ = nullptr;
    }
    if (ibus_ == nullptr) {
      const auto address = ibus_address(env_);
      if (!address) return std::nullopt;
      ibus_ = connect_to(*address);
      if (ibus_ == nullptr) return std::nullopt;
    }
    return ibus_engine(ibus_);
  }

  Env env_;
  std::shared_ptr<Focus> focus_;
  bool wayland_ = false;
  std::mutex mu_;
  Display* d_ = nullptr;
  std::mutex ibus_mu_;
  GDBusConnection* ibus_ = nullptr;
  std::unique_ptr<LayoutWatch> watch_;
};

}  // namespace

std::vector<app::RunningApp> running_apps(std::int64_t self) {
  std::vector<app::RunningApp> out;
  Display* d = open_display();
  if (d == nullptr) return out;
  // The windows a window manager manages, else the mapped children of the root.
  std::vector<Window> tops;
  {
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST", False), 0, 4096, False,
                           XA_WINDOW, &type, &format, &n, &after, &data) == Success &&
        data != nullptr && format == 32) {
      const auto* ids = reinterpret_cast<const unsigned long*>(data);
      tops.assign(ids, ids + n);
    }
    if (data != nullptr) XFree(data);
  }
  if (tops.empty()) {
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned n = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n) != 0) {
      for (unsigned i = 0; i < n; ++i) {
        XWindowAttributes a{};
        if (XGetWindowAttributes(d, children[i], &a) != 0 && a.map_state == IsViewable && a.c_class == InputOutput) {
          tops.push_back(children[i]);
        }
      }
    }
    if (children != nullptr) XFree(children);
  }
  // The window manager's own windows, docks, panels and the desktop are no apps a person types
  // into.
  const Window wm = wm_check(d);
  const std::int64_t wm_pid = wm != None ? window_pid(d, wm) : 0;
  for (const Window top : tops) {
    if (top == wm || dock_or_desktop(d, top)) continue;
    Window client = None;
    const auto names = class_within(d, top, client);
    if (!names) continue;
    if (client == wm || dock_or_desktop(d, client)) continue;
    const std::int64_t pid = window_pid(d, client);
    if (pid == self || (wm_pid > 0 && pid == wm_pid)) continue;
    app::RunningApp a{names->second.empty() ? names->first : names->second, exe_name(pid)};
    if (a.name.empty() && a.exe.empty()) continue;
    const auto same = [&](const app::RunningApp& b) { return text::lower(b.name) == text::lower(a.name); };
    if (std::ranges::none_of(out, same)) out.push_back(std::move(a));
  }
  (void)sync_error(d);
  close_display(d);
  std::ranges::sort(out, [](const auto& a, const auto& b) { return text::lower(a.name) < text::lower(b.name); });
  return out;
}

std::shared_ptr<expand::Desktop> make_desktop(Env env, std::shared_ptr<Focus> focus, bool wayland) {
  return std::make_shared<XDesktop>(std::move(env), std::move(focus), wayland);
}

}  // namespace dustpail::x11
