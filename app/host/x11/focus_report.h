// How a focus report that an app sends on the accessibility bus is tied to a window, with every
// call it takes to the reporting apps bounded in time all together; which apps keep their fields
// to themselves until they are told to report them; and the guard the keyboard asks before each
// key of a snippet whether the typing may go on.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "app/host/x11/x11.h"

namespace dustpail::x11 {

namespace report {

using Millis = std::chrono::milliseconds;
using Clock = std::function<std::chrono::steady_clock::time_point()>;

// The accessible object that reported the focus, and the objects above it as far as the walk has
// gone up. Each call may take up to `limit`; it answers nothing when it failed or ran out.
class Tree {
 public:
  virtual ~Tree() = default;
  // The process of the object the walk is at.
  virtual std::optional<std::int64_t> pid(Millis limit) = 0;
  // Whether the reported object is a password field; nothing when its role can't be read.
  virtual std::optional<bool> password(Millis limit) = 0;
  // The process of the reported object's first child; 0 when it has none.
  virtual std::optional<std::int64_t> first_child_pid(Millis limit) = 0;
  // Moves the walk to the parent of the object it is at: false at the top, or when it can't be
  // read.
  virtual bool up(Millis limit) = 0;
};

// The top-level window with the keyboard focus when the report came, and the process whose window
// it is (0 for none).
struct Now {
  std::uint64_t window = 0;
  std::int64_t pid = 0;
};

// What a report tells: the window it is for (0 when none is known), the app whose window that is,
// whether its field may be a password field, and who reported it.
struct Judged {
  std::uint64_t window = 0;
  std::int64_t pid = 0;
  bool password = true;
  Focus::From from = Focus::From::own;
};

// All the calls of one report take this long at most, on the thread that runs the program's
// windows: a hung or slow app can't hold them longer.
inline constexpr Millis kBudget{400};

// How far up the accessible tree a focused object is looked for under another app's: a web page's
// field sits some ten levels under the view that embeds it.
inline constexpr int kEmbedDepth = 32;

// Ties the report of `tree`'s object to a window: the one with the focus `now`, when it is that
// app's or holds that app's content (the report may come after the person moved on). Nothing when
// the report can't be tied to an app. When the calls run out of `budget` before the answer is
// known, the window with the focus counts as holding a password field until its app reports
// again.
std::optional<Judged> judge(Tree& tree, Now now, const Clock& clock, Millis budget = kBudget);

}  // namespace report

// Whether a process's memory map (the text of /proc/PID/maps) is a Chromium-family app's: a
// browser built on Chromium, or an app built on Electron or CEF, which maps ICU's data file
// (icudtl.dat) and its resource packs (*.pak). Such an app reports nothing on the accessibility
// bus unless it was started to, and then only the fields of its pages it was told to.
bool chromium_family_maps(std::string_view maps);

// The same asked of a running process, remembered per process (told apart from a later process
// of the same id by its start time).
std::function<bool(std::int64_t pid)> chromium_family_check();

// What the keyboard asks before each key it types: whether the typing into `window` may go on.
// A snippet's typing (between `begin` and `end`, while the person's keyboards are held) stops at
// the person's click or at a new focus report in that window; any typing stops at a field that is,
// or may be, a password field; into a web page reported by another process than its window's,
// each key waits until the page has taken the one before it (its caret moved), and a click comes
// to the page only once it has taken the key sent before it: the page would take a click before
// keys its window still queues for it, and send them to another field. The first key there
// waits until the page has taken the person's own keys too (see `expect_before_caret`): until
// then a move of its caret may be theirs, not the key's.
class TypingGuard {
 public:
  explicit TypingGuard(std::shared_ptr<Focus> focus);
  ~TypingGuard();
  TypingGuard(const TypingGuard&) = delete;
  TypingGuard& operator=(const TypingGuard&) = delete;

  void begin();
  // The text the page is to hold before its caret before the next key goes: what the person
  // typed into it, which that key begins to erase.
  void expect_before_caret(std::u16string text);
  bool may_go_on(std::uint64_t window);
  void end();

 private:
  bool open_locked();
  // Whether the person clicked since the last look.
  bool clicked_locked();
  // Holds the person's clicks back while keys go to a page, and lets them go on.
  void hold_clicks_locked();
  void let_clicks_go_locked(std::uint64_t window);
  // Whether the page came to hold the text expected before its caret in its time.
  bool page_holds_expected_locked(std::uint64_t window);

  std::mutex mu_;
  std::shared_ptr<Focus> focus_;
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace dustpail::x11
