// The focused app, held keys, the bell and the input source on X11.
#include "app/host/x11/x11.h"
#include "core/base/text.h"
#include "core/base/util.h"
// Our headers come before Xlib's, whose macros (None, Bool, Status) clash with C++ names.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gio/gio.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <system_error>

namespace dustpail::x11 {

namespace {

constexpr int kBusTimeoutMs = 300;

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

class XDesktop final : public expand::Desktop {
 public:
  XDesktop(Env env, std::shared_ptr<Focus> focus, bool wayland)
      : env_(std::move(env)), focus_(std::move(focus)), wayland_(wayland) {}
  ~XDesktop() override {
    if (d_ != nullptr) XCloseDisplay(d_);
  }

  bool trusted() override {
    std::lock_guard lock(mu_);
    if (!trusted_) trusted_ = display_trusted(wayland_);
    return *trusted_;
  }

  std::int64_t focused_pid() override {
    std::lock_guard lock(mu_);
    if (!open_locked()) return 0;
    return x11::focused_pid(d_);
  }

  bool focused_is_password() override { return focus_ && focus_->password.load(); }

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

  // Plain without IBus or Fcitx5, or when IBus's engine is an "xkb:" one or Fcitx5's input
  // method a "keyboard-" one.
  bool layout_plain() override {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
      if (error != nullptr) g_error_free(error);
      return true;
    }
    bool plain = true;
    if (auto im = fcitx_input_method(bus)) {
      plain = im->starts_with("keyboard-");
    } else if (has_owner(bus, "org.freedesktop.portal.IBus") || has_owner(bus, "org.freedesktop.IBus")) {
      const auto engine = util::run_limited_env(env_, util::system_tool(env_, "ibus"), {"engine"}, {},
                                                std::chrono::milliseconds(kBusTimeoutMs));
      plain = engine && engine->starts_with("xkb:");
    }
    g_object_unref(bus);
    return plain;
  }

  std::int64_t self_pid() override { return getpid(); }

 private:
  bool open_locked() {
    if (d_ == nullptr && !wayland_) d_ = XOpenDisplay(nullptr);
    return d_ != nullptr;
  }

  Env env_;
  std::shared_ptr<Focus> focus_;
  bool wayland_ = false;
  std::mutex mu_;
  Display* d_ = nullptr;
  std::optional<bool> trusted_;
};

}  // namespace

std::shared_ptr<expand::Desktop> make_desktop(Env env, std::shared_ptr<Focus> focus, bool wayland) {
  return std::make_shared<XDesktop>(std::move(env), std::move(focus), wayland);
}

}  // namespace dustpail::x11
