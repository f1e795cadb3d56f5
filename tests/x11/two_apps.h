// What the X11 tests of the expander beside other apps share: two entry windows in apps of their
// own (A and B), beside no window manager or openbox, the expander on over this desktop's real
// ports with a library of the test's own, and its hook counting the keys it looked at.
#pragma once

// gtest and our headers first: Xlib defines macros (None, Bool, Status) that clash with them.
#include <gtest/gtest.h>

#include "app/expand/expander.h"
#include "app/host/x11/x11.h"
#include "core/agents/snippets.h"
#include "tests/app/expand_fakes.h"
#include "tests/support/support.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/x11/entry_client.h"
#include "tests/x11/openbox.h"
#include "tests/x11/x11_support.h"

namespace dustpail::x11::support {

// The windows of process `pid` on the X server (two levels down from the root, where a window
// manager's frames hold them): their ids, whether they are shown, and their parents.
inline std::string windows_of(Display* d, pid_t pid) {
  const Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
  std::string found;
  const auto look = [&](Window parent, auto&& self, int depth) -> void {
    Window root_return = None, parent_return = None, *children = nullptr;
    unsigned n = 0;
    if (XQueryTree(d, parent, &root_return, &parent_return, &children, &n) == 0) return;
    for (unsigned i = 0; i < n; ++i) {
      const auto owner = card_property(d, children[i], pid_atom, XA_CARDINAL);
      if (owner && *owner == static_cast<unsigned long>(pid)) {
        XWindowAttributes a{};
        XGetWindowAttributes(d, children[i], &a);
        found += std::to_string(children[i]) + (a.map_state == IsViewable ? " shown" : " not shown") + " in " +
                 std::to_string(parent) + "; ";
      }
      if (depth < 2) self(children[i], self, depth + 1);
    }
    if (children != nullptr) XFree(children);
  };
  look(DefaultRootWindow(d), look, 1);
  (void)sync_error(d);
  return found.empty() ? "none" : found;
}

class TwoApps : public ::testing::Test {
 protected:
  // The window manager beside which the apps run.
  virtual Wm manager() const = 0;
  // What stands between the expander and the real keyboard: nothing.
  virtual KeyboardWrap keyboard() const { return {}; }

  // Saves `library` with the expander on, starts the window manager and the apps, and waits
  // until both say they are ready. Skips on a display without XInput2 and XTest.
  void start_apps(std::vector<snippets::Snippet> library) {
    if (!display_trusted(false)) GTEST_SKIP() << "No X display with XInput2 and XTest";
    ASSERT_TRUE(ready_to_type(typist));
    ASSERT_TRUE(expander_on(world.env(), std::move(library)));
    ASSERT_TRUE(start_manager(manager(), wm, world.env().home.value(), typist.display()));
    ASSERT_TRUE(focus->caret) << "AT-SPI2 didn't start";
    a.emplace();
    ASSERT_EQ(a->line(), std::optional<std::string>("ready")) << not_started(*a);
    b.emplace();
    ASSERT_EQ(b->line(), std::optional<std::string>("ready")) << not_started(*b);
  }

  // Gives `window` of `app` the focus and types "keep me" into `entry`, before the expander is on.
  void keep_me(testing::EntryWindow& app, const std::string& window, const std::string& entry) {
    typist.activate(app.xid(window));
    ASSERT_TRUE(app.active_when(window));
    typist.type("keep me", kFast);
    ASSERT_EQ(app.text_when(entry, "keep me"), "keep me");
  }

  // Starts the expander, then gives A's main window the focus.
  void start_expander() {
    x = started_expander(world.env(), focus, fakes, hook_state, keyboard());
    ASSERT_NE(x, nullptr) << "the hook didn't start";
    to_a();
  }

  // No key is left down to swallow a press in the next test, once the expander has ended (the
  // test may end while it still holds the keyboards, after the text is in).
  void TearDown() override {
    x.reset();
    if (typist.ok()) leave_no_key_down(typist.display());
  }

  // A's main window gets the focus, and its plain entry is known not to be a password field.
  void to_a() {
    typist.activate(a->xid("main"));
    ASSERT_TRUE(a->active_when("main"));
    a_reported_plain();
  }
  void a_reported_plain() {
    bool plain = false;
    for (int i = 0; i < 1500 && !(plain = !focus->password(focused_window(typist.display()), a->pid())); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(plain) << "AT-SPI2 didn't report A's plain entry";
  }

  // Types "x ;sig" into the focused window as a loaded machine makes the expander late to hold
  // the keys: from the press of the trigger's last key the server serves the typist alone, so
  // what `meanwhile` types next reaches the app before the hook has seen the trigger. The key is
  // held and the pause after it is a fast typist's: while the server serves only the typist, no
  // other program's state can be read to wait on.
  void type_trigger_before_the_hold(const std::function<void()>& meanwhile) {
    typist.type("x ;si", kFast);
    typist.press_and_hold_server(XK_g);
    std::this_thread::sleep_for(kFast.held);
    typist.press(XK_g, false);
    std::this_thread::sleep_for(kFast.gap);
    meanwhile();
    typist.free_server();
  }

  // Waits until the hook has looked at `n` more keys than `before`, and typed what they asked for.
  bool hook_done(std::uint64_t before, std::uint64_t n) {
    return support::hook_done(*hook_state, before, n, std::chrono::seconds(60));
  }

  // What is known of an entry window that didn't start: its windows on the X server, where its
  // threads stand, and what the window manager said.
  std::string not_started(const testing::EntryWindow& w) {
    std::string s = "the entry window didn't start. Its windows: " + windows_of(typist.display(), w.pid()) +
                    "\nWhere it stands:\n" + w.where_it_stands();
    if (wm) s += "\nopenbox said:\n" + wm->said();
    return s;
  }

  dustpail::testing::World world;
  expand::testing::Fakes fakes;
  Typist typist;
  std::optional<Openbox> wm;
  // The accessibility bus and its registry are up before the apps start, as in a desktop
  // session.
  std::shared_ptr<Focus> focus = watched_focus();
  std::optional<testing::EntryWindow> a;
  std::optional<testing::EntryWindow> b;
  std::shared_ptr<HookState> hook_state = std::make_shared<HookState>();
  std::unique_ptr<expand::Expander> x;
};

}  // namespace dustpail::x11::support
