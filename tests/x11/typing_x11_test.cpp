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
#include "tests/x11/give_focus.h"
#include "tests/x11/person_keys.h"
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

// A snippet of 66 letters no key of the US layout types, 66 of them different: more than the
// spare key codes an X server has (19 on Xvfb), so it is typed in several rounds, each waiting for
// the app to have read the round before.
constexpr std::string_view kLetters =
    "αβγδεζηθικλμνξοπρστυφχψω АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ ÆØÅÞÐŒ";

// Sends keys as the server's own keyboard device, the way a person types.
class Typist {
 public:
  Typist() {
    d_ = open_display();
    if (d_ == nullptr) return;
    read_person_keys(d_);
    id_ = keyboard_device(d_, "Xvfb keyboard");
    if (id_ >= 0) dev_ = XOpenDevice(d_, static_cast<XID>(id_));
  }
  ~Typist() {
    if (dev_ != nullptr) XCloseDevice(d_, dev_);
    close_display(d_);
  }
  bool ok() const { return d_ != nullptr && dev_ != nullptr; }
  Display* display() const { return d_; }

  void press(KeySym sym, bool down) {
    XTestFakeDeviceKeyEvent(d_, dev_, person_key(d_, sym), down ? True : False, nullptr, 0, CurrentTime);
    XSync(d_, False);
  }
  // A key goes down, and the server serves this typist alone until `free_server`, as a loaded
  // machine keeps the other programs waiting: the keys typed meanwhile reach the focused app,
  // and every other program sees them only later.
  void press_and_hold_server(KeySym sym) {
    XTestFakeDeviceKeyEvent(d_, dev_, person_key(d_, sym), True, nullptr, 0, CurrentTime);
    XGrabServer(d_);
    XSync(d_, False);
  }
  void free_server() {
    XUngrabServer(d_);
    XSync(d_, False);
  }
  // Types ASCII text fast, 11 keys a second.
  void type(std::string_view ascii) {
    for (const char c : ascii) {
      const KeySym sym = c == ' ' ? XK_space : static_cast<KeySym>(static_cast<unsigned char>(c));
      const bool shift = XkbKeycodeToKeysym(d_, person_key(d_, sym), 0, 0) != sym;
      if (shift) press(XK_Shift_L, true);
      press(sym, true);
      std::this_thread::sleep_for(50ms);
      press(sym, false);
      if (shift) press(XK_Shift_L, false);
      std::this_thread::sleep_for(40ms);
    }
  }
  void activate(Window w) {
    give_focus(d_, w);
    (void)sync_error(d_);
  }
  // Whether another client holds the person's keyboard now: a slave keyboard held by a client is
  // set apart from its master while it is held.
  bool keyboard_held() {
    int n = 0;
    XIDeviceInfo* info = XIQueryDevice(d_, id_, &n);
    const bool held = n == 1 && info[0].use == XIFloatingSlave;
    if (info != nullptr) XIFreeDeviceInfo(info);
    return held;
  }

 private:
  Display* d_ = nullptr;
  int id_ = -1;
  XDevice* dev_ = nullptr;
};

// The keys other than modifiers that are down for the core keyboard, by name.
std::string keys_left_down(Display* d) {
  std::array<char, 32> down{};
  XQueryKeymap(d, down.data());
  std::string names;
  for (unsigned code = 8; code < 256; ++code) {
    if ((down[code / 8] & (1 << (code % 8))) == 0) continue;
    const KeySym sym = XkbKeycodeToKeysym(d, static_cast<KeyCode>(code), 0, 0);
    if (IsModifierKey(sym)) continue;
    const char* name = XKeysymToString(sym);
    names += (names.empty() ? "" : " ") + (name != nullptr ? std::string(name) : "code " + std::to_string(code));
  }
  return names;
}

