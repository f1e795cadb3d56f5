// How the expander types on a real X display, beside apps that are busy or move the focus under
// it: GTK entry windows in child processes, keys sent as the "Xvfb keyboard" device (the hardware
// to the hook), the text typed back through XTest. Runs under xvfb-run and dbus-run-session.
// gtest and our headers first: Xlib defines macros (None, Bool, Status) that clash with them.
#include <gtest/gtest.h>

#include "app/expand/expander.h"
#include "app/host/main_thread.h"
#include "app/host/x11/x11.h"
#include "core/agents/snippets.h"
#include "core/base/settings.h"
#include "tests/app/expand_fakes.h"
#include "tests/support/support.h"

#include <gtk/gtk.h>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "app/host/x11/xlib.h"
#include "tests/x11/entry_client.h"
#include "tests/x11/openbox.h"
#include "tests/x11/x11_support.h"
#include "tests/x11/give_focus.h"
#include "tests/x11/person_keys.h"
#include "tests/x11/two_apps.h"
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>

namespace dustpail::x11 {
namespace {

using namespace std::chrono_literals;

using testing::EntryWindow;
using namespace support;

// A snippet of 66 letters no key of the US layout types, 66 of them different: more than the
// spare key codes an X server has (19 on Xvfb), so it is typed in several rounds, each waiting for
// the app to have read the round before.
constexpr std::string_view kLetters =
    "αβγδεζηθικλμνξοπρστυφχψω АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ ÆØÅÞÐŒ";

// A text of 3000 characters the US layout types on its own keys, without Shift.
std::string many_words() {
  std::string text;
  while (text.size() < 3000) text += "lorem ipsum dolor sit amet ";
  return text.substr(0, 3000);
}

// A prompt of 70 characters, as a person pastes into a coding agent in a terminal.
constexpr std::string_view kPrompt = "Before writing any code, give me a short plan and wait for my OK, Sam.";
// A snippet of 136 characters, 92 of them different, letters the US layout lacks among them.
constexpr std::string_view kMixed =
    "Best regards, Ada Lovelace — Analytical Engines Ltd. «Note G»: bfhjkmpquwxzCDFHIJKMOPQRSTUVWXYZ0123456789"
    "!#$%&()*+-/;<=>?@[]ßñøårs, Ada.";

// A snippet whose first part goes on lent codes in rounds (an app slow to read them keeps it
// waiting past the hold), and whose end has keys that make shortcuts with Ctrl or Alt: Ctrl+A
// selects all in an entry, Ctrl+H erases and Ctrl+U kills the line in a terminal.
const std::string kLongThenPlain = std::string(kLetters) + " and then, at the end, a few plain words. Thank you.";

// A letter of 187 characters in Russian, 47 of them different and none on a key of the US
// layout but the spaces and the punctuation: more than twice the spare key codes of an X server.
std::string cyrillic_letter() {
  return "Здравствуйте, Иван Юрьевич! Щедрый Фёдор из Ялты жаждет съесть эту большую шоколадную конфету. Цены в "
         "Хабаровске, Чите, Нальчике, Омске и Екатеринбурге: Эх, Жора, Шура, Гоша, Бэлла, Олег!";
}

// An xterm running `cat > FILE` in the UTF-8 locale, with a title of its own; ended with its
// handle.
class Xterm {
 public:
  Xterm(const std::filesystem::path& file, Display* d) : d_(d), file_(file) {
    static int made = 0;
    title_ = "dustpail-typing-" + std::to_string(getpid()) + "-" + std::to_string(++made);
    std::vector<std::string> vars{"LC_ALL=C.UTF-8", "HOME=" + file.parent_path().string()};
    for (const char* name : {"DISPLAY", "XAUTHORITY", "PATH"}) {
      if (const char* v = std::getenv(name)) vars.push_back(std::string(name) + "=" + v);
    }
    std::vector<std::string> args{"xterm", "-T", title_, "-fa", "DejaVu Sans Mono", "-fs", "10", "-e",
                                  "sh", "-c", "exec cat > \"$0\"", file.string()};
    std::vector<char*> envp, argv;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      execve("/usr/bin/xterm", argv.data(), envp.data());
      _exit(127);
    }
  }
  ~Xterm() {
    if (pid_ <= 0) return;
    kill(pid_, SIGCONT);
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  Xterm(const Xterm&) = delete;
  Xterm& operator=(const Xterm&) = delete;

  pid_t pid() const { return pid_; }
  // The file `cat` writes the lines it reads to.
  const std::filesystem::path& file() const { return file_; }

  // Its top-level window, once shown: the one whose _NET_WM_PID is its process and whose name is
  // its title (a generous wait the first time); None when it never shows.
  Window window() {
    for (int i = 0; i < 3000 && window_ == None; ++i) {
      if ((window_ = find()) == None) std::this_thread::sleep_for(20ms);
    }
    return window_;
  }

 private:
  // Looked for among the root's children and theirs, where a window manager's frames hold them.
  Window find() {
    const Atom pid_atom = XInternAtom(d_, "_NET_WM_PID", False);
    const auto ours = [&](Window w) {
      char* name = nullptr;
      XWindowAttributes a{};
      const auto pid = card_property(d_, w, pid_atom, XA_CARDINAL);
      const bool found = pid && *pid == static_cast<unsigned long>(pid_) && XFetchName(d_, w, &name) != 0 &&
                         name != nullptr && title_ == name && XGetWindowAttributes(d_, w, &a) != 0 &&
                         a.map_state == IsViewable;
      if (name != nullptr) XFree(name);
      return found;
    };
    const auto look = [&](Window parent, int depth, auto&& self) -> Window {
      Window root = None, up = None, *children = nullptr;
      unsigned n = 0;
      if (XQueryTree(d_, parent, &root, &up, &children, &n) == 0) return None;
      Window found = None;
      for (unsigned i = 0; i < n && found == None; ++i) {
        if (ours(children[i])) found = children[i];
        else if (depth < 2) found = self(children[i], depth + 1, self);
      }
      if (children != nullptr) XFree(children);
      return found;
    };
    const Window found = look(DefaultRootWindow(d_), 1, look);
    (void)sync_error(d_);
    return found;
  }

  Display* d_;
  std::filesystem::path file_;
  std::string title_;
  pid_t pid_ = -1;
  Window window_ = None;
};

// Stops a process for 250 ms every half second while it lives, as a busy machine keeps an app
// from reading its keys now and then; lets it go on at the end.
class Stutter {
 public:
  explicit Stutter(pid_t pid)
      : thread_([this, pid] {
          while (!done_.load()) {
            kill(pid, SIGSTOP);
            std::this_thread::sleep_for(250ms);
            kill(pid, SIGCONT);
            std::this_thread::sleep_for(250ms);
          }
        }) {}
  ~Stutter() {
    done_.store(true);
    thread_.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// App A, focused, with the expander on, and app B, whose entry holds "keep me"; beside no
// window manager or beside openbox.
class TypingX11 : public TwoApps, public ::testing::WithParamInterface<Wm> {
 protected:
  Wm manager() const override { return GetParam(); }

  void SetUp() override {
    start_apps({snip(";sig", std::string(kLetters)), snip(";plan", std::string(kPrompt)),
                snip(";long", std::string(kMixed)), snip(";many", many_words()), snip(";mod", kLongThenPlain),
                snip(";ru", cyrillic_letter())});
    if (IsSkipped() || HasFatalFailure()) return;
    keep_me(*b, "main", "plain");
    if (HasFatalFailure()) return;
    start_expander();
  }

  // Starts an xterm of the test's own, writing the lines it reads to typed.txt in the home
  // folder, and waits for its window; gives it the focus too unless `focused` is false.
  void start_xterm(std::optional<Xterm>& xterm, bool focused = true) {
    ASSERT_EQ(access("/usr/bin/xterm", X_OK), 0) << "xterm isn't installed (scripts/setup installs it)";
    xterm.emplace(world.env().home.value() / "typed.txt", typist.display());
    ASSERT_NE(xterm->window(), None) << "the xterm didn't show";
    if (focused) to_xterm(*xterm);
  }

  // Gives the xterm the focus, and waits until it has it.
  void to_xterm(Xterm& xterm) {
    typist.activate(xterm.window());
    const Window framed = top_level(typist.display(), xterm.window());
    bool focused = false;
    for (int i = 0; i < 1500 && !(focused = focused_window(typist.display()) == framed); ++i) {
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(focused) << "the xterm never got the focus";
  }
};

// The expander is late to hold the keys after the trigger (the server serves only the typist a
// moment): " a" reaches A right after the trigger and is erased with it. A gives the focus to B
// when the last Backspace reaches it: the typing stops, and " a" is not typed into B.
TEST_P(TypingX11, KeysThatSlippedPastTheHoldStayOutOfAnotherWindow) {
  // "x ;sig a" makes eight changes, the Backspaces of ";sig a" six more.
  ASSERT_EQ(a->ask("switch 14 " + std::to_string(b->xid("main"))), std::optional<std::string>("ok"));
  (void)a->ask("keys");
  const auto before = hook_state->keys.load();
  type_trigger_before_the_hold([&] { typist.type(" a", kFast); });
  // "x ;sig", and the typing it asked for.
  ASSERT_TRUE(hook_done(before, 6));
  ASSERT_TRUE(b->active_when("main"));
  EXPECT_EQ(b->settled_text("plain"), "keep me");
  EXPECT_NE(a->settled_text("plain"), "x " + std::string(kLetters)) << "the typing went on after the switch";
  // " a" slipped past the hold: A read it before the first Backspace.
  const std::string keys = a->ask("keys").value_or("");
  EXPECT_TRUE(keys.starts_with("x space semicolon s i g space a BackSpace")) << keys;
}

// The real keyboard on a machine that stalls (a loaded one) between holding the person's keys
// and erasing the trigger, for longer than the hold may last.
class StallBeforeErasing final : public expand::Keyboard {
 public:
  explicit StallBeforeErasing(std::shared_ptr<expand::Keyboard> kb) : kb_(std::move(kb)) {}
  bool ready() override { return kb_->ready(); }
  void hold() override {
    kb_->hold();
    stall_ = true;
  }
  void let_go() override { kb_->let_go(); }
  bool press(std::uint64_t window, expand::Key key) override {
    if (std::exchange(stall_, false)) std::this_thread::sleep_for(1500ms);
    return kb_->press(window, key);
  }
  bool type(std::uint64_t window, std::u16string_view units) override {
    stall_ = false;
    return kb_->type(window, units);
  }
  bool stopped_at_modifier() override { return kb_->stopped_at_modifier(); }
  void expect_before_caret(std::u16string_view text) override { kb_->expect_before_caret(text); }

 private:
  std::shared_ptr<expand::Keyboard> kb_;
  bool stall_ = false;
};

class TypingX11Stalled : public TypingX11 {
 protected:
  KeyboardWrap keyboard() const override {
    return [](std::shared_ptr<expand::Keyboard> kb) { return std::make_shared<StallBeforeErasing>(std::move(kb)); };
  }
};

// " a" reaches A before the hold, and the hold runs out before the trigger and " a" are erased:
// " a" comes back into A, where the typing had got to, and never into B, where the person types
// the next trigger.
TEST_P(TypingX11Stalled, KeysErasedAfterTheHoldRanOutGoBackIntoTheirWindow) {
  (void)a->ask("keys");
  auto before = hook_state->keys.load();
  type_trigger_before_the_hold([&] { typist.type(" a", kFast); });
  // "x ;sig" and " a", handed on again.
  ASSERT_TRUE(hook_done(before, 8));
  const std::string keys = a->ask("keys").value_or("");
  ASSERT_TRUE(keys.starts_with("x space semicolon s i g space a BackSpace")) << "no key slipped: " << keys;
  EXPECT_EQ(a->text_when("plain", "x  a" + std::string(kLetters)), "x  a" + std::string(kLetters));

  typist.activate(b->xid("main"));
  ASSERT_TRUE(b->active_when("main"));
  before = hook_state->keys.load();
  typist.type(" ;sig", kFast);
  ASSERT_TRUE(hook_done(before, 5));
  EXPECT_EQ(b->settled_text("plain"), "keep me " + std::string(kLetters));
}

INSTANTIATE_TEST_SUITE_P(Desktops, TypingX11Stalled, ::testing::Values(Wm::none, Wm::openbox), wm_name);

// Waits (generously) until `held()` answers `want`.
template <class F>
bool until_held(F held, bool want) {
  for (int i = 0; i < 6000 && held() != want; ++i) std::this_thread::sleep_for(10ms);
  return held() == want;
}

// A stops reading its keys (as a busy app does) right when the snippet starts, and answers no
// ping: the person's keyboard is held a moment, not until every round of the snippet has gone,
// and the keys typed meanwhile go on in order.
TEST_P(TypingX11, ABusyAppHoldsThePersonsKeyboardOnlyAMoment) {
  XTestPresses presses;
  const int presses_before = presses.count();
  const auto before = hook_state->keys.load();
  ASSERT_EQ(kill(a->pid(), SIGSTOP), 0);
  typist.type(";sig", kFast);
  const bool held = until_held([&] { return typist.keyboard_held(); }, true);
  if (held) typist.type("12", kFast);
  const bool let_go = until_held([&] { return typist.keyboard_held(); }, false);
  const int sent = presses.count() - presses_before;
  kill(a->pid(), SIGCONT);
  ASSERT_TRUE(held) << "the keyboard was never held";
  ASSERT_TRUE(let_go) << "the keyboard was never let go";
  // The four Backspaces and the snippet's letters, one press each.
  const auto letters = static_cast<int>(g_utf8_strlen(kLetters.data(), static_cast<gssize>(kLetters.size())));
  EXPECT_LT(sent, 4 + letters) << "the keyboard was held until the whole snippet had gone";
  ASSERT_TRUE(hook_done(before, 6));
  EXPECT_NE(a->settled_text("plain").find("12"), std::string::npos) << "the keys held were lost";
}

// The file's text once it holds `lines` lines, else what it holds after a generous wait.
std::string lines_when(const std::filesystem::path& file, std::size_t lines) {
  std::string got;
  for (int i = 0; i < 1500; ++i) {
    std::ifstream in(file);
    got.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (static_cast<std::size_t>(std::count(got.begin(), got.end(), '\n')) >= lines) break;
    std::this_thread::sleep_for(20ms);
  }
  return got;
}

// The typing of a long text is kept waiting (the server serves another client alone a while, as
// on a loaded machine) once it is under way: the person's keyboard is let go while the text is
// still being typed, not once all of it has gone. A key the person typed while it was held lands
// where the typing had got to. The presses are counted on the connection that keeps the server,
// so the count when it starts keeping it is exact. A fast machine can type the whole text before
// the test gets to keep it waiting; then the text is typed again.
TEST_P(TypingX11, ALongTextHoldsThePersonsKeyboardOnlyAMoment) {
  Display* d = typist.display();
  XTestPresses presses(d);
  const std::string text = many_words();
  // The five Backspaces and the text's characters, one press each.
  const int whole = 5 + static_cast<int>(text.size());
  std::string want;
  int typed = whole;
  bool held = false;
  for (int attempt = 0; attempt < 5 && typed == whole; ++attempt) {
    const int presses_before = presses.count();
    const auto before = hook_state->keys.load();
    // The typing starts on the trigger's last key: the test watches from its press on.
    typist.type(";man", kFast);
    typist.press(XK_y, true);
    const bool under_way = presses.until(presses_before + 5 + 100, 60s);
    XGrabServer(d);
    XSync(d, False);
    typed = presses.count() - presses_before;
    held = typist.keyboard_held();
    std::this_thread::sleep_for(kFast.held);
    typist.press(XK_y, false);
    const bool waiting = under_way && held && typed < whole;
    // The person types a key the text doesn't have while the typing is kept waiting.
    if (waiting) {
      typist.type("7", kFast);
      std::this_thread::sleep_for(1500ms);
    }
    XUngrabServer(d);
    XSync(d, False);
    ASSERT_TRUE(under_way) << "the typing never got under way: the hook read " << hook_state->keys.load() - before
                           << " of the trigger's 5 keys, and " << presses.count() - presses_before
                           << " keys were typed";
    ASSERT_TRUE(held) << "the keyboard wasn't held while the text was typed (" << typed << " keys typed)";
    ASSERT_TRUE(hook_done(before, 5));
    if (!waiting) {
      want += text;
      ASSERT_EQ(a->text_when("plain", want), want);
    }
  }
  ASSERT_LT(typed, whole) << "the whole text was typed before the test could keep it waiting, five times";
  // A long text goes in slowly on a slow build (the sanitizers'): waited on while it grows.
  std::string got;
  for (std::size_t seen = 0;;) {
    got = a->text_when("plain", want.size() + text.size() + 1);
    if (got.size() > want.size() + text.size() || got.size() <= seen) break;
    seen = got.size();
  }
  ASSERT_EQ(got.substr(0, want.size()), want);
  got.erase(0, want.size());
  const std::size_t key = got.find('7');
  ASSERT_NE(key, std::string::npos) << "the key typed while the keyboard was held was lost";
  std::printf("kept waiting after %d keys; the person's key landed after %zu characters of %zu\n", typed, key,
              text.size());
  EXPECT_LT(key, text.size()) << "the keyboard was held until the whole text had gone";
  EXPECT_EQ(got.erase(key, 1), text);
  EXPECT_FALSE(typist.keyboard_held()) << "the keyboard was never let go";
}

// Text typed into an xterm that reads its keys late now and then (it takes no pings) comes out
// exactly, through the expander and the picker: a prompt, and a snippet of many different
// characters, letters the layout lacks among them. Each ends its line with a Return the person
// types, and `cat` writes the line to its file.
TEST_P(TypingX11, AnXtermGetsTheExactText) {
  std::optional<Xterm> xterm;
  ASSERT_NO_FATAL_FAILURE(start_xterm(xterm));
  struct Case {
    const char* name;
    std::string trigger;  // typed by the person; none: the picker types it
    std::string_view text;
  };
  const std::vector<Case> cases{{"the expander, a prompt", ";plan", kPrompt},
                                {"the expander, a long snippet", ";long", kMixed},
                                {"the picker, a prompt", "", kPrompt},
                                {"the picker, a long snippet", "", kMixed}};
  std::string want;
  std::size_t lines = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::chrono::milliseconds took{};
    {
      Stutter busy(xterm->pid());
      auto start = std::chrono::steady_clock::now();
      if (c.trigger.empty()) {
        EXPECT_TRUE(x->type_into(xterm->pid(), c.text, false));
      } else {
        const auto before = hook_state->keys.load();
        typist.type(c.trigger, kFast);
        start = std::chrono::steady_clock::now();
        ASSERT_TRUE(hook_done(before, c.trigger.size()));
      }
      took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    }
    typist.press(XK_Return, true);
    typist.press(XK_Return, false);
    want += std::string(c.text) + "\n";
    EXPECT_EQ(lines_when(xterm->file(), ++lines), want);
    std::printf("%s: typed into the xterm in %lld ms\n", c.name, static_cast<long long>(took.count()));
  }
}

// The person presses Ctrl or Alt once the keyboard is let go, while the rest of a long snippet
// is still to go into a busy app (a GTK entry stopped at the trigger, an xterm that takes no
// pings): no key of the snippet goes in as a shortcut. The typing stops where it got to, and the
// bell rings.
TEST_P(TypingX11, AModifierPressedMidSnippetMakesNoShortcut) {
  std::optional<Xterm> xterm;
  ASSERT_NO_FATAL_FAILURE(start_xterm(xterm, false));
  std::string lines;
  // Each modifier into the entry, then into the xterm: the entry gets the focus back from the
  // xterm before its next case, and is reported afresh.
  for (const KeySym modifier : {XK_Control_L, XK_Alt_L}) {
    for (const bool into_xterm : {false, true}) {
      // The entry's app may still be reporting its field when the trigger comes, or as it is
      // erased; the expander then stops before the text (silently, as at a focus change), what
      // is left of the trigger stays as typed, and the case is tried again.
      for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(std::string(into_xterm ? "xterm, " : "GTK entry, ") + XKeysymToString(modifier) + ", try " +
                     std::to_string(attempt + 1));
        if (into_xterm) {
          ASSERT_NO_FATAL_FAILURE(to_xterm(*xterm));
        } else {
          // A window manager may take the focus away and give it back: A's entry is reported plain
          // again before A stops.
          to_a();
        }
        const std::string before = into_xterm ? "" : a->settled_text("plain");
        const pid_t app = into_xterm ? xterm->pid() : a->pid();
        Bells bells;
        const auto keys_before = hook_state->keys.load();
        // A stopped GTK entry answers no ping: the hold runs out while the snippet waits for it.
        if (!into_xterm) {
          ASSERT_EQ(kill(app, SIGSTOP), 0);
        }
        typist.type(";mod", kFast);
        const bool held = until_held([&] { return typist.keyboard_held(); }, true);
        const bool let_go = held && until_held([&] { return typist.keyboard_held(); }, false);
        if (let_go) typist.press(modifier, true);
        if (!into_xterm) kill(app, SIGCONT);
        // The entry's app, stopped and let go again, may report its field afresh as it wakes, and a
        // new report ends a typing at once (silently, as a focus change does) before the modifier
        // is read: the bell is the modifier's, certain only in the xterm, which reports nothing.
        const bool rang = let_go && bells.until(1, into_xterm ? 60s : 5s);
        if (let_go) {
          std::this_thread::sleep_for(kFast.held);
          typist.press(modifier, false);
        }
        const bool retry = !into_xterm && attempt < 2;
        // A hold too short to be seen (the typing stopped at the trigger's first Backspace) leaves
        // what is left of the trigger, as a refusal seen held does below.
        if (retry && !held) {
          ASSERT_TRUE(hook_done(keys_before, 4));
          const std::string all = a->settled_text("plain");
          EXPECT_TRUE(all.starts_with(before) && std::string_view(";mod").starts_with(all.substr(before.size())) &&
                      all.size() > before.size())
              << "nothing of the snippet was to be typed: " << all;
          continue;
        }
        ASSERT_TRUE(held) << "the keyboard was never held";
        ASSERT_TRUE(let_go) << "the keyboard was never let go";
        ASSERT_TRUE(hook_done(keys_before, 4));
        if (into_xterm) {
          EXPECT_TRUE(rang) << "no bell rang";
        }
        std::string got;
        if (into_xterm) {
          typist.press(XK_Return, true);
          typist.press(XK_Return, false);
          const auto seen = static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n'));
          const std::string all = lines_when(xterm->file(), seen + 1);
          ASSERT_TRUE(all.starts_with(lines)) << all;
          got = all.substr(lines.size());
          lines = all;
          ASSERT_TRUE(got.ends_with("\n")) << got;
          got.pop_back();
        } else {
          const std::string all = a->settled_text("plain");
          ASSERT_TRUE(all.starts_with(before)) << all;
          got = all.substr(before.size());
        }
        // Refused, or stopped while the trigger was being erased: nothing of the snippet went in.
        if (retry && !got.empty() && std::string_view(";mod").starts_with(got)) continue;
        EXPECT_TRUE(kLongThenPlain.starts_with(got)) << got;
        EXPECT_LT(got.size(), kLongThenPlain.size()) << "the typing went on with the modifier held";
        break;
      }
    }
  }
}

// The person types on at once after a trigger: the keys typed meanwhile are all kept, after the
// snippet, in order, in a GTK entry and in an xterm; the trigger's last key never comes again.
TEST_P(TypingX11, KeysTypedRightAfterATriggerAreKept) {
  std::optional<Xterm> xterm;
  ASSERT_NO_FATAL_FAILURE(start_xterm(xterm, false));
  const std::string want = std::string(kMixed) + "abc";
  for (const bool into_xterm : {false, true}) {
    SCOPED_TRACE(into_xterm ? "xterm" : "GTK entry");
    if (into_xterm) {
      ASSERT_NO_FATAL_FAILURE(to_xterm(*xterm));
    } else {
      to_a();
    }
    const auto before = hook_state->keys.load();
    typist.type(";longabc", kFast);
    ASSERT_TRUE(hook_done(before, 8));
    if (into_xterm) {
      typist.press(XK_Return, true);
      typist.press(XK_Return, false);
      EXPECT_EQ(lines_when(xterm->file(), 1), want + "\n");
    } else {
      EXPECT_EQ(a->text_when("plain", want), want);
    }
  }
}

// How long the Cyrillic letter takes to go into an xterm, which takes no pings (reported, not
// judged); it arrives exactly.
TEST_P(TypingX11, ACyrillicLetterIntoAnXterm) {
  const std::string letter = cyrillic_letter();
  ASSERT_EQ(g_utf8_strlen(letter.data(), static_cast<gssize>(letter.size())), 187);
  std::optional<Xterm> xterm;
  ASSERT_NO_FATAL_FAILURE(start_xterm(xterm));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(x->type_into(xterm->pid(), letter, false));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  typist.press(XK_Return, true);
  typist.press(XK_Return, false);
  EXPECT_EQ(lines_when(xterm->file(), 1), letter + "\n");
  RecordProperty("typing_ms", static_cast<int>(took.count()));
  std::printf("Typed the Cyrillic letter of 187 characters into the xterm in %lld ms\n",
              static_cast<long long>(took.count()));
}

// An xterm (which takes no pings) is stopped 1.5 s after the trigger of the Cyrillic letter, as
// a loaded machine keeps it from reading its keys, and goes on a few seconds later: it reads
// every key of the letter as the letter's.
TEST_P(TypingX11, AnXtermStoppedMidLetterGetsTheRightLetters) {
  std::optional<Xterm> xterm;
  ASSERT_NO_FATAL_FAILURE(start_xterm(xterm));
  const auto before = hook_state->keys.load();
  typist.type(";ru", kFast);
  std::this_thread::sleep_for(1500ms);
  ASSERT_EQ(kill(xterm->pid(), SIGSTOP), 0);
  std::this_thread::sleep_for(3500ms);
  kill(xterm->pid(), SIGCONT);
  ASSERT_TRUE(hook_done(before, 3));
  typist.press(XK_Return, true);
  typist.press(XK_Return, false);
  EXPECT_EQ(lines_when(xterm->file(), 1), cyrillic_letter() + "\n");
}

// The picker types a Russian greeting into A, which is stopped (a busy app) and goes on only a
// few seconds later, long after the codes its letters went on would have been put back: A never
// answered that it read them, so they still mean its letters when it reads them.
TEST_P(TypingX11, AnAppThatReadsThePickersLettersLateGetsThem) {
  const std::string line = "Здравствуйте, Иван!";
  ASSERT_EQ(kill(a->pid(), SIGSTOP), 0);
  const bool typed = x->type_into(a->pid(), line, false);
  // Stopped past the second the app is given to read its keys and the wait for its answer.
  std::this_thread::sleep_for(5s);
  kill(a->pid(), SIGCONT);
  ASSERT_TRUE(typed);
  EXPECT_EQ(a->text_when("plain", line), line);
}

INSTANTIATE_TEST_SUITE_P(Desktops, TypingX11, ::testing::Values(Wm::none, Wm::openbox), wm_name);

}  // namespace
}  // namespace dustpail::x11
