// The text expander's ports on an X11 desktop: the keyboard hook (XInput2 raw events on the
// root window, XKB for the text a key types), typing through XTest on spare key codes, the
// focused app through EWMH, password fields and the caret through AT-SPI2, the input source
// through IBus or Fcitx5, and the clipboard through GTK.
//
// Each part opens its own X connection; none shares one across threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/expand/expander.h"
#include "app/expand/ports.h"
#include "app/services/services.h"
#include "core/base/env.h"

namespace dustpail::app {
struct App;
}

namespace dustpail::x11 {

inline constexpr std::string_view kHookFailed = "Couldn't start the keyboard hook.";
inline constexpr std::string_view kXtestKeyboard = "Virtual core XTEST keyboard";

// Whether the session is a Wayland one, from the values of WAYLAND_DISPLAY and
// XDG_SESSION_TYPE: the keyboard of other apps can't be watched there.
bool wayland_session(const char* wayland_display, const char* session_type);
// The same for this process.
bool wayland_session();

// Whether this display lets us watch keys (XInput2) and post them (XTest); never on Wayland.
bool display_trusted(bool wayland);

// The key presses this process posted through XTest and the hook hasn't seen come back yet.
struct OwnKeys {
  std::atomic<int> pending{0};
};

// What AT-SPI2 tells of the focused text field.
struct Focus {
  std::atomic<bool> password{false};
  // The caret of the focused field in screen coordinates, asked on demand.
  std::function<std::optional<expand::Rect>()> caret;
};

// What the hook tells of itself: whether it holds the suggestion list's keys now.
struct HookState {
  std::atomic<bool> list_keys{false};
};

// The hook of one start. `run` opens its own display; on Wayland it answers that it can't start.
std::unique_ptr<expand::Hook> make_hook(std::shared_ptr<OwnKeys> own, bool wayland,
                                        std::shared_ptr<HookState> state = nullptr);

// Posts keys through XTest, counting them in `own`; never on Wayland.
std::shared_ptr<expand::Keyboard> make_keyboard(std::shared_ptr<OwnKeys> own, bool wayland);

// The focused app, the keys held, the input source; the password flag comes from `focus`.
std::shared_ptr<expand::Desktop> make_desktop(Env env, std::shared_ptr<Focus> focus, bool wayland);

// Starts following the focus through AT-SPI2 on the GTK main thread: call it there (the thread
// that runs the default main context), where the events then arrive. Nothing when there is no
// accessibility bus.
std::shared_ptr<Focus> watch_focus();

// The clipboard through GTK, asked on the GTK main thread.
std::shared_ptr<expand::Pasteboard> make_pasteboard();

// The `suggest` window for the popup thread: its operations run on the main thread while `open`
// holds (the program clears it before its windows go); the caret comes from `focus`.
std::shared_ptr<expand::Surface> make_surface(app::Windows& windows, app::Screen& screen, std::shared_ptr<Focus> focus,
                                              std::shared_ptr<std::atomic<bool>> open);

// The expander over this desktop's ports and the program's windows, screen and clock.
std::shared_ptr<expand::Expander> make_expander(app::App& app, std::shared_ptr<std::atomic<bool>> open);
// The same, plugged into the program's state in place of the do-nothing one.
void plug_expander(app::App& app, std::shared_ptr<std::atomic<bool>> open);

// The address of IBus's own bus: IBUS_ADDRESS, else the file IBus writes for this machine and
// display (IBUS_ADDRESS_FILE names it otherwise); nothing when there is none.
std::optional<std::string> ibus_address(const Env& env);

// The process of the focused window: `_NET_ACTIVE_WINDOW` and its `_NET_WM_PID`, else the
// input focus walked up to a window with `_NET_WM_PID`; 0 when none.
std::int64_t focused_pid(void* display);

}  // namespace dustpail::x11
