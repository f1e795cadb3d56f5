// The real program beside a window manager that goes away: openbox started here, the picker
// opened and closed with its shortcut (the focus goes back to a window of the test's own), then
// openbox killed as a crash ends it. Its check window stays named on the root, gone; the program
// must read that as no window manager, and answer its shortcut as before. The program runs on a
// session bus of its own, so that it is the first instance there.
// gtest and our headers first: Xlib defines macros (None, Bool, Status) that clash with them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/settings.h"
#include "core/base/text.h"
#include "core/scan/kept.h"
#include "tests/support/support.h"
#include "tests/x11/openbox.h"
#include "tests/x11/person_keys.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/host/x11/x11.h"
#include "app/host/x11/xlib.h"

namespace dustpail::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Waits until `done` holds, at most `limit`.
bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The test's own connection; its errors stay with it (a window may go while it is looked at).
class Screen {
 public:
  Screen() : d_(x11::open_display()) {
    if (d_ == nullptr) return;
    read_person_keys(d_);
    const int id = keyboard_device(d_, "Xvfb keyboard");
    if (id >= 0) keyboard_ = XOpenDevice(d_, static_cast<XID>(id));
  }
  ~Screen() {
    if (own_ != None) XDestroyWindow(d_, own_);
    if (keyboard_ != nullptr) XCloseDevice(d_, keyboard_);
    x11::close_display(d_);
  }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  bool ok() const { return d_ != nullptr && keyboard_ != nullptr; }
  Display* display() const { return d_; }

  // Ctrl+Alt+Space on the "Xvfb keyboard" device, held as a person holds it.
  void shortcut() {
    for (const KeySym k : {XK_Control_L, XK_Alt_L, XK_space}) send(k, true);
    std::this_thread::sleep_for(50ms);
    for (const KeySym k : {XK_space, XK_Alt_L, XK_Control_L}) send(k, false);
  }

  // A window of the test's own, shown: where the person works when they press the shortcut.
  ::Window own_window() {
    if (own_ != None) return own_;
    own_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 100, 100, 300, 200, 0, 0, 0xffffff);
    XStoreName(d_, own_, "wm-gone test window");
    XMapWindow(d_, own_);
    XSync(d_, False);
    return own_;
  }

  // A window of the process `pid` whose role is `role`, viewable; None when there is none. A
  // window manager puts each top-level window in a frame of its own.
  ::Window shown(pid_t pid, std::string_view role) { return find(DefaultRootWindow(d_), pid, role, 2); }

  // Whether the focus is on `top` or a window inside it.
  bool focus_in(::Window top) {
    ::Window w = None;
    int revert = 0;
    XGetInputFocus(d_, &w, &revert);
    for (int depth = 0; depth < 16 && w != None && w != PointerRoot && w != DefaultRootWindow(d_); ++depth) {
      if (w == top) return true;
      w = x11::parent_of(d_, w);
    }
    (void)x11::sync_error(d_);
    return false;
  }

  bool managed(::Window w) {
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    const bool there = XGetWindowProperty(d_, w, XInternAtom(d_, "WM_STATE", False), 0, 2, False, AnyPropertyType,
                                          &type, &format, &n, &after, &data) == Success &&
                       type != None;
    if (data != nullptr) XFree(data);
    (void)x11::sync_error(d_);
    return there;
  }

 private:
  void send(KeySym sym, bool down) {
    XTestFakeDeviceKeyEvent(d_, keyboard_, person_key(d_, sym), down ? True : False, nullptr, 0, CurrentTime);
    XSync(d_, False);
    std::this_thread::sleep_for(10ms);
  }

  std::string role_of(::Window w) {
    XTextProperty text{};
    std::string out;
    if (XGetTextProperty(d_, w, &text, XInternAtom(d_, "WM_WINDOW_ROLE", False)) != 0 && text.value != nullptr) {
      out.assign(reinterpret_cast<const char*>(text.value), text.nitems);
      XFree(text.value);
    }
    return out;
  }

  ::Window find(::Window w, pid_t pid, std::string_view role, int depth) {
    ::Window root = None, parent = None, *kids = nullptr;
    unsigned n = 0;
    if (XQueryTree(d_, w, &root, &parent, &kids, &n) == 0) return None;
    ::Window found = None;
    for (unsigned i = 0; i < n && found == None; ++i) {
      const auto owner = x11::card_property(d_, kids[i], XInternAtom(d_, "_NET_WM_PID", False), XA_CARDINAL);
      XWindowAttributes a{};
      if (owner && static_cast<pid_t>(*owner) == pid && role_of(kids[i]) == role) {
        if (XGetWindowAttributes(d_, kids[i], &a) != 0 && a.map_state == IsViewable) found = kids[i];
      } else if (depth > 1) {
        found = find(kids[i], pid, role, depth - 1);
      }
    }
    if (kids != nullptr) XFree(kids);
    (void)x11::sync_error(d_);
    return found;
  }

  Display* d_ = nullptr;
  XDevice* keyboard_ = nullptr;
  ::Window own_ = None;
};

