// The apps with a window open that the skip field offers, on a real display beside openbox with a
// tray dock (trayer) and an xterm: a person types into the xterm, never into a dock, a panel, the
// desktop or the window manager's own windows, so only the xterm is offered.
// gtest and our headers first: Xlib defines macros (None, Bool, Status) that clash with them.
#include <gtest/gtest.h>

#include "app/host/x11/x11.h"
#include "tests/support/support.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/host/x11/xlib.h"
#include "tests/x11/child_app.h"
#include "tests/x11/openbox.h"

namespace dustpail::x11 {
namespace {

using namespace std::chrono_literals;
using dustpail::testing::ChildApp;

// The windows the window manager lists as its clients, with the process each names.
std::vector<std::int64_t> client_pids(Display* d) {
  std::vector<std::int64_t> out;
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST", False), 0, 4096, False, XA_WINDOW,
                         &type, &format, &n, &after, &data) == Success &&
      data != nullptr && format == 32) {
    const auto* ids = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long i = 0; i < n; ++i) out.push_back(window_pid(d, static_cast<Window>(ids[i])));
  }
  if (data != nullptr) XFree(data);
  (void)sync_error(d);
  return out;
}

std::string listed(const std::vector<app::RunningApp>& apps) {
  std::string out;
  for (const auto& a : apps) out += a.name + "/" + a.exe + " ";
  return out;
}

TEST(RunningApps, DocksAndTheWindowManagerAreNotOffered) {
  Display* d = open_display();
  if (d == nullptr) GTEST_SKIP() << "No X display";
  const auto trayer = find_program("trayer");
  const auto xterm = find_program("xterm");
  if (!trayer || !xterm || !find_program("openbox")) {
    close_display(d);
    GTEST_SKIP() << "trayer, xterm and openbox are needed";
  }
  dustpail::testing::TempDir home;
  {
    Openbox wm(home.path(), d);
    ASSERT_TRUE(wm.ready()) << wm.said();
    const std::string term_class = "DpSkipOffer" + std::to_string(getpid());
    ChildApp dock({trayer->string(), "--edge", "top", "--SetDockType", "true", "--expand", "true"});
    ChildApp term({xterm->string(), "-class", term_class, "-T", term_class});
    // Both are the window manager's clients: the dock is there to be left out.
    const auto both = [&] {
      const auto pids = client_pids(d);
      return std::ranges::count(pids, dock.pid()) > 0 && std::ranges::count(pids, term.pid()) > 0;
    };
    for (int i = 0; i < 1500 && !both(); ++i) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(both()) << "the dock or the xterm never became a client";

    const auto apps = running_apps(getpid());
    EXPECT_TRUE(std::ranges::any_of(apps, [&](const app::RunningApp& a) { return a.name == term_class; }))
        << listed(apps);
    EXPECT_FALSE(std::ranges::any_of(apps, [](const app::RunningApp& a) { return a.exe == "trayer"; }))
        << "a dock is nothing to type into: " << listed(apps);
    EXPECT_FALSE(std::ranges::any_of(apps, [](const app::RunningApp& a) { return a.exe == "openbox"; }))
        << "the window manager's own windows are no app: " << listed(apps);
  }
  close_display(d);
}

}  // namespace
}  // namespace dustpail::x11
