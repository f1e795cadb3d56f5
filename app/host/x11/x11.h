// The text expander's ports on an X11 desktop: the keyboard hook (XInput2 raw events on the
// root window, XKB for the text a key types), typing through XTest on spare key codes, the
// focused app through EWMH, password fields and the caret through AT-SPI2, the input source
// through IBus or Fcitx5, and the clipboard through GTK.
//
// Each part opens its own X connection, used by one thread at a time, whose errors are caught
// for that connection alone (xlib.h); no part swaps the process's X error handler.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "app/expand/expander.h"
#include "app/expand/ports.h"
#include "app/services/expander_port.h"
#include "app/services/services.h"
#include "core/base/env.h"

namespace dustpail::app {
struct App;
}

namespace dustpail::x11 {

inline constexpr std::string_view kHookFailed = "Couldn't start the keyboard hook.";

// Whether the session is a Wayland one, from the values of WAYLAND_DISPLAY and
// XDG_SESSION_TYPE: the keyboard of other apps can't be watched there.
bool wayland_session(const char* wayland_display, const char* session_type);
// The same for this process.
bool wayland_session();

// Whether this display lets us watch keys (XInput2) and post them (XTest); never on Wayland.
bool display_trusted(bool wayland);

// Makes Xlib safe for use from several threads. Call it first, before any other Xlib or GTK
// call of the process.
void init_threads();

// A key event of a keyboard, as the server stamped it.
struct KeyStamp {
  int device = 0;
  unsigned code = 0;
  bool press = false;
  unsigned long time = 0;
  auto operator<=>(const KeyStamp&) const = default;
};

// What the keyboard tells the hook of the keys it posts through XTest, which come back to the
// hook as XTest presses, and of the person's keys it held back.
//
// Two threads share it: the hook's (H), which reads every key, and the one that types (T: the
// hook's own while it types a snippet, the picker's, the keyboard's restorer). Four queues, each
// written on one side and read on the other:
//
//   posted   T posted(kind) for each XTest press, in order  ──►  H next_posted() at each XTest
//            press it sees (own: passed untouched; hardware: a person's key, looked at now;
//            none left: another program's)
//   held     T (let go) / H (hand_on) held(key) for a person's key that goes again through
//            XTest  ──►  H was_held(key) at its first sight, from the person's keyboard: skipped
//   slipped  H slipped(key) in hand_on, once the trigger and the key are erased  ──►  T
//            take_slipped() as the keyboard lets go: typed again, into the erased window only
//   read_held  set once by make_keyboard  ──►  H held_so_far(), while a snippet's typing starts
//
// A person's key on its way:
//
//   typed under the hold ──► keyboard's own list ──(let go)──► held + posted(hardware) ──►
//       H skips the first sight, looks at the XTest press
//   reached the app before the hold ──(H slipped(), erased)──► held + slipped ──(let go)──►
//       posted(hardware) + XTest press, or dropped where the focus moved
//
// H clear() empties all of them when a hook starts: keys posted while none listened never came
// back.
class OwnKeys {
 public:
  // Presses posted, in order: this program's own typing (`own`), or a person's key handed on
  // after it was held (`hardware`).
  void posted(expand::Source kind);
  // The next XTest press the hook sees is the oldest posted one; another program's when none is
  // left.
  expand::Source next_posted();
  // A person's key held back: the hook sees it twice, where the person typed it and when it is
  // handed on, and looks only at the second.
  void held(const KeyStamp& key);
  // Whether this key was held back (then forgotten: each is asked once).
  bool was_held(const KeyStamp& key);
  // A hook starting: keys posted while none listened never came back.
  void clear();

  // The keyboard's: reads the keys its hold took so far, once the server has answered.
  void read_held_with(std::function<std::optional<std::vector<KeyStamp>>()> read);
  // The keys the keyboard's hold took so far; nothing while it holds no keyboard.
  std::optional<std::vector<KeyStamp>> held_so_far();
  // A person's press that reached the app before the keyboard was held and was erased with the
  // trigger: it is handed on again first when the keyboard lets go.
  void slipped(const KeyStamp& key);
  // Those presses, oldest first (then forgotten).
  std::vector<KeyStamp> take_slipped();

 private:
  std::mutex mu_;
  std::deque<expand::Source> posted_;
  std::multiset<KeyStamp> held_;
  std::vector<KeyStamp> slipped_;
  std::function<std::optional<std::vector<KeyStamp>>()> read_held_;
};

// What the apps tell through AT-SPI2 of their focused text field, kept per X window: whether it
// is a password field, and its caret, asked on demand. An app that reports nothing has no record.
class Focus {
 public:
  // Who reported a window's focused object: the app whose window it is (`own`), a process whose
  // content that app embeds, as WebKit's web process or its sandbox's bus proxy (`content`), or
  // the app itself of an object that embeds such content (`embedder`: the content tells what has
  // the focus inside it).
  enum class From { own, content, embedder };
  // A focused field the app `pid` reported, in `window` when its window is known (0 when not);
  // `password` when its role is a password field's or couldn't be read. For content, `pid` is
  // the app whose window it is. An embedder's report counts as a password field until its
  // content reports, and leaves the content's report that came first in place. Answers whether
  // the report is now the window's record.
  // `object` tells the reported object apart from others (0: not known, a new one each time).
  bool reported(std::uint64_t window, std::int64_t pid, bool password, From from = From::own,
                std::uintptr_t object = 0);
  // Whether the focused field of that window may be a password field: its own record says so,
  // or its app reports its focus but hasn't yet for this window, or its app reports nothing and
  // is one that keeps its fields to itself until told to report them (`quiet_app`). Windows of
  // other apps that report nothing never count.
  bool password(std::uint64_t window, std::int64_t pid);
  // How many times a window's focus went to another object so far; whether `window`'s did after
  // the first `mark` of them (the same field reported again, as when a grab of the keyboard ends,
  // doesn't count).
  std::uint64_t reports();
  bool reported_since(std::uint64_t window, std::uint64_t mark);
  // Whether the window's focused field was reported by content it embeds (a web page of another
  // process).
  bool content(std::uint64_t window);

