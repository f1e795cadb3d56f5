// Fakes of the expander's ports for its unit tests: a desktop whose answers the test sets, a
// keyboard that records what was posted, a clipboard that can hold back its answer, a popup
// window that records its operations, and a hook that reports as told and runs until woken.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/expand/expander.h"
#include "app/services/doubles.h"
#include "core/base/text.h"

namespace dustpail::expand::testing {

inline std::string utf8_of(std::u16string_view units) {
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size()) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    }
    text::append_utf8(out, c);
  }
  return out;
}

// The window of a process in these fakes: pid × 10.
inline std::uint64_t window_of(std::int64_t pid) { return static_cast<std::uint64_t>(pid) * 10; }

class FakeDesktop final : public Desktop {
 public:
  std::atomic<bool> is_trusted{true};
  std::atomic<std::int64_t> focused{100};
  std::atomic<std::uint64_t> window{window_of(100)};
  std::atomic<bool> password{false};
  std::atomic<bool> secure{false};
  std::atomic<bool> plain{true};
  std::atomic<int> beeps{0};
  std::atomic<int> exe_reads{0};
  std::atomic<int> layout_asks{0};
  std::int64_t self = 1;
  std::map<std::int64_t, std::string> exes{{100, "/usr/bin/gedit"}, {200, "/usr/bin/mousepad"}};
  std::set<Key> held_keys;

  bool trusted() override { return is_trusted; }
  std::int64_t focused_pid() override { return focused; }
  std::uint64_t focused_window() override { return window; }
  bool focused_is_password(const Target&) override { return password; }
  // The focus moves to that window of that process.
  void focus_on(std::int64_t pid, std::uint64_t w) {
    focused = pid;
    window = w;
  }
  bool secure_input() override { return secure; }
  std::optional<std::string> exe_path(std::int64_t pid) override {
    ++exe_reads;
    auto it = exes.find(pid);
    if (it == exes.end()) return std::nullopt;
    return it->second;
  }
  bool held(Key key) override { return held_keys.contains(key); }
  void beep() override { ++beeps; }
  bool layout_plain() override {
    // The answer is read before the ask is counted: a test that waits for the count may
    // change `plain` at once without reaching an ask still under way.
    const bool answer = plain;
    ++layout_asks;
    std::lock_guard lock(mu_);
    asked_.notify_all();
    return answer;
  }
  void watch_layout(std::function<void()> changed) override {
    std::lock_guard lock(mu_);
    if (!changed_) changed_ = std::move(changed);
  }
  std::int64_t self_pid() override { return self; }

