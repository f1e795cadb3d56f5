// Scripted doubles of the services, for tools/cmdhost and the tests; never part of the app.
// Each one records what it was asked and answers from a queue its driver fills. All are safe
// for concurrent use.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/services/expander_port.h"
#include "app/services/services.h"

namespace dustpail::app {

// Answers confirmations from a queue. An empty queue answers "no" at once; a held answer
// blocks the asking thread until `release`.
class ScriptedConfirmer final : public Confirmer {
 public:
  enum class Answer { yes, no, hold };
  struct Asked {
    std::string title, message, button;
  };

  void queue(Answer answer);
  // Decides the oldest held answer (waiting or still queued). False when none is held.
  bool release(bool yes);
  bool confirm(const std::string& title, const std::string& message, const std::string& button) override;

  std::vector<Asked> asked() const;
  // Waits until `count` confirmations are blocked on a held answer.
  void wait_held(std::size_t count);
  // Releases every held answer with "no" (so nothing waits forever when the driver ends).
  void release_all();

 private:
  struct Slot {
    std::optional<bool> value;  // decided answer
  };
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<Slot>> queue_;
  std::deque<std::shared_ptr<Slot>> held_;  // held slots not yet decided, oldest first
  std::size_t waiting_ = 0;
  std::vector<Asked> asked_;
};

// Answers file and folder dialogs from a queue; an empty queue is a cancelled dialog. Records
// every dialog asked.
class ScriptedDialogs final : public Dialogs {
 public:
  struct Asked {
    std::string kind;                 // "folder", "save" or "open"
    std::string name;                 // the proposed file name ("" when none)
    std::optional<FileFilter> filter;  // the first filter, when there is one
  };
  void queue(std::optional<std::string> answer);
  std::vector<Asked> asked() const;
  std::optional<std::string> pick_folder(const std::string& title) override;
  std::optional<std::string> save_file(const std::string& title, const std::string& suggested_name,
                                       const std::vector<FileFilter>& filters) override;
  std::optional<std::string> open_file(const std::string& title, const std::vector<FileFilter>& filters) override;

 private:
  std::optional<std::string> next(Asked asked);
  mutable std::mutex mutex_;
  std::deque<std::optional<std::string>> queue_;
  std::vector<Asked> asked_;
};

// Counts the expander's reloads.
class CountingExpander final : public TextExpanderPort {
 public:
  void reload() override { reloads_.fetch_add(1); }
  int reloads() const { return reloads_.load(); }

 private:
  std::atomic<int> reloads_{0};
};

// Records what would have been opened; opening always works.
class RecordingOpener final : public Opener {
 public:
  struct Opened {
    std::string kind;  // "uri", "path", "reveal", "app" or "terminal"
    std::string target;  // for "app", the path handed over (empty when none)
    std::string app;     // for "app", the desktop id
  };
  FileResult<void> open_uri(const std::string& uri) override;
  FileResult<void> open_path(const std::string& path) override;
  FileResult<void> reveal(const std::string& path) override;
  FileResult<void> open_app(const std::string& desktop_id, const std::optional<std::string>& path) override;
  FileResult<void> open_terminal(const std::string& folder) override;
  // Every application is installed but those named missing (the empty id: the terminal).
  bool has_app(const std::string& desktop_id) override;
  std::vector<Opened> opened() const;
  // While refusing, an address opens nothing and fails, as when no program takes it.
  void set_refusing(bool refusing);
  void set_missing(std::set<std::string> desktop_ids);

 private:
  mutable std::mutex mutex_;
  std::vector<Opened> opened_;
  bool refusing_ = false;
  std::set<std::string> missing_;
};

// Records what was shown. While refusing, nothing is shown and every notification fails, as
// when the desktop has notifications turned off.
class RecordingNotifier final : public Notifier {
 public:
  struct Note {
    std::string title, body;
  };
  Result<void> notify(const std::string& title, const std::string& body) override;
  std::vector<Note> notified() const;
  void set_refusing(bool refusing);

 private:
  mutable std::mutex mutex_;
  std::vector<Note> notes_;
  bool refusing_ = false;
};

// Counts the restarts asked for; the process goes on.
class RecordingRestarter final : public Restarter {
 public:
  Result<void> restart() override;
  int restarts() const;

