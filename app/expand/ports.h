// What the text expander needs of the desktop, as small interfaces. The X11 host implements
// them (app/host/x11); the tests plug in fakes. Nothing here names an OS type.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"

namespace dustpail::expand {

// The keys the expander tells apart; every other key is `other`.
enum class Key : std::uint8_t {
  other,
  return_key,
  tab,
  backspace,  // deletes the character before the caret
  escape,
  kp_enter,
  home,
  page_up,
  forward_delete,
  end,
  page_down,
  left,
  right,
  down,
  up,
};

// Modifier flags of a key event.
namespace mods {
inline constexpr std::uint32_t shift = 1u << 0;
inline constexpr std::uint32_t control = 1u << 1;
inline constexpr std::uint32_t alt = 1u << 2;    // Option
inline constexpr std::uint32_t super = 1u << 3;  // Command
inline constexpr std::uint32_t fn = 1u << 4;
}  // namespace mods

// Where a key event came from.
enum class Source : std::uint8_t {
  hardware,  // a keyboard the person types on
  own,       // a key this program posted
  other,     // a key another program posted
};

// One key or button press, as the platform edge fills it.
struct KeyEvent {
  enum class Kind : std::uint8_t { key, button };
  Kind kind = Kind::key;
  Key key = Key::other;
  std::uint32_t code = 0;  // the key's hardware code, to know its auto-repeats
  std::string text;        // what the key types, UTF-8 (empty for keys that type nothing)
  std::uint32_t modifiers = 0;
  bool repeat = false;
  Source source = Source::hardware;
  std::int64_t pid = 0;      // the process that receives the key, 0 when unknown
  std::uint64_t window = 0;  // the window with the keyboard focus, 0 when unknown
};

// Where typing goes: a window of a process. Every key is sent only while that window holds the
// keyboard focus.
struct Target {
  std::int64_t pid = 0;
  std::uint64_t window = 0;
};

// What becomes of a key: it goes on to the app, or it is swallowed.
enum class Verdict : std::uint8_t { keep, drop };

// Posts synthetic keys. Each posted event is known to the hook as this program's own.
class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // Whether keys can be posted now.
  virtual bool ready() = 0;
  // Holds the keys the person types back from the apps until `let_go`, which hands them on in
  // the order they were typed: they land after what is typed meanwhile, never inside it.
  virtual void hold() = 0;
  virtual void let_go() = 0;
  // A press and release of a key (backspace, left) with no modifiers. False, and nothing sent,
  // when `window` no longer holds the keyboard focus.
  virtual bool press(std::uint64_t window, Key key) = 0;
  // Types a piece of text (never a surrogate split off its pair), each character only while
  // `window` holds the keyboard focus: false at the first one it no longer does, the rest unsent.
  virtual bool type(std::uint64_t window, std::u16string_view units) = 0;
  // The text the app holds just before its caret once it has taken every key the person typed
  // into it: what the Backspaces that follow erase. Where the keyboard can read the app's text (a
  // web page, whose process takes keys in its own time), its next key waits until the app holds
  // it, and doesn't go when it never does.
  virtual void expect_before_caret(std::u16string_view text) { (void)text; }
  // Whether the last `press` or `type` stopped because the person held a modifier down while
  // their keys weren't held: a key sent then would have been a shortcut, not the text.
  virtual bool stopped_at_modifier() { return false; }
};

// The focused app and field, and the questions the checks ask the desktop.
class Desktop {
 public:
  virtual ~Desktop() = default;
  // Whether keys of other apps can be watched and typed into at all.
  virtual bool trusted() = 0;
  // The process of the focused window, 0 when unknown.
  virtual std::int64_t focused_pid() = 0;
  // The window with the keyboard focus, 0 when unknown.
  virtual std::uint64_t focused_window() = 0;
  // Whether the focused text field of that window, of that process, is a password field or may be
  // one: a field the app reported without a readable role counts as one.
  virtual bool focused_is_password(const Target& where) = 0;
  // Whether the system keeps keys from being read (a secure-input mode); false where none exists.
  virtual bool secure_input() = 0;
  // The executable of a process, nothing when it can't be read.
  virtual std::optional<std::string> exe_path(std::int64_t pid) = 0;
  // The names the focused window goes by when it is that process's (on X11 its WM_CLASS: the
  // instance and the class); none where windows have none.
  virtual std::vector<std::string> window_names(std::int64_t /*pid*/) { return {}; }
  // Whether the key is held down now.
  virtual bool held(Key key) = 0;
  virtual void beep() = 0;
  // Whether the current input source is a plain keyboard layout. Called on the expander's probe
  // thread and the picker's command thread; it may wait briefly on the desktop's services.
  virtual bool layout_plain() = 0;
  // Calls `changed`, from a thread of the desktop's, whenever the input method says its input
  // source changed. Later calls do nothing; `changed` is kept for the desktop's life.
  virtual void watch_layout(std::function<void()> changed) = 0;
  // This program's process.
  virtual std::int64_t self_pid() = 0;
};