  // The input method says its source changed; false when nobody watches.
  bool layout_changed() {
    std::function<void()> f;
    {
      std::lock_guard lock(mu_);
      f = changed_;
    }
    if (!f) return false;
    f();
    return true;
  }
  // Waits (generously) until the input source was asked `n` times in all.
  bool wait_layout_asks(int n) {
    std::unique_lock lock(mu_);
    return asked_.wait_for(lock, std::chrono::seconds(20), [&] { return layout_asks.load() >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable asked_;
  std::function<void()> changed_;
};

// Records "⌫", "←" and "[text]" per posted event; a piece cut short by a focus change
// records what went in.
class FakeKeyboard final : public Keyboard {
 public:
  bool is_ready = true;
  std::vector<std::string> posted;
  std::vector<std::size_t> piece_units;
  // The window with the focus, asked before every key.
  std::function<std::uint64_t()> focus;
  // Runs after each piece of text, and after each key, as the person might act meanwhile.
  std::function<void()> after_piece;
  std::function<void()> after_key;
  int holds = 0;
  int let_gos = 0;
  // Keys sent while the person's keys weren't held.
  int unheld_keys = 0;
  // Runs as the keys are held, as taking hold of them takes a while on a busy machine.
  std::function<void()> while_holding;

  // The number of characters typed before the person's held modifier stops the typing; none:
  // no modifier is held.
  std::optional<std::size_t> modifier_after;

  bool ready() override { return is_ready; }
  bool stopped_at_modifier() override { return at_modifier; }
  void hold() override {
    ++holds;
    if (while_holding) while_holding();
  }
  void let_go() override { ++let_gos; }
  // What each erasing was told the app holds before its caret, in UTF-8.
  std::vector<std::string> before_caret;
  void expect_before_caret(std::u16string_view text) override { before_caret.push_back(utf8_of(text)); }
  bool press(std::uint64_t window, Key key) override {
    at_modifier = false;
    if (!focused(window)) return false;
    posted.push_back(key == Key::backspace ? "⌫" : key == Key::left ? "←" : "?");
    sent();
    return true;
  }
  bool type(std::uint64_t window, std::u16string_view units) override {
    piece_units.push_back(units.size());
    at_modifier = false;
    std::u16string went;
    bool all = true;
    for (std::size_t i = 0; i < units.size(); ++i) {
      if (!focused(window)) {
        all = false;
        break;
      }
      if (modifier_after && characters_ >= *modifier_after) {
        at_modifier = true;
        all = false;
        break;
      }
      ++characters_;
      const bool pair = units[i] >= 0xD800 && units[i] <= 0xDBFF && i + 1 < units.size();
      went += units.substr(i, pair ? 2 : 1);
      if (pair) ++i;
      sent();
    }
    if (!went.empty()) posted.push_back("[" + utf8_of(went) + "]");
    if (after_piece) after_piece();
    return all;
  }
  std::string typed() const {
    std::string out;
    for (const auto& p : posted) {
      if (p.size() >= 2 && p.front() == '[') out += p.substr(1, p.size() - 2);
    }
    return out;
  }
  std::size_t count(std::string_view what) const {
    return static_cast<std::size_t>(std::count(posted.begin(), posted.end(), what));
  }

 private:
  bool at_modifier = false;
  std::size_t characters_ = 0;
  bool focused(std::uint64_t window) const { return window != 0 && (!focus || focus() == window); }
  void sent() {
    if (holds == let_gos) ++unheld_keys;
    if (after_key) after_key();
  }
};

// The keys the person typed after a trigger that reached the app before the hold, as a hook
// tells them; records whether the keyboard was held when they were asked for, and the hand-on.
class FakeLateKeys final : public LateKeys {
 public:
  FakeLateKeys(const FakeKeyboard& kb, std::optional<std::vector<KeyEvent>> keys) : kb_(kb), keys_(std::move(keys)) {}
  bool asked_while_held = false;
  int hand_ons = 0;
  std::optional<std::vector<KeyEvent>> slipped() override {
    asked_while_held = kb_.holds > kb_.let_gos;
    return keys_;
  }
  void hand_on() override { ++hand_ons; }

 private:
  const FakeKeyboard& kb_;
  std::optional<std::vector<KeyEvent>> keys_;
};

class FakePasteboard final : public Pasteboard {
 public:
  std::vector<std::string> offered{"UTF8_STRING", "TARGETS"};
  std::optional<std::string> content = "from the clipboard";
  std::atomic<int> text_reads{0};
  std::atomic<int> types_reads{0};
  // When set, `types` waits until `release` is called.
  bool hold = false;
  // Runs while the clipboard is read, as the person might act meanwhile.
  std::function<void()> while_read;

  std::optional<std::vector<std::string>> types() override {
    ++types_reads;
    if (while_read) while_read();
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !hold || released_; });
    return offered;
  }
  // When set, the types offered once the text was read: another owner's, come meanwhile.
  std::optional<std::vector<std::string>> offered_after_text;

  std::optional<std::string> text() override {
    ++text_reads;
    if (offered_after_text) offered = *offered_after_text;
    return content;
  }
  void release() {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
};

class FakeSurface final : public Surface {
 public:
  std::optional<Rect> caret_rect = Rect{100, 200, 2, 18};
  std::optional<Point> pointer_at = Point{50, 60};
  std::optional<Monitor> monitor = Monitor{Rect{0, 0, 1600, 1000}, 1};
  bool can_make = true;

  bool ready() override { return can_make; }
  void hide() override { log("hide"); }
  std::optional<Rect> caret() override { return caret_rect; }
  std::optional<Point> pointer() override { return pointer_at; }
  std::optional<Monitor> monitor_at(Point) override { return monitor; }
  void move(double x, double y) override { log("move " + num(x) + "," + num(y)); }
  void resize(double w, double h) override { log("size " + num(w) + "x" + num(h)); }
  void emit(const PopupView& view) override {
    std::lock_guard lock(mu_);
    views_.push_back(view);
    ops_.push_back("emit " + view.kind);
    cv_.notify_all();
  }
  void show() override { log("show"); }

  std::vector<std::string> ops() {
    std::lock_guard lock(mu_);
    return ops_;
  }
  std::vector<PopupView> views() {
    std::lock_guard lock(mu_);
    return views_;
  }
  void clear() {
    std::lock_guard lock(mu_);
    ops_.clear();
    views_.clear();
  }
  // Waits (generously) until `n` operations were recorded.
  bool wait_ops(std::size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return ops_.size() >= n; });
  }