// A test leaves no key down; one it left is named, and let up so that the next test starts
// with none.
void leave_no_key_down(Display* d) {
  EXPECT_EQ(keys_left_down(d), "") << "keys were left down by the test";
  std::array<char, 32> down{};
  XQueryKeymap(d, down.data());
  for (unsigned code = 8; code < 256; ++code) {
    if ((down[code / 8] & (1 << (code % 8))) != 0) XTestFakeKeyEvent(d, code, False, CurrentTime);
  }
  XSync(d, False);
}

// The presses the server takes from XTest's keyboard, counted from the raw events it sends.
class XTestPresses {
 public:
  XTestPresses() : d_(open_display()), id_(keyboard_device(d_, "Virtual core XTEST keyboard")) {
    int event = 0, error = 0;
    XQueryExtension(d_, "XInputExtension", &opcode_, &event, &error);
    // Raw events come to a client that speaks XInput 2.1 or later whoever holds the keyboards.
    int major = 2, minor = 2;
    XIQueryVersion(d_, &major, &minor);
    std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
    XISetMask(bits.data(), XI_RawKeyPress);
    XIEventMask mask{XIAllDevices, static_cast<int>(bits.size()), bits.data()};
    XISelectEvents(d_, DefaultRootWindow(d_), &mask, 1);
    XSync(d_, False);
  }
  ~XTestPresses() { close_display(d_); }
  XTestPresses(const XTestPresses&) = delete;
  XTestPresses& operator=(const XTestPresses&) = delete;

  // All the presses so far, once the server has taken what was sent before.
  int count() {
    XSync(d_, False);
    while (XPending(d_) > 0) {
      XEvent ev;
      XNextEvent(d_, &ev);
      if (ev.type != GenericEvent || ev.xcookie.extension != opcode_ || !XGetEventData(d_, &ev.xcookie)) continue;
      const auto* raw = static_cast<const XIRawEvent*>(ev.xcookie.data);
      if (ev.xcookie.evtype == XI_RawKeyPress && raw->deviceid == id_) ++count_;
      XFreeEventData(d_, &ev.xcookie);
    }
    return count_;
  }

 private:
  Display* d_;
  int id_ = 0;
  int opcode_ = 0;
  int count_ = 0;
};

// Waits until the app of `w` has handled every event sent to it so far: it answers a ping
// only after them. False when it doesn't answer (a generous wait).
bool app_caught_up(Display* d, Window w) {
  const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False), ping = XInternAtom(d, "_NET_WM_PING", False);
  static long next = 0x3e000000;
  const long id = ++next;
  XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = protocols;
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(ping);
  ev.xclient.data.l[1] = id;
  ev.xclient.data.l[2] = static_cast<long>(w);
  XSendEvent(d, w, False, NoEventMask, &ev);
  XFlush(d);
  bool answered = false;
  for (int i = 0; i < 3000 && !answered; ++i) {
    while (!answered && XPending(d) > 0) {
      XEvent got;
      XNextEvent(d, &got);
      answered = got.type == ClientMessage && got.xclient.data.l[0] == static_cast<long>(ping) &&
                 got.xclient.data.l[1] == id;
    }
    if (!answered) std::this_thread::sleep_for(10ms);
  }
  XSelectInput(d, DefaultRootWindow(d), NoEventMask);
  (void)sync_error(d);
  return answered;
}

snippets::Snippet snip(std::string trigger, std::string text_in) {
  return snippets::Snippet{std::move(trigger), std::move(text_in), snippets::Kind::Prompt, 0, std::nullopt};
}

// A GTK main loop on a thread of its own, for the parts that work on the GTK main thread (AT-SPI2
// follows the focus there, as in the program). One for the whole run.
class GtkLoop {
 public:
  GtkLoop() {
    thread_ = std::thread([this] {
      gtk_init(nullptr, nullptr);
      host::set_main_thread();
      loop_ = g_main_loop_new(nullptr, FALSE);
      started_.set_value();
      g_main_loop_run(loop_);
    });
    started_.get_future().wait();
  }
  ~GtkLoop() {
    host::post_main([this] { g_main_loop_quit(loop_); });
    thread_.join();
  }

