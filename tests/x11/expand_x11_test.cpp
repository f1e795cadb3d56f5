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

#include <gio/gio.h>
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
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <set>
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

  // Presses a key, holds it a moment as a person does, and lets it go.
  void tap(KeySym sym, bool shift = false, bool other_program = false, std::chrono::milliseconds held = 100ms) {
    const KeyCode code = XKeysymToKeycode(d_, sym);
    const KeyCode shift_code = XKeysymToKeycode(d_, XK_Shift_L);
    const auto send = [&](KeyCode c, bool down) {
      if (other_program) {
        // As xdotool does: through the XTEST device.
        XTestFakeKeyEvent(d_, c, down ? True : False, CurrentTime);
      } else {
        XTestFakeDeviceKeyEvent(d_, dev_, c, down ? True : False, nullptr, 0, CurrentTime);
      }
      XSync(d_, False);
    };
    if (shift) send(shift_code, true);
    send(code, true);
    std::this_thread::sleep_for(held);
    send(code, false);
    if (shift) send(shift_code, false);
    // One key at a time, as a person types.
    std::this_thread::sleep_for(30ms);
  }
  // An accepting key, held as long as a person holds one.
  void hold(KeySym sym) { tap(sym, false, false, 150ms); }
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

// The focus watcher on the GTK loop's thread, where the program runs it.
std::shared_ptr<Focus> watched_focus() {
  gtk_loop();
  return host::run_main([] { return watch_focus(); });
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
    ASSERT_TRUE(focus->caret) << "AT-SPI2 didn't start";
    window.emplace();
    ASSERT_EQ(window->line(), std::optional<std::string>("ready"));
    typist.focus(window->pid());

    auto own = std::make_shared<OwnKeys>();
    expand::Ports ports{world.env(),
                        make_desktop(world.env(), focus, false),
                        make_keyboard(own, false),
                        fakes.pasteboard,
                        fakes.surface,
                        std::make_shared<app::SteadyClock>(),
                        [own, state = hook_state] { return make_hook(own, false, state); },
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
  Typist typist;
  // The accessibility bus and its registry are up before the window starts, as in a desktop
  // session: a window whose GTK started them itself, on a busy machine, could miss the bus and
  // stay without accessibility for its whole life, so its password entry never showed its role.
  std::shared_ptr<Focus> focus = watched_focus();
  std::optional<EntryWindow> window;
  std::shared_ptr<HookState> hook_state = std::make_shared<HookState>();
  std::unique_ptr<expand::Expander> x;

  // Focuses an entry ("plain" or "password") and waits (generously) until AT-SPI2 tells
  // whether it is a password field. A cold accessibility bus may lose the first focus event:
  // the focus then goes to the other entry and back.
  bool focus_entry(const std::string& which) {
    const bool password = which == "password";
    const std::string other = password ? "plain" : "password";
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (attempt > 0 && window->ask("focus " + other) != std::optional<std::string>("ok")) return false;
      if (window->ask("focus " + which) != std::optional<std::string>("ok")) return false;
      for (int i = 0; i < 500 && focus->password.load() != password; ++i) std::this_thread::sleep_for(20ms);
      if (focus->password.load() == password) return true;
    }
    return false;
  }
  // Waits until the list shows and the hook holds its keys.
  bool list_ready() {
    for (int i = 0; i < 1500 && !(x->popup_visible() && hook_state->list_keys.load()); ++i) {
      std::this_thread::sleep_for(20ms);
    }
    return x->popup_visible() && hook_state->list_keys.load();
  }
  // Waits until the library counts `n` uses of the trigger.
  std::uint32_t uses_when(const std::string& trigger, std::uint32_t n) {
    std::uint32_t uses = 0;
    for (int i = 0; i < 1500; ++i) {
      for (const auto& sn : snippets::load(world.env()).snippets) {
        if (sn.trigger == trigger) uses = sn.uses;
      }
      if (uses == n) break;
      std::this_thread::sleep_for(20ms);
    }
    return uses;
  }
};

TEST_F(ExpandX11, ATriggerBecomesItsSnippet) {
  typist.type("hi ;sig");
  EXPECT_EQ(window->text_when("plain", "hi Привет, мир 你好 😀"), "hi Привет, мир 你好 😀");
}

