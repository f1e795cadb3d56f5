// The text expander: watches the keys typed in other apps, replaces a completed snippet
// trigger with its snippet, shows suggestions while a trigger is begun, and types for the
// picker.
//
// One `Expander` per process. Its shared state has one lock per part (popup, denied-app cache,
// library copy, settings copy, matcher), and no code path holds two of them at once; the flags,
// the consumed key, the last target and the last key time are atomics. A second lock, the life
// lock, serialises `start`, `stop` and `running`.
//
// Threads: the hook thread "dustpail-expand" calls `decide` and `type_pending` (or `on_key`,
// both at once); the popup thread "dustpail-picker" runs `ui_loop`; while the hook runs, a probe
// thread asks the desktop for the input source when the hook starts, when the focus moves to
// another window and when the input method says it changed (never on a clock); short threads,
// joined when the expander goes, count a snippet's use and read the clipboard. Every other
// function may be called from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/expand/ports.h"
#include "app/services/services.h"
#include "app/state/kept_threads.h"
#include "core/agents/matcher.h"
#include "core/agents/snippets.h"
#include "core/base/env.h"
#include "core/base/result.h"

namespace dustpail::expand {

inline constexpr std::string_view kNotTrusted = "DustPail needs Accessibility permission first.";
inline constexpr std::string_view kNoReport = "The keyboard hook didn't start.";
inline constexpr std::uint64_t kIdleMs = 8000;
inline constexpr std::size_t kMaxRows = 6;
inline constexpr double kWindowWidth = 360;
inline constexpr double kRowHeight = 40;
inline constexpr double kWindowPadding = 16;
inline constexpr double kCaretGap = 6;
inline constexpr double kPointerCaretHeight = 16;
inline constexpr std::size_t kDetailChars = 70;
// What the person is told beside the bell when a held modifier stopped a snippet.
inline constexpr std::string_view kModifierStopTitle = "Snippet stopped";
inline constexpr std::string_view kModifierStopBody =
    "A modifier key was held down while the snippet was typed, so the rest wasn't typed: it would have turned into "
    "shortcuts.";

// What the expander is plugged into.
struct Ports {
  Env env;
  std::shared_ptr<Desktop> desktop;
  std::shared_ptr<Keyboard> keyboard;
  std::shared_ptr<Pasteboard> pasteboard;
  std::shared_ptr<Surface> surface;
  std::shared_ptr<const app::Clock> clock;
  // Makes the hook of one start.
  std::function<std::unique_ptr<Hook>()> make_hook;
  // Reads the snippet library; empty: the library file (`snippets::load`).
  std::function<snippets::Library(const Env&)> load_library;
  // Whether a key the filter drops never reaches the app. A hook that only listens can't
  // swallow: the key completing a trigger has reached the app, so it is deleted too.
  bool hook_swallows = false;
  Limits limits;
  // Shows the person a sentence beside whatever they work in (a desktop notification): a title
  // and a body. Nothing is shown when empty.
  std::function<void(std::string_view title, std::string_view body)> tell;
};

// One suggestion row with what accepting it types.
struct Item {
  std::string label;
  std::string detail;
  std::string text;
  std::optional<std::string> trigger;  // none for an emoji found by name
};

// The person's settings that the expander copies at `reload`.
struct Cfg {
  std::vector<std::string> skip_apps;
  char32_t prefix = U';';
  bool suggest = false;
  std::uint8_t skin_tone = 0;
};

// A message to the popup thread.
struct Ui {
  std::optional<PopupView> show;  // none: hide
  bool was_hidden = false;
};

// What `popup_key` made of a key.
enum class PopupAnswer : std::uint8_t { not_handled, keep, drop };

class Expander {
 public:
  explicit Expander(Ports ports);
  // Stops the hook, ends the popup thread and waits for the threads it started.
  ~Expander();
  Expander(const Expander&) = delete;
  Expander& operator=(const Expander&) = delete;

  // Starts the popup thread. Later calls do nothing.
  void init();
  // Starts the keyboard hook unless it runs; waits for its report.
  Result<void> start();
  // Stops the hook if it runs.
  void stop();
  bool running();
  // Forgets the typed characters and hides the popup.
  void reset();
  // Reads the snippet library and the settings again.
  void reload();