// The program, started in a home of its own on a session bus of its own; ended with the test.
class Program {
 public:
  explicit Program(const fs::path& dir) {
    const fs::path home = dir / "home";
    fs::create_directories(home);
    const Env env = Env::for_home(home, scan::fresh_readings());
    auto settings = state::load_settings(env);
    settings.picker_shortcut = "ctrl+alt+space";
    if (!state::save_settings(env, settings)) return;
    pid_file_ = dir / "pid";
    errors_ = dir / "stderr";
    const std::string script =
        "echo $$ > '" + pid_file_.string() + "'; exec '" DUSTPAIL_BIN "' 2> '" + errors_.string() + "'";
    std::vector<std::string> environment =
        dustpail::testing::child_environment({{"HOME", home.string()}}, {"DUSTPAIL_STATE"});
    const std::vector<char*> envp = dustpail::testing::envp_of(environment);
    session_ = ::fork();
    if (session_ == 0) {
      const char* argv[] = {"dbus-run-session", "--", "sh", "-c", script.c_str(), nullptr};
      ::execvpe("dbus-run-session", const_cast<char* const*>(argv), envp.data());
      ::_exit(127);
    }
  }
  // Asked to end; its session bus then ends with it.
  ~Program() {
    if (session_ <= 0) return;
    ::kill(pid() ? *pid() : session_, SIGTERM);
    if (!wait_for([this] { return ended(); }, 60s)) {
      if (pid_) ::kill(*pid_, SIGKILL);
      ::kill(session_, SIGKILL);
      ::waitpid(session_, nullptr, 0);
    }
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // The program's process, once it has said which it is.
  std::optional<pid_t> pid() {
    if (!pid_ && !pid_file_.empty()) {
      if (auto text = dustpail::testing::read_file(pid_file_); !text.empty() && text.back() == '\n') {
        pid_ = static_cast<pid_t>(std::stol(std::string(text::trim(text))));
      }
    }
    return pid_;
  }
  // Whether it has ended (its session ends with it).
  bool ended() {
    if (reaped_) return true;
    int status = 0;
    if (::waitpid(session_, &status, WNOHANG) == session_) reaped_ = true;
    return reaped_;
  }
  std::string printed() const { return dustpail::testing::read_file(errors_); }

 private:
  pid_t session_ = -1;
  std::optional<pid_t> pid_;
  bool reaped_ = false;
  fs::path pid_file_;
  fs::path errors_;
};

TEST(WindowManagerGone, TheProgramAnswersItsShortcutAfterTheManagerCrashed) {
  Screen screen;
  ASSERT_TRUE(screen.ok()) << "no display, or no \"Xvfb keyboard\" device";
  dustpail::testing::TempDir dir;
  std::optional<x11::Openbox> openbox;
  ASSERT_TRUE(x11::start_manager(x11::Wm::openbox, openbox, dir.path(), screen.display()));

  Program program(dir.path());
  ASSERT_TRUE(wait_for([&] { return program.pid() && screen.shown(*program.pid(), "main") != None; }, 120s))
      << "the main window didn't show; the program printed:\n" << program.printed();
  const pid_t pid = *program.pid();

  // The person works in a window of their own, then opens and closes the picker there.
  const ::Window own = screen.own_window();
  ASSERT_TRUE(wait_for([&] { return screen.managed(own); })) << "openbox didn't manage the test's window";
  ASSERT_TRUE(wait_for([&] {
    if (screen.focus_in(own)) return true;
    x11::ask_to_activate(screen.display(), own, CurrentTime, None);
    XSync(screen.display(), False);
    std::this_thread::sleep_for(200ms);
    return screen.focus_in(own);
  })) << "openbox didn't give the test's window the focus";
  screen.shortcut();
  ::Window picker = None;
  ASSERT_TRUE(wait_for([&] { return (picker = screen.shown(pid, "picker")) != None && screen.focus_in(picker); }))
      << "the picker didn't open with the focus";
  screen.shortcut();
  ASSERT_TRUE(wait_for([&] { return screen.shown(pid, "picker") == None && screen.focus_in(own); }))
      << "the picker didn't close and give the focus back";

  // openbox crashes: its check window goes, still named on the root. The window it framed goes
  // back to the root, and the person clicks into it.
  openbox->crash();
  ASSERT_TRUE(wait_for([&] { return x11::parent_of(screen.display(), own) == DefaultRootWindow(screen.display()); }));
  XSetInputFocus(screen.display(), own, RevertToParent, CurrentTime);
  XSync(screen.display(), False);

  screen.shortcut();
  EXPECT_TRUE(wait_for([&] { return program.ended() || screen.shown(pid, "picker") != None; }));
  ASSERT_FALSE(program.ended()) << "the program ended; it printed:\n" << program.printed();
  EXPECT_NE(screen.shown(pid, "picker"), None) << "the picker didn't open";
  screen.shortcut();
  EXPECT_TRUE(wait_for([&] { return program.ended() || screen.shown(pid, "picker") == None; }));
  EXPECT_FALSE(program.ended()) << "the program ended; it printed:\n" << program.printed();
  EXPECT_EQ(screen.shown(pid, "picker"), None) << "the picker didn't close";
}

}  // namespace
}  // namespace dustpail::host