TEST_F(ExpandX11, TheCaretStandsBeforeTheTextAfterTheCursor) {
  typist.type(";cur");
  ASSERT_EQ(window->text_when("plain", "abcd"), "abcd");
  typist.type("X");
  EXPECT_EQ(window->text_when("plain", "abXcd"), "abXcd");
}

TEST_F(ExpandX11, EmojiNamesTypedWithShift) {
  typist.type("a :fire:");
  EXPECT_EQ(window->text_when("plain", "a 🔥"), "a 🔥");
}

TEST_F(ExpandX11, AnotherProgramsKeysDontExpand) {
  typist.type(";sig", true);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(window->text_when("plain", ";sig"), ";sig");
}

// Keys typed into a password field reach neither the matcher nor the suggestion list, and a
// trigger typed there stays as it is.
TEST_F(ExpandX11, PasswordKeysReachNeitherMatcherNorList) {
  ASSERT_TRUE(focus_entry("password")) << "AT-SPI2 didn't report the password entry";
  fakes.surface->clear();
  typist.type(";scope");
  EXPECT_EQ(window->text_when("password", ";scope"), ";scope");
  // The hook reads keys in order: once a trigger typed afterwards in the plain entry has
  // expanded, it has passed the password keys too.
  ASSERT_TRUE(focus_entry("plain"));
  typist.type(" ;sig");
  ASSERT_EQ(window->text_when("plain", " Привет, мир 你好 😀"), " Привет, мир 你好 😀");
  EXPECT_EQ(window->text_when("password", ";scope"), ";scope");
  // ";s" lists three snippets and ";si" one; only ";sc" would list two.
  for (const auto& view : fakes.surface->views()) EXPECT_NE(view.items.size(), 2u) << to_json(view).dump();
}

TEST_F(ExpandX11, ThePickerTypesIntoTheEntryButNotThePasswordEntry) {
  EXPECT_TRUE(x->type_into(window->pid(), "picked {cursor}!", true));
  EXPECT_EQ(window->text_when("plain", "picked !"), "picked !");
  ASSERT_TRUE(focus_entry("password"));
  EXPECT_FALSE(x->type_into(window->pid(), "nope", false));
  EXPECT_EQ(window->text_when("password", ""), "");
}

// A person holds Return or Tab for a moment: the snippet goes into the app while the key is
// still down, and its use is counted.
TEST_F(ExpandX11, TheListKeysHeldLikeAPerson) {
  typist.type(";sc");
  ASSERT_TRUE(list_ready());
  typist.hold(XK_Down);
  typist.hold(XK_Return);
  const auto rows = fakes.surface->views().back().items;
  ASSERT_EQ(rows.size(), 2u);
  const bool scan_second = rows[1].label == ";scan";
  const std::string second = scan_second ? "Scan it" : "Scope it";
  EXPECT_EQ(window->text_when("plain", second), second);
  EXPECT_EQ(uses_when(scan_second ? ";scan" : ";scope", 1), 1u);

  // Tab accepts the first row and never moves the focus to the next entry.
  typist.type(" ;sc");
  ASSERT_TRUE(list_ready());
  typist.hold(XK_Tab);
  const std::string first = scan_second ? "Scope it" : "Scan it";
  EXPECT_EQ(window->text_when("plain", second + " " + first), second + " " + first);
  EXPECT_EQ(uses_when(scan_second ? ";scope" : ";scan", 1), 1u);
  typist.type("z");
  EXPECT_EQ(window->text_when("plain", second + " " + first + "z"), second + " " + first + "z");
}

TEST_F(ExpandX11, TheClipboardThroughGtkUnlessConcealed) {
  gtk_loop();
  expand::Ports ports = fakes.ports(world.env());
  ports.pasteboard = make_pasteboard();
  ports.limits.clipboard = 10s;  // another process answers through the X server; wait generously
  expand::Expander reader(std::move(ports));
  ASSERT_EQ(window->ask("clip plain hello there"), std::optional<std::string>("ok"));
  EXPECT_EQ(reader.filled_text("Paste: {clipboard}", time::now()), "Paste: hello there");
  ASSERT_EQ(window->ask("clip concealed hunter2"), std::optional<std::string>("ok"));
  EXPECT_EQ(reader.filled_text("Paste: {clipboard}", time::now()), "Paste: ");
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
  void finish_key() override {}
  void focus_moved() override {}
  bool popup_visible() override { return false; }
};

