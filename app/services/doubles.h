// Scripted doubles of the services, for tools/cmdhost and the tests; never part of the app.
// Each one records what it was asked and answers from a queue its driver fills. All are safe
// for concurrent use.
#pragma once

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

// Answers file and folder dialogs from a queue; an empty queue is a cancelled dialog.
class ScriptedDialogs final : public Dialogs {
 public:
  void queue(std::optional<std::string> answer);
  std::optional<std::string> pick_folder(const std::string& title) override;
  std::optional<std::string> save_file(const std::string& title, const std::string& suggested_name,
                                       const std::vector<FileFilter>& filters) override;
  std::optional<std::string> open_file(const std::string& title, const std::vector<FileFilter>& filters) override;

 private:
  std::optional<std::string> next();
  std::mutex mutex_;
  std::deque<std::optional<std::string>> queue_;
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
  std::vector<Opened> opened() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Opened> opened_;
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

// Windows as a set of labels with a visibility each. Events go to the sink, in order.
class RecordingWindows final : public Windows {
 public:
  struct Event {
    std::string name;
    json::Json payload;
    std::vector<std::string> targets;
  };
  using Sink = std::function<void(const Event&)>;

  explicit RecordingWindows(Sink sink = {}) : sink_(std::move(sink)) {}
  void show_main() override;
  void hide(std::string_view label) override;
  bool visible(std::string_view label) override;
  void start_dragging(std::string_view label) override;
  Result<void> emit(std::string_view event, const json::Json& payload,
                    const std::vector<std::string>& targets) override;

  std::vector<Event> events() const;
  std::vector<std::string> drags() const;
  int show_main_count() const;

 private:
  mutable std::mutex mutex_;
  Sink sink_;
  std::set<std::string, std::less<>> visible_;
  std::vector<Event> events_;
  std::vector<std::string> drags_;
  int show_main_count_ = 0;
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
  RecordingRestarter restarter;

  explicit Doubles(RecordingWindows::Sink sink = {}) : windows(std::move(sink)) {}
  Services services() { return {confirmer, dialogs, opener, notifier, clipboard, windows, clock, restarter}; }
  // {"confirms":[{"title","message","button"}],"opened":[{"kind","target"}],"notified":[{"title","body"}],
  //  "clipboard":[{"kind":"image","width","height"}],"restarts":N}
  json::Json log() const;
};

}  // namespace dustpail::app