  // The key filter, on the hook thread: `decide` answers at once and leaves any typing the key
  // asks for to `type_pending`, which types it unless the focus has moved to another app
  // since, and counts a snippet's use only when its text went in. `on_key` does both.
  Verdict decide(const KeyEvent& e);
  // The person's keys that reached the app after the key and before the hold (`late`) are
  // erased with the trigger and land again after the text; when one of them is no plain
  // character nothing is typed.
  void type_pending(LateKeys& late);
  void type_pending();  // with no keys typed since
  Verdict on_key(const KeyEvent& e);

  // The steps `decide` runs in this order, each named: a step answers a verdict that ends the
  // filter there, or nothing to let the next one look. The last one always answers.
  using StepFn = std::optional<Verdict> (Expander::*)(const KeyEvent&);
  struct FilterStep {
    std::string_view name;
    StepFn run;
  };
  static std::span<const FilterStep> filter();
  // The step of that name alone, as `decide` runs it (the tests); nothing for an unknown name.
  std::optional<Verdict> run_step(std::string_view name, const KeyEvent& e);
  // The focused window changed: the input source is asked again.
  void focus_moved();

  // One of the program's own windows gained (true) or lost the focus.
  void set_own_window(bool focused);
  bool trusted();
  std::int64_t focused_pid();

  // Typing into the window `to`, which must hold the keyboard focus before every key, the
  // Backspaces too: the typing stops at the first key it finds another window there, and nothing
  // more is sent. The person's keys typed meanwhile are held and land after the text.
  snippets::Filled fill(std::string_view text, time::Timestamp now);
  std::string filled_text(std::string_view text, time::Timestamp now);
  bool type_out(const Target& to, std::uint32_t erase, std::string_view text);
  // `erased` runs once every Backspace went.
  // `typed`: what the Backspaces erase, as the app holds it before its caret (nothing: not known).
  bool type_filled(const Target& to, std::uint32_t erase, const snippets::Filled& filled,
                   const std::function<void()>& erased = {}, std::u16string_view typed = {});
  // The picker's typing into the app `pid`, on a thread of its own.
  bool type_into(std::int64_t pid, std::string_view text, bool fill_it);
  bool can_type_into(std::int64_t pid);
  bool denied_app(std::int64_t pid);
  // Asks the desktop now whether the input source is a plain layout.
  bool layout_plain_now();

  // The suggestion popup.
  void update_popup(const std::optional<snippets::Suggestion>& suggestion);
  void hide_popup();
  PopupAnswer popup_key(const KeyEvent& e);
  PopupAnswer dismiss_popup(std::unique_lock<std::mutex>& lock);
  PopupAnswer move_selection(std::unique_lock<std::mutex>& lock, Key key);
  PopupAnswer accept_selected(std::unique_lock<std::mutex>& lock, const KeyEvent& e);
  void forget_typed();  // the characters typed towards a trigger

  // For the tests and the benchmark: whether the popup shows, and the typed characters.
  bool popup_visible() const { return popup_visible_.load(); }
  bool layout_is_plain() const { return plain_layout_.load(); }
  std::optional<snippets::Suggestion> suggestion();
  // Runs one input-source probe now (the probe thread's task).
  void probe_layout();
  // Asks the probe thread for a probe.
  void want_probe();

 private:
  struct Life;
  struct Report;
  struct Probe;
  class Session;
  struct ClipboardRead;

  // What a decided key leaves to type: into `to`, after `erase` Backspaces; `text` filled
  // first when `fill`; `count` the trigger whose use is counted once the text went in; `clip`
  // the clipboard's read for its placeholder, begun when the trigger was typed.
  struct Typing {
    Target to;
    std::uint32_t erase = 0;
    std::string text;
    bool fill = false;
    std::optional<std::string> count;
    std::shared_ptr<ClipboardRead> clip;
    // What the erasing takes back, as the app holds it before its caret.
    std::u16string typed;
  };

  // Starts reading the clipboard on a thread of its own when `text` has its placeholder.
  std::shared_ptr<ClipboardRead> read_clipboard_for(std::string_view text);
  // Fills `text` with the answer of `read`, waited for as long as the limits allow. A clipboard
  // that doesn't answer by then leaves the placeholder empty, and the person hears a beep.
  snippets::Filled fill(std::string_view text, time::Timestamp now, const std::shared_ptr<ClipboardRead>& read);