 private:
  static std::string num(double v) {
    const auto i = static_cast<long long>(v);
    return static_cast<double>(i) == v ? std::to_string(i) : std::to_string(v);
  }
  void log(std::string op) {
    std::lock_guard lock(mu_);
    ops_.push_back(std::move(op));
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> ops_;
  std::vector<PopupView> views_;
};

// A hook that reports as told and then waits to be woken.
class FakeHook final : public Hook {
 public:
  enum class Does { report_ready, fail, never_report };
  struct Shared {
    std::atomic<int> made{0};
    std::atomic<int> ran{0};
    std::atomic<int> ended{0};
    Does does = Does::report_ready;
    std::string sentence = "Couldn't start the keyboard hook.";
    std::mutex mu;
    HookSession* session = nullptr;
    FakeHook* current = nullptr;  // the running hook, under `mu`
  };

  explicit FakeHook(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) { ++shared_->made; }

  void run(HookSession& session) override {
    ++shared_->ran;
    if (shared_->does == Does::fail) {
      session.failed(shared_->sentence);
      ++shared_->ended;
      return;
    }
    {
      std::lock_guard lock(shared_->mu);
      shared_->session = &session;
      shared_->current = this;
    }
    if (shared_->does == Does::report_ready) session.ready();
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return woken_; });
    }
    {
      std::lock_guard lock(shared_->mu);
      shared_->session = nullptr;
      shared_->current = nullptr;
    }
    ++shared_->ended;
  }
  void wake() override {
    {
      std::lock_guard lock(mu_);
      woken_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::shared_ptr<Shared> shared_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool woken_ = false;
};

struct Fakes {
  std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
  std::shared_ptr<FakeKeyboard> keyboard = keyboard_on(desktop);
  std::shared_ptr<FakePasteboard> pasteboard = std::make_shared<FakePasteboard>();
  std::shared_ptr<FakeSurface> surface = std::make_shared<FakeSurface>();
  std::shared_ptr<app::TestClock> clock = std::make_shared<app::TestClock>();
  std::shared_ptr<FakeHook::Shared> hook = std::make_shared<FakeHook::Shared>();
  // How long `start` waits for the hook: long for a hook that reports, short where the test
  // wants it to give up.
  std::chrono::milliseconds hook_report{20000};
  // The sentences the person was shown, as "title: body".
  struct Told {
    std::mutex mu;
    std::vector<std::string> lines;
  };
  std::shared_ptr<Told> told = std::make_shared<Told>();

  // Ends the running hook as if its display had gone away.
  void end_hook() {
    std::lock_guard lock(hook->mu);
    if (hook->current != nullptr) hook->current->wake();
  }

  static std::shared_ptr<FakeKeyboard> keyboard_on(std::shared_ptr<FakeDesktop> d) {
    auto kb = std::make_shared<FakeKeyboard>();
    kb->focus = [d] { return d->window.load(); };
    return kb;
  }

  Ports ports(const Env& env, bool swallows = false) {
    Ports p{env, desktop, keyboard, pasteboard, surface, clock,
            [h = hook] { return std::make_unique<FakeHook>(h); }, {}, swallows, {}};
    p.limits.hook_report = hook_report;
    p.tell = [t = told](std::string_view title, std::string_view body) {
      std::lock_guard lock(t->mu);
      t->lines.push_back(std::string(title) + ": " + std::string(body));
    };
    p.limits.stop_pause = std::chrono::milliseconds(1);
    p.limits.picker_pause = std::chrono::milliseconds(0);
    // The fake clipboard answers at once: the wait matters only on a busy machine (a 200 KB
    // text copied and cut under the sanitizers took longer than the program's 250 ms). Tests of
    // a late clipboard set their own limit.
    p.limits.clipboard = std::chrono::milliseconds(30000);
    return p;
  }
};

}  // namespace dustpail::expand::testing
