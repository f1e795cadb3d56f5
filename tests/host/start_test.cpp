// A start of the real program prints nothing a person must worry about: no GLib, GTK or WebKit
// criticals or warnings, while its window shows and the focus goes back and forth between it
// and another window (each change is an accessibility event that the program both sends, through
// GTK's bridge, and follows, for the text expander). The program runs on a session bus of its
// own, so that it is the first instance there.
// gtest and our headers first: Xlib defines macros (None, Bool, Status) that clash with them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/text.h"
#include "tests/support/support.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

// A viewable top-level window of that process.
std::optional<Window> shown_window_of(Display* display, pid_t pid) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  std::optional<Window> out;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &n)) return out;
  for (unsigned int i = 0; i < n && !out; ++i) {
    XWindowAttributes attributes;
    if (pid_of(display, children[i]) == pid && XGetWindowAttributes(display, children[i], &attributes) &&
        attributes.map_state == IsViewable) {
      out = children[i];
    }
  }
  if (children) XFree(children);
  return out;
}

TEST(Start, PrintsNoCriticalsOrWarnings) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr) << "no X display";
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
  ASSERT_GE(session, 0);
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
  XCloseDisplay(display);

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
  ASSERT_EQ(reaped, session);

  const std::string printed = dustpail::testing::read_file(errors);
  for (const char* word : {"CRITICAL", "WARNING"}) {
    EXPECT_EQ(printed.find(word), std::string::npos) << "the start printed:\n" << printed;
  }
}

}  // namespace
}  // namespace dustpail::host