 private:
  std::thread thread_;
  std::promise<void> started_;
  GMainLoop* loop_ = nullptr;
};

std::shared_ptr<Focus> watched_focus() {
  static const std::shared_ptr<Focus> focus = [] {
    static GtkLoop* loop = new GtkLoop();  // runs until the process ends
    (void)loop;
    return host::run_main([] { return watch_focus(); });
  }();
  return focus;
}

// The expander over this desktop's real ports (the clipboard and the list's window are the
// fakes'), started, its input source probed.
std::unique_ptr<expand::Expander> started_expander(const Env& env, std::shared_ptr<Focus> focus,
                                                   expand::testing::Fakes& fakes, std::shared_ptr<HookState> state) {
  auto own = std::make_shared<OwnKeys>();
  expand::Ports ports{env,
                      make_desktop(env, std::move(focus), false),
                      make_keyboard(own, false),
                      fakes.pasteboard,
                      fakes.surface,
                      std::make_shared<app::SteadyClock>(),
                      [own, state] { return make_hook(own, false, state); },
                      {},
                      false,
                      {}};
  auto x = std::make_unique<expand::Expander>(std::move(ports));
  x->init();
  if (!x->start()) return nullptr;
  x->probe_layout();
  return x;
}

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

// An xterm running `cat > FILE` in the UTF-8 locale, with a title of its own; ended with its
// handle.
class Xterm {
 public:
  Xterm(const std::filesystem::path& file, Display* d) : d_(d) {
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

  // Its top-level window, once shown: the one whose _NET_WM_PID is its process and whose name is
  // its title (a generous wait); None when it never shows.
  Window window() {
    for (int i = 0; i < 3000; ++i) {
      if (const Window w = find(); w != None) return w;
      std::this_thread::sleep_for(20ms);
    }
    return None;
  }

 private:
  Window find() {
    const Atom pid_atom = XInternAtom(d_, "_NET_WM_PID", False);
    Window root = None, parent = None, *children = nullptr;
    unsigned n = 0;
    Window found = None;
    if (XQueryTree(d_, DefaultRootWindow(d_), &root, &parent, &children, &n) != 0) {
      for (unsigned i = 0; i < n && found == None; ++i) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        const bool ours = XGetWindowProperty(d_, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                                             &items, &after, &data) == Success &&
                          data != nullptr && items == 1 && *reinterpret_cast<unsigned long*>(data) ==
                                                                   static_cast<unsigned long>(pid_);
        if (data != nullptr) XFree(data);
        char* name = nullptr;
        XWindowAttributes a{};
        if (ours && XFetchName(d_, children[i], &name) != 0 && name != nullptr && title_ == name &&
            XGetWindowAttributes(d_, children[i], &a) != 0 && a.map_state == IsViewable) {
          found = children[i];
        }
        if (name != nullptr) XFree(name);
      }
      if (children != nullptr) XFree(children);
    }
    (void)sync_error(d_);
    return found;
  }