 private:
  mutable std::mutex mutex_;
  int restarts_ = 0;
};

// A clipboard in memory that records every image put on it (its size read from the PNG
// header; bytes that are no PNG are refused as the real clipboard refuses them).
class MemoryClipboard final : public Clipboard {
 public:
  struct Image {
    std::uint32_t width = 0, height = 0;
  };
  Result<void> set_text(const std::string& text) override;
  Result<void> set_png(const std::string& png_bytes) override;
  std::optional<std::string> text() override;
  std::optional<std::string> png() const;
  std::vector<Image> images() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> text_;
  std::optional<std::string> png_;
  std::vector<Image> images_;
};

// Windows as a set of labels, each shown or hidden; they never hold the focus. Every operation
// on a window that exists is recorded in order; events go to the sink, in order. The main
// window exists from the start, hidden.
class RecordingWindows final : public Windows {
 public:
  struct Event {
    std::string name;
    json::Json payload;
    std::vector<std::string> targets;
  };
  // {"label","op"} with "x","y" for a move and "w","h" for a size.
  struct Op {
    std::string label;
    std::string op;
    double a = 0, b = 0;
  };
  using Sink = std::function<void(const Event&)>;

  explicit RecordingWindows(Sink sink = {}) : sink_(std::move(sink)) {}
  Result<void> create(const WindowConfig& config) override;
  bool exists(std::string_view label) override;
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

  std::vector<Event> events() const;
  std::vector<std::string> drags() const;
  std::vector<Op> ops() const;
  int show_main_count() const;
  // [{"label","op",…}] in order.
  json::Json ops_json() const;

 private:
  void record(std::string_view label, std::string op, double a = 0, double b = 0);  // caller holds the lock
  mutable std::mutex mutex_;
  Sink sink_;
  std::set<std::string, std::less<>> made_{std::string(kMain)};
  std::set<std::string, std::less<>> visible_;
  std::vector<Event> events_;
  std::vector<std::string> drags_;
  std::vector<Op> ops_;
  int show_main_count_ = 0;
};

// A tray that records its menu and whether it is shown.
class RecordingTray final : public Tray {
 public:
  Result<void> install(const std::vector<TrayItem>& menu, std::function<void(std::string_view)> on_item) override;
  bool installed() override;
  void set_visible(bool on) override;
  // Chooses a menu item as a person would; false when there is no such item.
  bool choose(std::string_view id);
  // {"items":[labels],"visible":bool}, or null before it is installed.
  json::Json state() const;

 private:
  mutable std::mutex mutex_;
  bool installed_ = false;
  bool visible_ = false;
  std::vector<TrayItem> menu_;
  std::function<void(std::string_view)> on_item_;
};

// Shortcuts that are always free except those marked taken; a press runs the bound handler.
class RecordingShortcuts final : public Shortcuts {
 public:
  void unbind_all() override;
  bool bind(const std::string& keys, std::function<void()> on_press) override;
  void take(std::string keys);
  // Presses the bound keys; false when none are bound.
  bool press();
  // The keys bound now, or nothing.
  std::optional<std::string> bound() const;
  // How many times keys were bound.
  int binds() const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> taken_;
  std::optional<std::string> keys_;
  std::function<void()> on_press_;
  int binds_ = 0;
};

// One 1600 × 1000 monitor at scale 1, the pointer at (800, 12) unless moved.
class FixedScreen final : public Screen {
 public:
  std::optional<Point> pointer() override;
  std::optional<Area> monitor_at(Point p) override;
  double scale() override { return 1.0; }
  void set_pointer(Point p);

 private:
  mutable std::mutex mutex_;
  Point pointer_{800, 12};
};

// A monotonic clock that moves only when told.
class TestClock final : public Clock {
 public:
  time_point now() const override;
  void advance(std::chrono::nanoseconds by);
  // How far the clock has been moved in all.
  std::chrono::nanoseconds offset() const;

 private:
  mutable std::mutex mutex_;
  time_point now_ = time_point{} + std::chrono::hours(24);
};

// One of each, for a driver or a test.
struct Doubles {
  ScriptedConfirmer confirmer;
  ScriptedDialogs dialogs;
  RecordingOpener opener;
  RecordingNotifier notifier;
  MemoryClipboard clipboard;
  RecordingWindows windows;
  TestClock clock;
  RecordingTray tray;
  RecordingShortcuts shortcuts;
  FixedScreen screen;
  RecordingRestarter restarter;
  std::shared_ptr<CountingExpander> expander = std::make_shared<CountingExpander>();

  explicit Doubles(RecordingWindows::Sink sink = {}) : windows(std::move(sink)) {}
  Services services() {
    return {confirmer, dialogs, opener, notifier, clipboard, windows, clock, tray, shortcuts, screen, restarter};
  }
  // The same with a real shortcut service and screen in place of the doubles.
  Services services(Shortcuts& keys, Screen& monitors) {
    return {confirmer, dialogs, opener, notifier, clipboard, windows, clock, tray, keys, monitors, restarter};
  }
  // {"confirms":[{"title","message","button"}],"opened":[{"kind","target"}],"notified":[{"title","body"}],
  //  "clipboard":[{"kind":"image","width","height"}],"dialogs":[{"kind","name","filter"}],"reloads":N,
  //  "windows":[{"label","op",…}],"tray":…,"shortcut":…,"restarts":N}
  json::Json log() const;
};

}  // namespace dustpail::app
