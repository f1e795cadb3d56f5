// The expander on a real X display: a GTK window in a child process with a plain and a
// password entry, keys sent as the "Xvfb keyboard" device (the hardware to the hook), the
// expansion typed back through XTest. Runs under xvfb-run and dbus-run-session.
// gtest and our headers first: Xlib defines macros (None, Bool, Status) that clash with them.
#include <gtest/gtest.h>

#include "app/expand/expander.h"
#include "app/host/main_thread.h"
#include "app/host/x11/x11.h"
#include "core/agents/snippets.h"
#include "core/base/settings.h"
#include "tests/app/cmdhost.h"
#include "tests/app/expand_fakes.h"
#include "tests/support/support.h"

#include <gtk/gtk.h>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <cstdio>
#include <future>
#include <string>
#include <thread>

namespace dustpail::x11 {
namespace {

using namespace std::chrono_literals;

// The entry window, talked to over its standard input and output.
class EntryWindow {
 public:
  EntryWindow() {
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to_child[0], 0);
      dup2(from_child[1], 1);
      close(to_child[1]);
      close(from_child[0]);
      execl(DUSTPAIL_ENTRY_WINDOW, DUSTPAIL_ENTRY_WINDOW, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    in_ = to_child[1];
    out_ = from_child[0];
  }
  ~EntryWindow() {
    if (in_ >= 0) close(in_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  pid_t pid() const { return pid_; }

  // The next line, waiting generously.
  std::optional<std::string> line() {
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string l = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return l;
      }
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 30000) <= 0) return std::nullopt;
      char buf[512];
      const ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }
  std::optional<std::string> ask(const std::string& cmd) {
    const std::string l = cmd + "\n";
    if (write(in_, l.data(), l.size()) != static_cast<ssize_t>(l.size())) return std::nullopt;
    return line();
  }
  // The entry's text once it equals `want`, else the last text seen after a generous wait.
  std::string text_when(const std::string& which, const std::string& want) {
    std::string last;
    for (int i = 0; i < 300; ++i) {
      auto t = ask("text " + which);
      if (!t || t->size() < 2) return "(no answer)";
      last = t->substr(1, t->size() - 2);
      if (last == want) return last;
      std::this_thread::sleep_for(50ms);
    }
    return last;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
};

// Sends keys as the server's own keyboard device, the way a person types.
class Typist {
 public:
  Typist() {
    d_ = XOpenDisplay(nullptr);
    if (d_ == nullptr) return;
    int n = 0;
    XIDeviceInfo* info = XIQueryDevice(d_, XIAllDevices, &n);
    for (int i = 0; i < n; ++i) {
      if (info[i].use == XISlaveKeyboard && std::string_view(info[i].name) == "Xvfb keyboard") {
        dev_ = XOpenDevice(d_, static_cast<XID>(info[i].deviceid));
      }
    }
    if (info != nullptr) XIFreeDeviceInfo(info);
  }
  ~Typist() {
    if (dev_ != nullptr) XCloseDevice(d_, dev_);
    if (d_ != nullptr) XCloseDisplay(d_);
  }
  bool ok() const { return d_ != nullptr && dev_ != nullptr; }
  Display* display() const { return d_; }