// IBus as the input source sees it: a message bus of its own (a private dbus-daemon here) on
// which "org.freedesktop.IBus" answers its global engine and says when it changes.
class FakeIbus {
 public:
  FakeIbus() {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=1", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    pollfd p{out[0], POLLIN, 0};
    char buf[512];
    for (; address_.find('\n') == std::string::npos && poll(&p, 1, 30000) > 0;) {
      const ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      address_.append(buf, static_cast<std::size_t>(n));
    }
    close(out[0]);
    address_ = address_.substr(0, address_.find('\n'));
    if (address_.empty()) return;
    ctx_ = g_main_context_new();
    loop_ = g_main_loop_new(ctx_, FALSE);
    std::promise<bool> served;
    auto ok = served.get_future();
    thread_ = std::thread([this, &served] { serve(served); });
    ready_ = ok.get();
  }
  ~FakeIbus() {
    if (thread_.joinable()) {
      g_main_context_invoke(
          ctx_,
          [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          loop_);
      thread_.join();
    }
    if (loop_ != nullptr) g_main_loop_unref(loop_);
    if (ctx_ != nullptr) g_main_context_unref(ctx_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() const { return ready_; }
  const std::string& address() const { return address_; }

  // Switches the engine and says so, as IBus does.
  void switch_to(std::string engine) {
    {
      std::lock_guard lock(mu_);
      engine_ = engine;
    }
    g_dbus_connection_emit_signal(bus_, nullptr, "/org/freedesktop/IBus", "org.freedesktop.IBus",
                                  "GlobalEngineChanged", g_variant_new("(s)", engine.c_str()), nullptr);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }

 private:
  static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                                gpointer self) {
    auto* me = static_cast<FakeIbus*>(self);
    std::lock_guard lock(me->mu_);
    GVariantBuilder attachments;
    g_variant_builder_init(&attachments, G_VARIANT_TYPE("a{sv}"));
    // The description as IBus writes it, its first fields: type name, attachments, engine name, long name.
    GVariant* desc = g_variant_new("(sa{sv}ss)", "IBusEngineDesc", &attachments, me->engine_.c_str(), "An engine");
    return g_variant_new_variant(desc);
  }

  void serve(std::promise<bool>& served) {
    g_main_context_push_thread_default(ctx_);
    GError* error = nullptr;
    bus_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.IBus'><property name='GlobalEngine' type='v' access='read'/>"
        "<signal name='GlobalEngineChanged'><arg type='s' name='engine_name'/></signal></interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable{nullptr, get_property, nullptr, {}};
    bool ok = bus_ != nullptr && node != nullptr &&
              g_dbus_connection_register_object(bus_, "/org/freedesktop/IBus", node->interfaces[0], &vtable, this,
                                                nullptr, nullptr) != 0;
    if (ok) {
      GVariant* r = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.freedesktop.IBus", 4u), G_VARIANT_TYPE("(u)"),
                                                G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
      ok = r != nullptr;
      if (r != nullptr) g_variant_unref(r);
    }
    if (error != nullptr) g_error_free(error);
    served.set_value(ok);
    if (ok) g_main_loop_run(loop_);
    if (node != nullptr) g_dbus_node_info_unref(node);
    if (bus_ != nullptr) {
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
    g_main_context_pop_thread_default(ctx_);
  }

  pid_t pid_ = -1;
  std::string address_;
  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::thread thread_;
  bool ready_ = false;
  std::mutex mu_;
  std::string engine_ = "xkb:us::eng";
};

// The input source is read from IBus over its own bus, with no process started, and IBus's
// word that its engine changed reaches the expander's probe.
TEST(ExpandInputSource, IbusEngineOverItsOwnBusAndItsChangeSignal) {
  FakeIbus ibus;
  ASSERT_TRUE(ibus.ready()) << "no private message bus";
  dustpail::testing::World world;
  Env env = world.env();
  env.vars["IBUS_ADDRESS"] = ibus.address();
  auto desktop = make_desktop(env, std::make_shared<Focus>(), false);
  EXPECT_TRUE(desktop->layout_plain()) << "an xkb: engine is a plain layout";

  std::mutex mu;
  std::condition_variable cv;
  int changes = 0;
  desktop->watch_layout([&] {
    std::lock_guard lock(mu);
    ++changes;
    cv.notify_all();
  });
  const auto changed = [&](int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 20s, [&] { return changes >= n; });
  };
  // The watch subscribes on its own thread: switch until it has heard one.
  for (int i = 0; i < 100; ++i) {
    ibus.switch_to("anthy");
    std::unique_lock lock(mu);
    if (cv.wait_for(lock, 200ms, [&] { return changes >= 1; })) break;
  }
  ASSERT_TRUE(changed(1)) << "the engine change never reached the watch";
  EXPECT_FALSE(desktop->layout_plain()) << "anthy is an input method";
  const int before = changes;
  ibus.switch_to("xkb:de::ger");
  ASSERT_TRUE(changed(before + 1));
  EXPECT_TRUE(desktop->layout_plain());
}

TEST(ExpandInputSource, WhereIbusWritesItsAddress) {
  dustpail::testing::World world;
  const auto dir = world.env().home.value();
  {
    std::ofstream out(dir / "ibus-address");
    out << "# This file is created by ibus-daemon, please do not modify it.\nIBUS_ADDRESS=unix:abstract=/tmp/x\n"
           "IBUS_DAEMON_PID=42\n";
  }
  Env env = world.env();
  EXPECT_EQ(ibus_address(env), std::nullopt) << "no DISPLAY, no variable";
  env.vars["IBUS_ADDRESS_FILE"] = (dir / "ibus-address").string();
  EXPECT_EQ(ibus_address(env), std::optional<std::string>("unix:abstract=/tmp/x"));
  env.vars["IBUS_ADDRESS"] = "unix:path=/run/ibus";
  EXPECT_EQ(ibus_address(env), std::optional<std::string>("unix:path=/run/ibus"));

  // The file IBus itself writes: config/ibus/bus/MACHINE-HOST-NUMBER.
  std::string machine;
  for (const char* f : {"/var/lib/dbus/machine-id", "/etc/machine-id"}) {
    std::ifstream in(f);
    if (std::getline(in, machine) && !machine.empty()) break;
  }
  if (machine.empty()) return;
  Env plain = world.env();
  plain.vars["XDG_CONFIG_HOME"] = (dir / "config").string();
  plain.vars["DISPLAY"] = ":7.0";
  std::filesystem::create_directories(dir / "config" / "ibus" / "bus");
  std::filesystem::copy_file(dir / "ibus-address", dir / "config" / "ibus" / "bus" / (machine + "-unix-7"));
  EXPECT_EQ(ibus_address(plain), std::optional<std::string>("unix:abstract=/tmp/x"));
}

// Linux has no permission to grant: on Wayland the expander is trusted, and starting it says
// the hook can't start.
TEST(ExpandWayland, NoHookNoTypingAndTheHooksOwnSentence) {
  auto hook = make_hook(std::make_shared<OwnKeys>(), true);
  RecordingSession session;
  hook->run(session);
  EXPECT_FALSE(session.readied);
  EXPECT_EQ(session.failure, std::optional<std::string>("Couldn't start the keyboard hook."));

  dustpail::testing::World world;
  auto desktop = make_desktop(world.env(), std::make_shared<Focus>(), true);
  EXPECT_TRUE(desktop->trusted());
  EXPECT_EQ(desktop->focused_pid(), 0);
  EXPECT_FALSE(make_keyboard(std::make_shared<OwnKeys>(), true)->ready());

  expand::testing::Fakes fakes;
  auto ports = fakes.ports(world.env());
  ports.desktop = desktop;
  ports.make_hook = [] { return make_hook(std::make_shared<OwnKeys>(), true); };
  expand::Expander x(std::move(ports));
  x.init();
  const auto started = x.start();
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), "Couldn't start the keyboard hook.");
  EXPECT_FALSE(x.running());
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

// In a Wayland session, turning the expander on answers, and keeps answering, why it isn't
// running.
TEST(ExpandCmdHostX11, OnWaylandTurningItOnSaysTheHookCantStart) {
  dustpail::testing::World world;
  auto env = session_env();
  env.emplace_back("WAYLAND_DISPLAY", "wayland-dustpail-none");
  app::CmdHost host(world, env, {"--x11"});
  host.confirm("yes");
  const json::Json status{{"enabled", true}, {"trusted", true}, {"running", false},
                          {"error", "Couldn't start the keyboard hook."}};
  EXPECT_EQ(host.call(app::request(1, "main", "expansion_set", {{"on", true}})), app::ok(1, status));
  EXPECT_EQ(host.call(app::request(2, "main", "expansion_status")), app::ok(2, status));
  EXPECT_EQ(host.log()["confirms"].size(), 1u);
}

}  // namespace
}  // namespace dustpail::x11
