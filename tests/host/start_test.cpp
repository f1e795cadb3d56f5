// A start of the real program prints nothing a person must worry about: no GLib, GTK or WebKit
// criticals or warnings, while its window shows and the focus goes back and forth between it
// and another window (each change is an accessibility event that the program both sends, through
// GTK's bridge, and follows, for the text expander), on a bare display and beside a window
// manager with a tray. The program runs on a session bus of its own, so that it is the first
// instance there.
// gtest and our headers first: Xlib defines macros (None, Bool, Status) that clash with them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/base/text.h"
#include "tests/support/support.h"
#include "tests/x11/wm_ready.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace dustpail::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::optional<pid_t> pid_of(Display* display, Window window) {
  const Atom net_wm_pid = XInternAtom(display, "_NET_WM_PID", True);
  if (net_wm_pid == None) return std::nullopt;
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<pid_t> out;
  if (XGetWindowProperty(display, window, net_wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                         &data) == Success &&
      data && format == 32 && items == 1) {
    out = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
  }
  if (data) XFree(data);
  return out;
}

// A viewable window of that process among `parent`'s children, or among theirs (a window
// manager puts each top-level window into a frame of its own).
std::optional<Window> shown_window_below(Display* display, Window parent, pid_t pid, int depth) {
  Window root = 0, up = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  std::optional<Window> out;
  if (!XQueryTree(display, parent, &root, &up, &children, &n)) return out;
  for (unsigned int i = 0; i < n && !out; ++i) {
    XWindowAttributes attributes;
    if (pid_of(display, children[i]) == pid && XGetWindowAttributes(display, children[i], &attributes) &&
        attributes.map_state == IsViewable) {
      out = children[i];
    } else if (depth > 0) {
      out = shown_window_below(display, children[i], pid, depth - 1);
    }
  }
  if (children) XFree(children);
  return out;
}

// A viewable top-level window of that process.
std::optional<Window> shown_window_of(Display* display, pid_t pid) {
  return shown_window_below(display, DefaultRootWindow(display), pid, 1);
}

// What a start of the program printed on its standard error, with the focus going back and
// forth between its window and another for a while.
std::string printed_by_a_start(Display* display) {
  dustpail::testing::TempDir dir;
  const fs::path home = dir / "home";
  fs::create_directories(home);
  const fs::path pid_file = dir / "pid";
  const fs::path errors = dir / "stderr";

  const std::string script = "echo $$ > '" + pid_file.string() + "'; exec '" DUSTPAIL_BIN "' 2> '" + errors.string() + "'";
  // The program's own home, in its own environment.
  std::vector<std::string> environment = dustpail::testing::child_environment({{"HOME", home.string()}}, {"DUSTPAIL_STATE"});
  const std::vector<char*> envp = dustpail::testing::envp_of(environment);
  const pid_t session = ::fork();
  if (session < 0) {
    ADD_FAILURE() << "no fork";
    return "";
  }
  if (session == 0) {
    const char* argv[] = {"dbus-run-session", "--", "sh", "-c", script.c_str(), nullptr};
    ::execvpe("dbus-run-session", const_cast<char* const*>(argv), envp.data());
    ::_exit(127);
  }

  // The program's window on the display.
  std::optional<pid_t> program;
  std::optional<Window> window;
  const auto give_up = std::chrono::steady_clock::now() + 120s;
  while (!window && std::chrono::steady_clock::now() < give_up) {
    if (!program) {
      if (auto text = dustpail::testing::read_file(pid_file); !text.empty()) {
        program = static_cast<pid_t>(std::stol(std::string(text::trim(text))));
      }
    }
    if (program) window = shown_window_of(display, *program);
    if (!window) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(window) << "the window didn't show";

  if (window) {
    // The focus back and forth, paced like a person switching windows quickly.
    const Window other = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 200, 100, 0, 0, 0);
    XMapWindow(display, other);
    XSync(display, False);
    for (int i = 0; i < 20; ++i) {
      XSetInputFocus(display, *window, RevertToParent, CurrentTime);
      XSync(display, False);
      std::this_thread::sleep_for(100ms);
      XSetInputFocus(display, other, RevertToParent, CurrentTime);
      XSync(display, False);
      std::this_thread::sleep_for(100ms);
    }
    XDestroyWindow(display, other);
    XSync(display, False);
  }

  // Still running after all that, then asked to end.
  if (program) {
    EXPECT_EQ(::kill(*program, 0), 0) << "the program ended by itself";
    ::kill(*program, SIGTERM);
  } else {
    ::kill(session, SIGTERM);
  }
  // Its end within a minute, else it is killed.
  int status = 0;
  pid_t reaped = 0;
  const auto end_by = std::chrono::steady_clock::now() + 60s;
  while ((reaped = ::waitpid(session, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end_by) {
    std::this_thread::sleep_for(50ms);
  }
  if (reaped == 0) {
    ADD_FAILURE() << "the program didn't end within a minute of SIGTERM";
    if (program) ::kill(*program, SIGKILL);
    ::kill(session, SIGKILL);
    reaped = ::waitpid(session, &status, 0);
  }
  EXPECT_EQ(reaped, session);
  return dustpail::testing::read_file(errors);
}

void expect_quiet(const std::string& printed) {
  for (const char* word : {"CRITICAL", "WARNING"}) {
    EXPECT_EQ(printed.find(word), std::string::npos) << "the start printed:\n" << printed;
  }
}

TEST(Start, PrintsNoCriticalsOrWarnings) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr) << "no X display";
  const std::string printed = printed_by_a_start(display);
  XCloseDisplay(display);
  expect_quiet(printed);
}

// A program of the desktop started on this display, ended when the test ends.
class Neighbour {
 public:
  explicit Neighbour(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Neighbour() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// Whether the window manager and the tray are up: the manager's check window on the root, and
// an owner of the tray's selection.
bool desktop_ready(Display* display) {
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  const bool managed = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                                          &format, &items, &after, &data) == Success &&
                       items == 1;
  if (data) XFree(data);
  const Atom tray = XInternAtom(display, fmt::format("_NET_SYSTEM_TRAY_S{}", DefaultScreen(display)).c_str(), False);
  return managed && XGetSelectionOwner(display, tray) != None;
}

// As a person starts it: beside a window manager (openbox) and a tray of the XEmbed kind
// (trayer), where the menu-bar icon lands as a status icon.
TEST(Start, PrintsNoCriticalsOrWarningsBesideAWindowManagerAndATray) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr) << "no X display";
  {
    Neighbour manager({"openbox", "--sm-disable"});
    Neighbour tray({"trayer"});
    ASSERT_TRUE(manager.started() && tray.started()) << "openbox and trayer are missing: run scripts/setup";
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (!desktop_ready(display) && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(desktop_ready(display)) << "openbox and trayer didn't come up";
    ASSERT_TRUE(wm_manages_a_window(display, 60s)) << "openbox didn't manage a window";
    const std::string printed = printed_by_a_start(display);
    expect_quiet(printed);
  }
  XCloseDisplay(display);
}

}  // namespace
}  // namespace dustpail::host