  void tap(KeySym sym, bool shift = false, bool other_program = false) {
    const KeyCode code = XKeysymToKeycode(d_, sym);
    const KeyCode shift_code = XKeysymToKeycode(d_, XK_Shift_L);
    if (other_program) {
      // As xdotool does: through the XTEST device.
      if (shift) XTestFakeKeyEvent(d_, shift_code, True, CurrentTime);
      XTestFakeKeyEvent(d_, code, True, CurrentTime);
      XTestFakeKeyEvent(d_, code, False, CurrentTime);
      if (shift) XTestFakeKeyEvent(d_, shift_code, False, CurrentTime);
    } else {
      if (shift) XTestFakeDeviceKeyEvent(d_, dev_, shift_code, True, nullptr, 0, CurrentTime);
      XTestFakeDeviceKeyEvent(d_, dev_, code, True, nullptr, 0, CurrentTime);
      XTestFakeDeviceKeyEvent(d_, dev_, code, False, nullptr, 0, CurrentTime);
      if (shift) XTestFakeDeviceKeyEvent(d_, dev_, shift_code, False, nullptr, 0, CurrentTime);
    }
    XSync(d_, False);
    // One key at a time, as a person types: the hook answers each before the next.
    std::this_thread::sleep_for(30ms);
  }
  void type(std::string_view ascii, bool other_program = false) {
    for (const char c : ascii) {
      KeySym sym = static_cast<KeySym>(static_cast<unsigned char>(c));
      if (c == ' ') sym = XK_space;
      const KeyCode code = XKeysymToKeycode(d_, sym);
      const bool shift = XkbKeycodeToKeysym(d_, code, 0, 0) != sym;
      tap(sym, shift, other_program);
    }
  }
  // Gives the X focus to the child's window.
  void focus(pid_t pid) {
    const Atom pid_atom = XInternAtom(d_, "_NET_WM_PID", False);
    Window root = DefaultRootWindow(d_), r = None, parent = None;
    Window* kids = nullptr;
    unsigned n = 0;
    XQueryTree(d_, root, &r, &parent, &kids, &n);
    for (unsigned i = 0; i < n; ++i) {
      Atom type = None;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(d_, kids[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
              Success &&
          data != nullptr && count == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid) {
        XWindowAttributes a{};
        if (XGetWindowAttributes(d_, kids[i], &a) != 0 && a.map_state == IsViewable) {
          XSetInputFocus(d_, kids[i], RevertToParent, CurrentTime);
        }
      }
      if (data != nullptr) XFree(data);
    }
    if (kids != nullptr) XFree(kids);
    XSync(d_, False);
  }

 private:
  Display* d_ = nullptr;
  XDevice* dev_ = nullptr;
};

snippets::Snippet snip(std::string trigger, std::string text_in) {
  return snippets::Snippet{std::move(trigger), std::move(text_in), snippets::Kind::Prompt, 0, std::nullopt};
}

// A GTK main loop on a thread of its own, for the parts that work on the GTK main thread: the
// clipboard, and AT-SPI2, which follows the focus there beside GTK's accessibility bridge, as
// in the program. One for the whole run (GTK stays with the thread that started it).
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

GtkLoop& gtk_loop() {
  static GtkLoop* loop = new GtkLoop();  // runs until the process ends
  return *loop;
}

class ExpandX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!display_trusted(false)) GTEST_SKIP() << "No X display with XInput2 and XTest";
    snippets::Library lib;
    lib.snippets = {snip(";sig", "Привет,\nмир 你好 😀"), snip(";cur", "ab{cursor}cd"), snip(";scope", "Scope it"),
                    snip(";scan", "Scan it")};
    ASSERT_TRUE(snippets::save(world.env(), lib).has_value());
    state::Settings s;
    s.expand_snippets = true;
    ASSERT_TRUE(state::save_settings(world.env(), s).has_value());

    ASSERT_TRUE(typist.ok()) << "No \"Xvfb keyboard\" device";
    ASSERT_EQ(window.line(), std::optional<std::string>("ready"));
    typist.focus(window.pid());

    auto own = std::make_shared<OwnKeys>();
    gtk_loop();
    focus = host::run_main([] { return watch_focus(); });
    expand::Ports ports{world.env(),
                        make_desktop(world.env(), focus, false),
                        make_keyboard(own, false),
                        fakes.pasteboard,
                        fakes.surface,
                        fakes.main,
                        std::make_shared<app::SteadyClock>(),
                        [own] { return make_hook(own, false); },
                        {},
                        false,
                        {}};
    x = std::make_unique<expand::Expander>(std::move(ports));
    x->init();
    auto started = x->start();
    ASSERT_TRUE(started.has_value()) << started.error();
    x->probe_layout();
  }

  dustpail::testing::World world;
  expand::testing::Fakes fakes;
  EntryWindow window;
  Typist typist;
  std::shared_ptr<Focus> focus;
  std::unique_ptr<expand::Expander> x;
};

TEST_F(ExpandX11, ATriggerBecomesItsSnippet) {
  typist.type("hi ;sig");
  EXPECT_EQ(window.text_when("plain", "hi Привет, мир 你好 😀"), "hi Привет, мир 你好 😀");
}

TEST_F(ExpandX11, TheCaretStandsBeforeTheTextAfterTheCursor) {
  typist.type(";cur");
  ASSERT_EQ(window.text_when("plain", "abcd"), "abcd");
  typist.type("X");
  EXPECT_EQ(window.text_when("plain", "abXcd"), "abXcd");
}

TEST_F(ExpandX11, EmojiNamesTypedWithShift) {
  typist.type("a :fire:");
  EXPECT_EQ(window.text_when("plain", "a 🔥"), "a 🔥");
}

TEST_F(ExpandX11, AnotherProgramsKeysDontExpand) {
  typist.type(";sig", true);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(window.text_when("plain", ";sig"), ";sig");
}