  Display* d_;
  std::string title_;
  pid_t pid_ = -1;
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

// App A, focused, with the expander on, and app B, whose entry holds "keep me".
class TypingX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!display_trusted(false)) GTEST_SKIP() << "No X display with XInput2 and XTest";
    ASSERT_TRUE(typist.ok()) << "No \"Xvfb keyboard\" device";
    ASSERT_EQ(keys_left_down(typist.display()), "") << "keys were left down before the test";
    snippets::Library lib;
    lib.snippets = {snip(";sig", std::string(kLetters)), snip(";plan", std::string(kPrompt)),
                    snip(";long", std::string(kMixed)), snip(";many", many_words())};
    ASSERT_TRUE(snippets::save(world.env(), lib).has_value());
    state::Settings s;
    s.expand_snippets = true;
    ASSERT_TRUE(state::save_settings(world.env(), s).has_value());
    ASSERT_TRUE(focus->caret) << "AT-SPI2 didn't start";
    a.emplace();
    ASSERT_EQ(a->line(), std::optional<std::string>("ready"));
    b.emplace();
    ASSERT_EQ(b->line(), std::optional<std::string>("ready"));
    typist.activate(b->xid("main"));
    ASSERT_TRUE(b->active_when("main"));
    typist.type("keep me");
    ASSERT_EQ(b->text_when("plain", "keep me"), "keep me");
    x = started_expander(world.env(), focus, fakes, hook_state);
    ASSERT_NE(x, nullptr) << "the hook didn't start";
    typist.activate(a->xid("main"));
    ASSERT_TRUE(a->active_when("main"));
    bool plain = false;
    for (int i = 0; i < 1500 && !(plain = !focus->password(focused_window(typist.display()), a->pid())); ++i) {
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(plain) << "AT-SPI2 didn't report A's plain entry";
  }
  void TearDown() override {
    x.reset();
    if (typist.ok()) leave_no_key_down(typist.display());
  }

  // Waits until the hook has looked at `n` more keys than `before`, and typed what they asked for.
  bool hook_done(std::uint64_t before, std::uint64_t n) {
    for (int i = 0; i < 3000 && hook_state->keys.load() < before + n; ++i) std::this_thread::sleep_for(20ms);
    return hook_state->keys.load() >= before + n;
  }
  // The text of an app's plain entry once it has handled every event sent so far.
  std::string settled_text(EntryWindow& app) {
    if (!app_caught_up(typist.display(), app.xid("main"))) return "(no answer)";
    return app.text();
  }

  dustpail::testing::World world;
  expand::testing::Fakes fakes;
  Typist typist;
  std::shared_ptr<Focus> focus = watched_focus();
  std::optional<EntryWindow> a;
  std::optional<EntryWindow> b;
  std::shared_ptr<HookState> hook_state = std::make_shared<HookState>();
  std::unique_ptr<expand::Expander> x;
};

// The expander is late to hold the keys after the trigger (the server serves only the typist a
// moment): " a" reaches A right after the trigger and is erased with it. A gives the focus to B
// when the last Backspace reaches it: the typing stops, and " a" is not typed into B.
TEST_F(TypingX11, KeysThatSlippedPastTheHoldStayOutOfAnotherWindow) {
  // "x ;sig a" makes eight changes, the Backspaces of ";sig a" six more.
  ASSERT_EQ(a->ask("switch 14 " + std::to_string(b->xid("main"))), std::optional<std::string>("ok"));
  const auto before = hook_state->keys.load();
  typist.type("x ;si");
  typist.press_and_hold_server(XK_g);
  std::this_thread::sleep_for(50ms);
  typist.press(XK_g, false);
  std::this_thread::sleep_for(40ms);
  typist.type(" a");
  typist.free_server();
  // "x ;sig", and the typing it asked for.
  ASSERT_TRUE(hook_done(before, 6));
  ASSERT_TRUE(b->active_when("main"));
  EXPECT_EQ(settled_text(*b), "keep me");
  EXPECT_NE(settled_text(*a), "x " + std::string(kLetters)) << "the typing went on after the switch";
}

// Waits (generously) until `held()` answers `want`.
template <class F>
bool until_held(F held, bool want) {
  for (int i = 0; i < 6000 && held() != want; ++i) std::this_thread::sleep_for(10ms);
  return held() == want;
}

