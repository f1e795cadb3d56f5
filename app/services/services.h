// What the command layer needs of a person and a screen, as interfaces. The app implements
// them with GTK (app/host); tools/cmdhost and the tests use the scripted doubles
// (app/services/doubles.h). Nothing here names GTK or WebKit.
//
// Every method may be called from any thread unless it says otherwise; implementations that
// must work on the GTK main thread hand the work over and wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/config.h"
#include "core/base/json.h"
#include "core/base/result.h"

namespace dustpail::app {

// A native yes/no question. Blocks until it is answered.
class Confirmer {
 public:
  virtual ~Confirmer() = default;
  // True only when the person chose the confirm button; "Cancel", Escape or closing the
  // dialog give false.
  virtual bool confirm(const std::string& title, const std::string& message, const std::string& button) = 0;
};

// A filter of a file dialog: a name shown to the person and glob patterns ("*.json").
struct FileFilter {
  std::string name;
  std::vector<std::string> patterns;
};

// Native file and folder choosers. Block until answered; nothing when cancelled.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual std::optional<std::string> pick_folder(const std::string& title) = 0;
  virtual std::optional<std::string> save_file(const std::string& title, const std::string& suggested_name,
                                               const std::vector<FileFilter>& filters) = 0;
  virtual std::optional<std::string> open_file(const std::string& title, const std::vector<FileFilter>& filters) = 0;
};

// Opens things outside the program. Failures carry their kind so callers can word them.
class Opener {
 public:
  virtual ~Opener() = default;
  // A web page or another URI in the default application for its scheme.
  virtual FileResult<void> open_uri(const std::string& uri) = 0;
  // A file or folder in its default application.
  virtual FileResult<void> open_path(const std::string& path) = 0;
  // Shows the item selected in the file manager, or opens its parent folder.
  virtual FileResult<void> reveal(const std::string& path) = 0;
  // Starts the installed application with that desktop id ("code.desktop"), handing it the
  // path when one is given. Never a command line: the desktop entry says how it starts.
  virtual FileResult<void> open_app(const std::string& desktop_id, const std::optional<std::string>& path) = 0;
  // Opens the desktop's default terminal with the folder as its working folder.
  virtual FileResult<void> open_terminal(const std::string& folder) = 0;
  // Whether open_app could start the application with that desktop id because it is installed;
  // the empty id asks whether open_terminal has a terminal to open.
  virtual bool has_app(const std::string& desktop_id) = 0;
};

// Desktop notifications.
class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual Result<void> notify(const std::string& title, const std::string& body) = 0;
};

// The system clipboard.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual Result<void> set_text(const std::string& text) = 0;
  virtual Result<void> set_png(const std::string& png_bytes) = 0;
  // The clipboard's text, or nothing when it holds none.
  virtual std::optional<std::string> text() = 0;
};

// The program's windows, by label, and the events sent to their pages. Positions and sizes are
// logical points. An operation on a label with no window does nothing.
class Windows {
 public:
  virtual ~Windows() = default;
  // Makes the window, hidden, and starts loading its page; nothing when it exists already.
  virtual Result<void> create(const WindowConfig& config) = 0;
  virtual bool exists(std::string_view label) = 0;
  // Shows, un-minimises and focuses the main window, and hides the menu-bar panel.
  virtual void show_main() = 0;
  virtual void show(std::string_view label) = 0;
  // Hides the window; when it had the focus and nobody has taken it since, the focus goes back
  // to the window that had it when this one was shown or focused.
  virtual void hide(std::string_view label) = 0;
  virtual void focus(std::string_view label) = 0;
  virtual void move(std::string_view label, double x, double y) = 0;
  // Gives the window this size in logical points, below its made size too.
  virtual void resize(std::string_view label, double width, double height) = 0;
  virtual bool visible(std::string_view label) = 0;
  virtual bool focused(std::string_view label) = 0;
  // Starts a native move of the window with that label, following the pointer.
  virtual void start_dragging(std::string_view label) = 0;
  // Sends an event to the pages of the windows named in `targets` that exist.
  virtual Result<void> emit(std::string_view event, const json::Json& payload,
                            const std::vector<std::string>& targets) = 0;
  // Sends an event to every window.
  Result<void> emit_all(std::string_view event, const json::Json& payload);
};

// The menu-bar (tray) icon and its menu.
struct TrayItem {
  std::string id;     // handed to the menu handler; empty for a separator
  std::string label;
  std::string accel;  // a GTK accelerator ("<Control>q"), or empty
};

class Tray {
 public:
  virtual ~Tray() = default;
  // Makes the icon with its menu; `on_item` is called on the main thread with an item's id.
  virtual Result<void> install(const std::vector<TrayItem>& menu, std::function<void(std::string_view)> on_item) = 0;
  virtual bool installed() = 0;
  virtual void set_visible(bool on) = 0;
};

// Global keyboard shortcuts, in GTK's accelerator notation ("<Alt>space").
class Shortcuts {
 public:
  virtual ~Shortcuts() = default;
  virtual void unbind_all() = 0;
  // False when the keys can't be had (another program holds them). `on_press` runs on the
  // main thread each time the keys go down.
  virtual bool bind(const std::string& keys, std::function<void()> on_press) = 0;
};

struct Point {
  double x = 0, y = 0;
};
struct Area {
  double x = 0, y = 0, width = 0, height = 0;
};

// The pointer and the monitors, in logical points.
class Screen {
 public:
  virtual ~Screen() = default;
  virtual std::optional<Point> pointer() = 0;
  // The work area of the monitor that holds the point.
  virtual std::optional<Area> monitor_at(Point p) = 0;
  // Physical pixels per logical point.
  virtual double scale() = 0;
};

// A monotonic clock: the deadlines of pending previews are taken from it.
class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual time_point now() const = 0;
};

// The real monotonic clock.
class SteadyClock final : public Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
};

// Starts the program again in place of this process (same program file, same arguments).
// Returns only when that could not be done.
class Restarter {
 public:
  virtual ~Restarter() = default;
  virtual Result<void> restart() = 0;
};

// The set handed to the command layer. The services outlive it.
struct Services {
  Confirmer& confirmer;
  Dialogs& dialogs;
  Opener& opener;
  Notifier& notifier;
  Clipboard& clipboard;
  Windows& windows;
  const Clock& clock;
  Tray& tray;
  Shortcuts& shortcuts;
  Screen& screen;
  Restarter& restarter;
};

}  // namespace dustpail::app