// The clipboard, read only.
class Pasteboard {
 public:
  virtual ~Pasteboard() = default;
  // The types the clipboard's owner offers, nothing when there is no clipboard.
  virtual std::optional<std::vector<std::string>> types() = 0;
  // Its plain text, nothing when it holds none.
  virtual std::optional<std::string> text() = 0;
};

// One row of the suggestion list as the window shows it.
struct ItemView {
  std::string label;
  std::string detail;
  bool operator==(const ItemView&) const = default;
};

// The payload of "suggest://items".
struct PopupView {
  std::string kind;  // "show" or "update"
  std::vector<ItemView> items;
  std::uint32_t sel = 0;
  bool operator==(const PopupView&) const = default;
};

json::Json to_json(const ItemView& v);
json::Json to_json(const PopupView& v);

struct Point {
  double x = 0;
  double y = 0;
};
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};
// A monitor in physical pixels with its scale factor.
struct Monitor {
  Rect area;
  double scale = 1;
};

// The suggestion window. Called on the popup thread only.
class Surface {
 public:
  virtual ~Surface() = default;
  // Makes sure the window exists; false when it can't be made.
  virtual bool ready() = 0;
  virtual void hide() = 0;
  // The caret of the focused text field, in screen coordinates.
  virtual std::optional<Rect> caret() = 0;
  virtual std::optional<Point> pointer() = 0;
  virtual std::optional<Monitor> monitor_at(Point p) = 0;
  // Logical coordinates.
  virtual void move(double x, double y) = 0;
  virtual void resize(double width, double height) = 0;
  // Sends "suggest://items" to the window.
  virtual void emit(const PopupView& view) = 0;
  // Shows the window without giving it the focus.
  virtual void show() = 0;
};

// What the hook knows, while a key's typing is done, of the keys the person typed after that key.
class LateKeys {
 public:
  virtual ~LateKeys() = default;
  // The person's presses after that key that reached the app before the keyboard was held (ask
  // once it is held), in the order typed; nothing when one of them can't be told apart (a
  // modifier went down or up among them).
  virtual std::optional<std::vector<KeyEvent>> slipped() = 0;
  // Those keys are erased with the trigger: they land again after the text, before the keys
  // held meanwhile, and are looked at then.
  virtual void hand_on() = 0;
};

// What the hook hands keys to, on the hook thread.
class HookSession {
 public:
  virtual ~HookSession() = default;
  // The hook listens now. False when the starter gave up on it: the hook then returns.
  virtual bool ready() = 0;
  // The hook can't start; `sentence` says why. The hook then returns.
  virtual void failed(std::string sentence) = 0;
  // Decides what becomes of a key. Typing it asks for waits for `finish_key`.
  virtual Verdict on_key(const KeyEvent& e) = 0;
  // Types what the last key decided on, if anything. The hook calls it after every `on_key`,
  // once it has let the keyboard go: keys typed under its grab would come back to it. `late`
  // tells of the keys typed since.
  virtual void finish_key(LateKeys& late) = 0;
  // The window with the focus changed (a key's own process tells the same later).
  virtual void focus_moved() = 0;
  // Whether the suggestion list shows: its keys are then read before the app gets them.
  virtual bool popup_visible() = 0;
};

// The keyboard hook of one start: `run` runs on the hook thread and returns when `wake` was
// called (before or after `run` began) or the hook failed.
class Hook {
 public:
  virtual ~Hook() = default;
  virtual void run(HookSession& session) = 0;
  // Safe from any thread.
  virtual void wake() = 0;
  // What the session's `popup_visible` answers has changed: a hook that waits for its events
  // reads it again now. Safe from any thread.
  virtual void nudge() {}
};

// How long the expander waits, and for how many tries. The tests shorten them.
struct Limits {
  std::chrono::milliseconds hook_report{5000};
  int stop_tries = 150;
  std::chrono::milliseconds stop_pause{20};
  std::chrono::milliseconds clipboard{250};
  int picker_checks = 75;
  std::chrono::milliseconds picker_pause{20};
};

}  // namespace dustpail::expand