  // The key filter's steps (`filter()` names them).
  std::optional<Verdict> reset_keep();
  std::optional<Verdict> step_inactive(const KeyEvent& e);
  std::optional<Verdict> step_button(const KeyEvent& e);
  std::optional<Verdict> step_own_typing(const KeyEvent& e);
  std::optional<Verdict> step_not_hardware(const KeyEvent& e);
  std::optional<Verdict> step_held_repeat(const KeyEvent& e);
  std::optional<Verdict> step_pause_or_switch(const KeyEvent& e);
  std::optional<Verdict> step_own_process(const KeyEvent& e);
  std::optional<Verdict> step_own_window(const KeyEvent& e);
  std::optional<Verdict> step_password(const KeyEvent& e);
  std::optional<Verdict> step_layout(const KeyEvent& e);
  std::optional<Verdict> step_denied_app(const KeyEvent& e);
  std::optional<Verdict> step_popup(const KeyEvent& e);
  std::optional<Verdict> step_chord_or_end(const KeyEvent& e);
  std::optional<Verdict> step_backspace(const KeyEvent& e);
  std::optional<Verdict> step_navigation(const KeyEvent& e);
  std::optional<Verdict> step_match(const KeyEvent& e);

  // The popup thread's body; returns when the channel closes.
  void ui_loop();
  void fold_queued(Ui& m);
  void send(Ui message);
  void place(double height);
  void follow_height(double height);
  void hook_body(std::shared_ptr<Life> life, std::shared_ptr<Report> report);
  void probe_body(std::shared_ptr<Life> life);
  void count_use(std::string trigger);
  // Nothing stands in the way of typing into `to` now (no password field, a keyboard to type
  // with).
  bool may_type(const Target& to);
  // Erases, types `units` in pieces and steps the caret back `lefts` times, every key only while
  // `to` holds the focus; false when the text didn't all go in.
  bool type_keys(const Target& to, std::uint32_t erase, std::u16string_view units, std::size_t lefts,
                 const std::function<void()>& erased = {}, std::u16string_view typed = {});
  // The last `n` characters typed towards a trigger, as the matcher holds them.
  std::u16string typed_tail(std::size_t n);
  std::uint64_t ms_since_start();
  Cfg cfg_copy();
  snippets::Library load_library();

  Ports ports_;

  // The typing the last decided key left, on the hook thread only.
  std::optional<Typing> pending_;

  // Shared state, one lock each.
  std::mutex popup_mu_;
  std::optional<std::vector<Item>> shown_;
  std::uint32_t erase_ = 0;
  std::uint32_t selected_ = 0;
  bool moved_ = false;

  std::mutex denied_mu_;
  std::int64_t denied_pid_ = 0;
  bool denied_answer_ = false;

  std::mutex library_mu_;
  snippets::Library library_;

  std::mutex cfg_mu_;
  Cfg cfg_;

  std::mutex matcher_mu_;
  snippets::Matcher matcher_;

  std::atomic<std::int64_t> last_target_{0};
  std::atomic<std::uint64_t> last_window_{0};
  std::atomic<std::uint64_t> last_key_ms_{0};
  std::atomic<std::int64_t> consumed_key_{-1};
  std::atomic<bool> active_{false};
  std::atomic<bool> own_window_{false};
  std::atomic<bool> plain_layout_{false};
  std::atomic<bool> popup_visible_{false};
  // Notes whether the list shows, and tells the running hook when that changed.
  void set_popup_visible(bool shown);
  // The hook that runs now, told when the list shows or hides; null between its runs.
  std::mutex running_hook_mu_;
  Hook* running_hook_ = nullptr;
  std::once_flag start_instant_once_;
  app::Clock::time_point start_instant_{};

  // Where the popup thread last placed the list: its left edge and height, and whether it stands
  // above the caret whose top is `caret_top`. The popup thread's own.
  struct Placed {
    bool above = false;
    double caret_top = 0;
    double left = 0;
    double height = 0;
  };
  Placed placed_;

  // The popup channel.
  std::mutex ui_mu_;
  std::condition_variable ui_cv_;
  std::deque<Ui> ui_queue_;
  bool ui_open_ = false;
  bool ui_closed_ = false;
  std::thread ui_thread_;
  std::atomic<bool> inited_{false};

  // The running hook.
  std::mutex life_mu_;
  std::shared_ptr<Life> life_;
  // Hooks that were given up on (failed, never reported); woken and joined at the end.
  std::vector<std::shared_ptr<Life>> orphans_;
  // Whether the desktop's input-source changes reach the probe (asked once, at a start).
  bool watching_layout_ = false;

  // The probe's requests, shared with the desktop's watch.
  std::shared_ptr<Probe> probe_;

  // Use counts and clipboard reads. Last: joined before anything else goes.
  app::KeptThreads chores_;
};

}  // namespace dustpail::expand