  // Whether an app that has reported nothing may hide a password field all the same (nothing
  // set: none does). Asked outside the lock.
  std::function<bool(std::int64_t pid)> quiet_app;
  // The caret's offset in the text of the focused field that `window` reported last; nothing
  // when it can't be read.
  std::function<std::optional<long>(std::uint64_t window)> caret_offset;
  // The last `chars` characters before the caret in that field (fewer at the text's start);
  // nothing when they can't be read. Asked of a field not known as a password field only.
  std::function<std::optional<std::u16string>(std::uint64_t window, long chars)> text_before_caret;

  // The caret of the focused field of the focused window in screen coordinates; where that
  // window's app reports none, a place in the window (nothing: by the pointer).
  std::function<std::optional<expand::Rect>()> caret;

 private:
  struct Record {
    std::int64_t pid = 0;
    bool password = false;
    From from = From::own;
    std::uint64_t seq = 0;  // the number of the last move of its window's focus
    std::uintptr_t object = 0;
  };
  std::mutex mu_;
  std::uint64_t seq_ = 0;
  std::map<std::uint64_t, Record> by_window_;
  std::map<std::int64_t, Record> by_pid_;  // each app's last report, whatever its window
  std::deque<std::uint64_t> windows_;      // oldest first, to keep the records few
};

// What the hook tells of itself: whether it holds the suggestion list's keys now, with every
// modifier set the list needs; a key another client holds in one of them is read from its raw
// event instead.
struct HookState {
  std::atomic<bool> list_keys{false};
  // The key and modifier sets another client held when the list's keys were last grabbed.
  std::atomic<int> refused{0};
  // The presses of keys typed on a keyboard that the hook has looked at, and done the typing
  // they asked for.
  std::atomic<std::uint64_t> keys{0};
  // The raw presses the hook has read from keyboards, before it knows what becomes of them.
  std::atomic<std::uint64_t> raw_presses{0};
  // How many times the hook woke from its wait: for an event of the server's, or when woken or
  // nudged. Nothing wakes it while nobody types.
  std::atomic<std::uint64_t> wakes{0};
};

// The hook of one start. `run` opens its own display; on Wayland it answers that it can't start.
std::unique_ptr<expand::Hook> make_hook(std::shared_ptr<OwnKeys> own, bool wayland,
                                        std::shared_ptr<HookState> state = nullptr);

// Posts keys through XTest, counting them in `own`; never on Wayland. With `focus`, each key
// goes only while the typing may go on there (see TypingGuard).
std::shared_ptr<expand::Keyboard> make_keyboard(std::shared_ptr<OwnKeys> own, bool wayland,
                                                std::shared_ptr<Focus> focus = nullptr);

// The focused app, the keys held, the input source; the password flag comes from `focus`.
std::shared_ptr<expand::Desktop> make_desktop(Env env, std::shared_ptr<Focus> focus, bool wayland);

// Starts following the focus through AT-SPI2 on the GTK main thread: call it there (the thread
// that runs the default main context), where the events then arrive. Nothing when there is no
// accessibility bus.
std::shared_ptr<Focus> watch_focus();

// The clipboard through GTK, asked on the GTK main thread. Each read waits at most `main_answer` for the main thread: whoever
// asked has stopped listening long before; the limit only lets the reader end when the main loop
// no longer runs.
std::shared_ptr<expand::Pasteboard> make_pasteboard(std::chrono::milliseconds main_answer = std::chrono::seconds(5));

// The `suggest` window for the popup thread: its operations run on the main thread while `open`
// holds (the program clears it before its windows go); the caret comes from `focus`.
std::shared_ptr<expand::Surface> make_surface(app::Windows& windows, app::Screen& screen, std::shared_ptr<Focus> focus,
                                              std::shared_ptr<std::atomic<bool>> open);

// The apps with a top-level window on the display, other than the process `self`: each once by
// its windows' class (their instance name when they have no class), with its executable's
// file name.
std::vector<app::RunningApp> running_apps(std::int64_t self);

// The expander over this desktop's ports and the program's windows, screen and clock.
std::shared_ptr<expand::Expander> make_expander(app::App& app, std::shared_ptr<std::atomic<bool>> open);
// The same, plugged into the program's state in place of the do-nothing one.
void plug_expander(app::App& app, std::shared_ptr<std::atomic<bool>> open);

// The address of IBus's own bus: IBUS_ADDRESS, else the file IBus writes for this machine and
// display (IBUS_ADDRESS_FILE names it otherwise); nothing when there is none.
std::optional<std::string> ibus_address(const Env& env);


}  // namespace dustpail::x11