TEST_F(ExpandX11, APasswordEntryKeepsTheTrigger) {
  ASSERT_EQ(window.ask("focus password"), std::optional<std::string>("ok"));
  for (int i = 0; i < 200 && !focus->password.load(); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(focus->password.load()) << "AT-SPI2 didn't report the password entry";
  typist.type(";sig");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(window.text_when("password", ";sig"), ";sig");
}

TEST_F(ExpandX11, ThePickerTypesIntoTheEntryButNotThePasswordEntry) {
  EXPECT_TRUE(x->type_into(window.pid(), "picked {cursor}!", true));
  EXPECT_EQ(window.text_when("plain", "picked !"), "picked !");
  ASSERT_EQ(window.ask("focus password"), std::optional<std::string>("ok"));
  for (int i = 0; i < 200 && !focus->password.load(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(x->type_into(window.pid(), "nope", false));
  EXPECT_EQ(window.text_when("password", ""), "");
}

TEST_F(ExpandX11, TheListKeys) {
  typist.type(";sc");
  for (int i = 0; i < 400 && !x->popup_visible(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(x->popup_visible());
  std::this_thread::sleep_for(500ms);  // the hook grabs the list keys on its next turn (every 10 ms)
  typist.tap(XK_Down);
  typist.tap(XK_Return);
  const auto rows = fakes.surface->views().back().items;
  ASSERT_EQ(rows.size(), 2u);
  const std::string second = rows[1].label == ";scan" ? "Scan it" : "Scope it";
  EXPECT_EQ(window.text_when("plain", second), second);

  // Tab accepts the first row and never moves the focus to the next entry.
  typist.type(" ;sc");
  for (int i = 0; i < 400 && !x->popup_visible(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(x->popup_visible());
  std::this_thread::sleep_for(500ms);
  typist.tap(XK_Tab);
  const std::string first = rows[0].label == ";scan" ? "Scan it" : "Scope it";
  EXPECT_EQ(window.text_when("plain", second + " " + first), second + " " + first);
  typist.type("z");
  EXPECT_EQ(window.text_when("plain", second + " " + first + "z"), second + " " + first + "z");
}

TEST_F(ExpandX11, TheClipboardThroughGtkUnlessConcealed) {
  gtk_loop();
  expand::Ports ports = fakes.ports(world.env());
  ports.pasteboard = make_pasteboard();
  ports.limits.clipboard = 10s;  // another process answers through the X server; wait generously
  expand::Expander reader(std::move(ports));
  ASSERT_EQ(window.ask("clip plain hello there"), std::optional<std::string>("ok"));
  EXPECT_EQ(reader.filled_text("Paste: {clipboard}"), "Paste: hello there");
  ASSERT_EQ(window.ask("clip concealed hunter2"), std::optional<std::string>("ok"));
  EXPECT_EQ(reader.filled_text("Paste: {clipboard}"), "Paste: ");
}

TEST(ExpandWayland, TheSessionKind) {
  struct Row {
    const char* wayland_display;
    const char* session_type;
    bool wayland;
  };
  const Row rows[] = {{nullptr, nullptr, false},   {"", "x11", false},      {"wayland-0", nullptr, true},
                      {nullptr, "wayland", true},  {"", "wayland", true},   {nullptr, "tty", false}};
  for (const auto& row : rows) EXPECT_EQ(wayland_session(row.wayland_display, row.session_type), row.wayland);
}

// Records what a hook reports.
class RecordingSession final : public expand::HookSession {
 public:
  std::optional<std::string> failure;
  bool readied = false;
  bool ready() override { return readied = true; }
  void failed(std::string sentence) override { failure = std::move(sentence); }
  expand::Verdict on_key(const expand::KeyEvent&) override { return expand::Verdict::keep; }
  bool popup_visible() override { return false; }
};

TEST(ExpandWayland, NoHookNoTypingNoTrust) {
  auto hook = make_hook(std::make_shared<OwnKeys>(), true);
  RecordingSession session;
  hook->run(session);
  EXPECT_FALSE(session.readied);
  EXPECT_EQ(session.failure, std::optional<std::string>("Couldn't start the keyboard hook."));

  dustpail::testing::World world;
  auto desktop = make_desktop(world.env(), std::make_shared<Focus>(), true);
  EXPECT_FALSE(desktop->trusted());
  EXPECT_FALSE(make_keyboard(std::make_shared<OwnKeys>(), true)->ready());

  expand::testing::Fakes fakes;
  auto ports = fakes.ports(world.env());
  ports.desktop = desktop;
  expand::Expander x(std::move(ports));
  x.init();
  EXPECT_FALSE(x.can_type_into(fakes.desktop->focused.load()));
}

}  // namespace
}  // namespace dustpail::x11

namespace dustpail::x11 {
namespace {

// Whether the process has a thread of that name.
bool has_thread(pid_t pid, std::string_view name) {
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::string comm;
    if (std::ifstream in(task.path() / "comm"); std::getline(in, comm) && comm == name) return true;
  }
  return false;
}

std::vector<std::pair<std::string, std::string>> session_env() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const char* name : {"DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS"}) {
    if (const char* v = std::getenv(name)) out.emplace_back(name, v);
  }
  return out;
}

// The set-up of `cmdhost --x11` starts the hook by itself when the expander is on; the list
// reaches the suggestion window (a double) as "suggest://items" and window operations.
TEST(ExpandCmdHostX11, TheHookStartsAtLaunchAndTheListGoesToTheSuggestionWindow) {
  dustpail::testing::World world;
  snippets::Library lib;
  lib.snippets = {{";scope", "Scope it", snippets::Kind::Prompt, 0, std::nullopt},
                  {";scan", "Scan it", snippets::Kind::Prompt, 0, std::nullopt},
                  {";sig", "Signed, me", snippets::Kind::Prompt, 0, std::nullopt}};
  ASSERT_TRUE(snippets::save(world.env(), lib).has_value());
  state::Settings s;
  s.expand_snippets = true;
  ASSERT_TRUE(state::save_settings(world.env(), s).has_value());
  EntryWindow window;
  Typist typist;
  ASSERT_TRUE(typist.ok()) << "No \"Xvfb keyboard\" device";
  ASSERT_EQ(window.line(), std::optional<std::string>("ready"));
  typist.focus(window.pid());

  app::CmdHost host(world, session_env(), {"--x11"});
  // No command has asked for it: the hook thread comes from the set-up.
  bool started = false;
  for (int i = 0; i < 500 && !(started = has_thread(host.pid(), "dustpail-expand")); ++i) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(started) << "no hook thread after launch";
  // The status waits for the start under way, and finds it running.
  EXPECT_EQ(host.call(app::request(1, "main", "expansion_status")),
            app::ok(1, {{"enabled", true}, {"trusted", true}, {"running", true}, {"error", nullptr}}));

  // Keys that arrive before the hook's first look at the input source are let through
  // unread; a trigger typed then is typed again after a space.
  const auto list_shown = [&] {
    for (int i = 0; i < 100; ++i) {
      (void)host.log();  // reads the event lines that came before its answer
      for (const auto& e : host.events) {
        if (e["event"] == "suggest://items" && e["payload"]["items"].size() == 2) return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  };
  std::string typed;
  for (int attempt = 0; attempt < 5; ++attempt) {
    typist.type(";sc");
    typed += ";sc";
    if (list_shown()) break;
    typist.type(" ");
    typed += " ";
  }
  json::Json shown;
  for (const auto& e : host.events) {
    if (e["event"] == "suggest://items" && e["payload"]["items"].size() == 2) shown = e;
  }
  ASSERT_FALSE(shown.is_null()) << "no suggestion list";
  EXPECT_EQ(shown["targets"], json::Json::array({"suggest"}));
  EXPECT_EQ(shown["payload"]["items"].size(), 2u);
  EXPECT_EQ(shown["payload"]["sel"], 0);
  std::set<std::string> details;
  for (const auto& item : shown["payload"]["items"]) details.insert(item["detail"].get<std::string>());
  EXPECT_EQ(details, (std::set<std::string>{"Scan it", "Scope it"}));
  typist.tap(XK_Escape);
  json::Json ops;
  for (int i = 0; i < 500; ++i) {
    ops = host.log()["windows"];
    if (!ops.empty() && ops.back()["op"] == "hide") break;
    std::this_thread::sleep_for(20ms);
  }
  std::vector<std::string> names;
  for (const auto& op : ops) {
    EXPECT_EQ(op["label"], "suggest");
    names.push_back(op["op"].get<std::string>());
  }
  // Made hidden at launch; placed before it shows, sized to its rows, hidden on Escape.
  ASSERT_GE(names.size(), 6u) << json::compact(ops);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 5),
            (std::vector<std::string>{"create", "size", "move", "size", "show"}));
  EXPECT_EQ(names.back(), "hide");
  EXPECT_EQ(ops[3]["h"], 3 * 40 + 16) << "\";s\": three rows";
  EXPECT_EQ(ops[names.size() - 2]["h"], 2 * 40 + 16) << "\";sc\": two rows";

  typist.type(" ;sig");
  EXPECT_EQ(window.text_when("plain", typed + " Signed, me"), typed + " Signed, me");
}

}  // namespace
}  // namespace dustpail::x11