// A stops reading its keys (as a busy app does) right when the snippet starts, and answers no
// ping: the person's keyboard is held a moment, not until every round of the snippet has gone,
// and the keys typed meanwhile go on in order.
TEST_F(TypingX11, ABusyAppHoldsThePersonsKeyboardOnlyAMoment) {
  XTestPresses presses;
  const int presses_before = presses.count();
  const auto before = hook_state->keys.load();
  ASSERT_EQ(kill(a->pid(), SIGSTOP), 0);
  typist.type(";sig");
  const bool held = until_held([&] { return typist.keyboard_held(); }, true);
  if (held) typist.type("12");
  const bool let_go = until_held([&] { return typist.keyboard_held(); }, false);
  const int sent = presses.count() - presses_before;
  kill(a->pid(), SIGCONT);
  ASSERT_TRUE(held) << "the keyboard was never held";
  ASSERT_TRUE(let_go) << "the keyboard was never let go";
  // The four Backspaces and the snippet's letters, one press each.
  const auto letters = static_cast<int>(g_utf8_strlen(kLetters.data(), static_cast<gssize>(kLetters.size())));
  EXPECT_LT(sent, 4 + letters) << "the keyboard was held until the whole snippet had gone";
  ASSERT_TRUE(hook_done(before, 6));
  EXPECT_NE(settled_text(*a).find("12"), std::string::npos) << "the keys held were lost";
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
// on a loaded machine): the person's keyboard is let go while the text is still being typed,
// not once all of it has gone.
TEST_F(TypingX11, ALongTextHoldsThePersonsKeyboardOnlyAMoment) {
  XTestPresses presses;
  const int presses_before = presses.count();
  const auto before = hook_state->keys.load();
  typist.type(";many");
  const bool held = until_held([&] { return typist.keyboard_held(); }, true);
  if (held) {
    XGrabServer(typist.display());
    XSync(typist.display(), False);
    std::this_thread::sleep_for(1500ms);
    XUngrabServer(typist.display());
    XSync(typist.display(), False);
  }
  const bool let_go = until_held([&] { return typist.keyboard_held(); }, false);
  const int sent = presses.count() - presses_before;
  ASSERT_TRUE(held) << "the keyboard was never held";
  ASSERT_TRUE(let_go) << "the keyboard was never let go";
  // The five Backspaces and the text's characters, one press each.
  EXPECT_LT(sent, 5 + static_cast<int>(many_words().size())) << "the keyboard was held until the whole text had gone";
  ASSERT_TRUE(hook_done(before, 5));
  EXPECT_EQ(a->text_when("plain", many_words()), many_words());
}

// Text typed into an xterm that reads its keys late now and then (it takes no pings) comes out
// exactly, through the expander and the picker: a prompt, and a snippet of many different
// characters, letters the layout lacks among them. Each ends its line with a Return the person
// types, and `cat` writes the line to its file.
TEST_F(TypingX11, AnXtermGetsTheExactText) {
  ASSERT_EQ(access("/usr/bin/xterm", X_OK), 0) << "xterm isn't installed (scripts/setup installs it)";
  const auto file = world.env().home.value() / "typed.txt";
  Xterm xterm(file, typist.display());
  const Window w = xterm.window();
  ASSERT_NE(w, None) << "the xterm didn't show";
  typist.activate(w);
  bool focused = false;
  for (int i = 0; i < 1500 && !(focused = top_level(typist.display(), focused_window(typist.display())) == w); ++i) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(focused) << "the xterm never got the focus";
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
      Stutter busy(xterm.pid());
      auto start = std::chrono::steady_clock::now();
      if (c.trigger.empty()) {
        EXPECT_TRUE(x->type_into(xterm.pid(), c.text, false));
      } else {
        const auto before = hook_state->keys.load();
        typist.type(c.trigger);
        start = std::chrono::steady_clock::now();
        ASSERT_TRUE(hook_done(before, c.trigger.size()));
      }
      took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    }
    typist.press(XK_Return, true);
    typist.press(XK_Return, false);
    want += std::string(c.text) + "\n";
    EXPECT_EQ(lines_when(file, ++lines), want);
    std::printf("%s: typed into the xterm in %lld ms\n", c.name, static_cast<long long>(took.count()));
  }
}

}  // namespace
}  // namespace dustpail::x11
