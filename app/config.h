// The application's configuration: fixed at build time, never read from disk. The package
// facts, the main window, the content security policy of every page we serve, and the
// per-window command grants.
//
// Everything here is constant; safe to read from any thread.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace dustpail::app {

inline constexpr std::string_view kName = "DustPail";
inline constexpr std::string_view kVersion = "0.4.1";
inline constexpr std::string_view kPackage = "dustpail-mac";
// The application id: names the single instance on the session bus.
inline constexpr std::string_view kAppId = "app.dustpail.DustPail";

// Every page we serve carries exactly this policy.
inline constexpr std::string_view kCsp =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; "
    "img-src 'self' data:; connect-src ipc: http://ipc.localhost";

// Our own URI scheme and the origin the pages load from.
inline constexpr std::string_view kScheme = "dustpail";
inline constexpr std::string_view kOrigin = "dustpail://localhost";

// Window labels. A window's label fixes what it may call.
inline constexpr std::string_view kMain = "main";
inline constexpr std::string_view kMenubar = "menubar";
inline constexpr std::string_view kPicker = "picker";
inline constexpr std::string_view kSuggest = "suggest";
inline constexpr std::array<std::string_view, 4> kWindowLabels = {kMain, kMenubar, kPicker, kSuggest};

struct WindowConfig {
  std::string_view label;
  std::string_view page;  // path and fragment under the origin
  std::string_view title;
  int width;
  int height;
  int min_width;
  int min_height;
  bool decorated = true;    // title bar and frame
  bool resizable = true;
  bool above = false;       // kept above other windows
  bool transparent = false;  // an RGBA visual and a see-through page background
  bool takes_focus = true;
};

inline constexpr WindowConfig kMainWindow = {kMain, "/index.html", "DustPail", 1240, 820, 980, 660};
// The menu-bar panel, the picker and the suggestion list: no frame, kept above, made hidden.
inline constexpr WindowConfig kMenubarWindow = {
    kMenubar, "/index.html#menubar", "DustPail", 380, 640, 380, 640, false, false, true, false, true};
inline constexpr WindowConfig kPickerWindow = {
    kPicker, "/index.html#picker", "DustPail", 560, 420, 560, 420, false, false, true, true, true};
inline constexpr WindowConfig kSuggestWindow = {
    kSuggest, "/index.html#suggest", "DustPail suggestions", 360, 200, 360, 200, false, false, true, true, false};

// The framework's own commands a page may send besides the program's commands.
inline constexpr std::string_view kListen = "plugin:event|listen";
inline constexpr std::string_view kUnlisten = "plugin:event|unlisten";
inline constexpr std::string_view kStartDragging = "plugin:window|start_dragging";

// One grant: this command may be called from the window with this label.
struct Grant {
  std::string_view command;
  std::string_view window;
};

// Every grant there is; a command/window pair not listed is refused.
std::span<const Grant> grants();

// True when `window` holds a grant for `command` (exact, case-sensitive on both).
bool granted(std::string_view window, std::string_view command);

// The refusal of a command the calling window may not call.
std::string acl_refusal(std::string_view command);

}  // namespace dustpail::app
