// The expander beside Debian's Chromium on a real X display: a page with a text input and a
// password input in an app window. Chromium reports nothing on the accessibility bus unless it is
// started with ACCESSIBILITY_ENABLED=1 in its environment and --force-renderer-accessibility; the
// test starts it both ways. The page writes which input has the focus and both inputs' values into
// its title, which the test reads from the window. Keys are sent as the "Xvfb keyboard" device,
// the inputs focused by a click. Runs under xvfb-run and dbus-run-session.
// gtest and our headers first: Xlib defines macros (None, Bool, Status) that clash with them.
#include <gtest/gtest.h>

#include "app/expand/expander.h"
#include "app/host/x11/focus_report.h"
#include "app/host/x11/x11.h"
#include "tests/app/expand_fakes.h"
#include "tests/support/support.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/host/x11/xlib.h"
#include "tests/x11/child_app.h"
#include "tests/x11/openbox.h"
#include "tests/x11/x11_support.h"

namespace dustpail::x11 {
namespace {

using namespace std::chrono_literals;
using namespace support;

// The page: the text input fills the top half of the window, the password input the bottom half,
// so that a click into either half lands in it whatever the window's size. Its title is
// "<token>|<focused input>|<text>|<password>".
std::string page(const std::string& token) {
  return "data:text/html,<title>" + token +
         "</title><body style='margin:0'>"
         "<input id='t' style='position:fixed;left:0;top:0;width:100%25;height:50%25'>"
         "<input id='p' type='password' style='position:fixed;left:0;top:50%25;width:100%25;height:50%25'>"
         "<script>"
         "const show=()=>{const a=document.activeElement;document.title='" +
         token +
         "|'+(a&&a.id?a.id:'-')+'|'+t.value+'|'+p.value;};"
         "for(const e of [t,p]){e.addEventListener('input',show);e.addEventListener('focus',show);}"
         "show();"
         "</script>";
}

// Chromium in an app window of its own, its profile in `dir`; reporting on the accessibility bus
// when `reports`.
class Chromium : public testing::ChildApp {
 public:
  Chromium(const std::filesystem::path& program, const std::filesystem::path& dir, const std::string& token,
           bool reports)
      : ChildApp(args(program, dir, token, reports)) {}

 private:
  static std::vector<std::string> args(const std::filesystem::path& program, const std::filesystem::path& dir,
                                       const std::string& token, bool reports) {
    std::vector<std::string> a{"/usr/bin/env"};
    if (reports) a.push_back("ACCESSIBILITY_ENABLED=1");
    a.insert(a.end(), {program.string(), "--no-sandbox", "--no-first-run", "--no-default-browser-check",
                       "--disable-gpu", "--password-store=basic", "--user-data-dir=" + dir.string(),
                       "--window-position=0,0", "--window-size=600,400"});
    if (reports) a.push_back("--force-renderer-accessibility");
    a.push_back("--app=" + page(token));
    return a;
  }
};

// A window's title (_NET_WM_NAME, else WM_NAME).
std::string title_of(Display* d, Window w) {
  std::string out;
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 4096, False,
                         XInternAtom(d, "UTF8_STRING", False), &type, &format, &n, &after, &data) == Success &&
      data != nullptr && format == 8) {
    out.assign(reinterpret_cast<const char*>(data), n);
  }
  if (data != nullptr) XFree(data);
  if (out.empty()) {
    char* name = nullptr;
    if (XFetchName(d, w, &name) != 0 && name != nullptr) out = name;
    if (name != nullptr) XFree(name);
  }
  (void)sync_error(d);
  return out;
}

// The window of process `pid` whose title starts with `token`, a level or two under the root (in
// a window manager's frame); None when there is none yet.
Window window_of(Display* d, Window w, std::int64_t pid, const std::string& token, int depth = 2) {
  Window root = None, parent = None;
  Window* children = nullptr;
  unsigned n = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &n) == 0) return None;
  Window found = None;
  for (unsigned i = 0; i < n && found == None; ++i) {
    if (title_of(d, children[i]).starts_with(token) && window_pid(d, children[i]) == pid) {
      found = children[i];
    } else if (depth > 1) {
      found = window_of(d, children[i], pid, token, depth - 1);
    }
  }
  if (children != nullptr) XFree(children);
  (void)sync_error(d);
  return found;
}

// The page's title, split: the focused input ("t", "p" or "-"), the text, the password.
struct Page {
  std::string focused, text, password;
  bool operator==(const Page&) const = default;
  friend void PrintTo(const Page& p, std::ostream* os) {
    *os << "focused " << p.focused << ", text [" << p.text << "], password [" << p.password << "]";
  }
};

class ChromiumTest : public ::testing::Test, public ::testing::WithParamInterface<std::tuple<Wm, bool>> {
 protected:
  void SetUp() override {
    if (!display_trusted(false)) GTEST_SKIP() << "No X display with XInput2 and XTest";
    program = find_program("chromium");
    if (!program) GTEST_SKIP() << "No chromium";
    ASSERT_TRUE(typist.ok()) << "No \"Xvfb keyboard\" device";
    ASSERT_TRUE(expander_on(world.env(), {snip(";sig", "Best, Ann")}));
    ASSERT_TRUE(start_manager(std::get<0>(GetParam()), wm, world.env().home.value(), typist.display()));
    ASSERT_TRUE(focus->caret) << "AT-SPI2 didn't start";
    token = "chromium-page-" + std::to_string(getpid());
    app.emplace(*program, world.env().home.value() / "chromium", token, reports());
    for (int i = 0; i < 1200 && xid == None; ++i) {
      xid = window_of(typist.display(), DefaultRootWindow(typist.display()), app->pid(), token);
      if (xid == None) std::this_thread::sleep_for(50ms);
    }
    ASSERT_NE(xid, None) << "Chromium's window didn't show";
    typist.activate(xid);
    x = started_expander(world.env(), focus, fakes, hook_state);
    ASSERT_NE(x, nullptr) << "the hook didn't start";
  }
  void TearDown() override {
    x.reset();
    app.reset();
  }
  bool reports() const { return std::get<1>(GetParam()); }

  // The page as its title tells it now.
  std::optional<Page> page_now() {
    const std::string t = title_of(typist.display(), xid);
    if (!t.starts_with(token + "|")) return std::nullopt;
    std::vector<std::string> parts;
    std::size_t at = token.size() + 1;
    for (int i = 0; i < 2; ++i) {
      const auto bar = t.find('|', at);
      if (bar == std::string::npos) return std::nullopt;
      parts.push_back(t.substr(at, bar - at));
      at = bar + 1;
    }
    parts.push_back(t.substr(at));
    return Page{parts[0], parts[1], parts[2]};
  }
  // Waits (generously) until the page is `want`; the last one seen.
  Page page_when(const Page& want) {
    Page last{"?", "?", "?"};
    for (int i = 0; i < 600; ++i) {
      if (auto p = page_now()) last = *p;
      if (last == want) break;
      std::this_thread::sleep_for(50ms);
    }
    return last;
  }
  // Clicks into the upper (text) or lower (password) half of the page, until it has the focus.
  // The page's script shows in the title that its inputs are there; the window is measured again
  // before each click, as a window manager may place it, or Chromium size it, after it showed.
  bool click_into(bool password) {
    for (int i = 0; i < 1200 && !page_now(); ++i) std::this_thread::sleep_for(50ms);
    const std::string want = password ? "p" : "t";
    for (int attempt = 0; attempt < 5; ++attempt) {
      const auto at = place();
      if (!at) return false;
      typist.click(at->x + at->width / 2, at->y + (password ? at->height * 3 / 4 : at->height / 4));
      for (int i = 0; i < 200; ++i) {
        if (auto p = page_now(); p && p->focused == want) return true;
        std::this_thread::sleep_for(50ms);
      }
    }
    return false;
  }
  // Where the window stands on the screen now.
  struct Place {
    int x = 0, y = 0, width = 0, height = 0;
  };
  std::optional<Place> place() {
    XWindowAttributes a{};
    Window child = None;
    Place at;
    if (XGetWindowAttributes(typist.display(), xid, &a) == 0 ||
        XTranslateCoordinates(typist.display(), xid, DefaultRootWindow(typist.display()), 0, 0, &at.x, &at.y,
                              &child) == 0) {
      return std::nullopt;
    }
    at.width = a.width;
    at.height = a.height;
    return at;
  }
  // The window's title and place, for a failure's message.
  std::string seen() {
    const auto at = place().value_or(Place{});
    return "title \"" + title_of(typist.display(), xid) + "\", at " + std::to_string(at.x) + "," +
           std::to_string(at.y) + " size " + std::to_string(at.width) + "x" + std::to_string(at.height);
  }
  // Types `keys` and waits until the hook has looked at all of them and done what they asked.
  bool typed(const std::string& keys) {
    const auto before = hook_state->keys.load();
    typist.type(keys);
    return hook_done(*hook_state, before, keys.size());
  }

  dustpail::testing::World world;
  expand::testing::Fakes fakes;
  Typist typist;
  std::optional<Openbox> wm;
  std::optional<std::filesystem::path> program;
  std::shared_ptr<Focus> focus = watched_focus();
  std::string token;
  std::optional<Chromium> app;
  Window xid = None;
  std::shared_ptr<HookState> hook_state = std::make_shared<HookState>();
  std::unique_ptr<expand::Expander> x;
};

// A trigger typed into Chromium's password input stays as typed, whether Chromium reports its
// fields or not. Its text input expands once Chromium reports; while it reports nothing, none of
// its fields is known to be safe, and nothing there is read.
TEST_P(ChromiumTest, ItsPasswordInputIsNeverReadAndItsTextInputOnlyOnceItReports) {
  ASSERT_TRUE(click_into(true)) << "the password input didn't get the focus: " << seen();
  ASSERT_TRUE(typed("x ;sig"));
  // Chromium reads its keys in order: once the text input has the next ones, the password input
  // has these.
  ASSERT_TRUE(click_into(false)) << "the text input didn't get the focus: " << seen();
  if (reports()) {
    // Its report of the text input comes on its own time.
    for (int i = 0; i < 500 && focus->password(top_level(typist.display(), xid), app->pid()); ++i) {
      std::this_thread::sleep_for(20ms);
    }
  }
  ASSERT_TRUE(typed("x ;sig"));
  const std::string text = reports() ? "x Best, Ann" : "x ;sig";
  EXPECT_EQ(page_when(Page{"t", text, "x ;sig"}), (Page{"t", text, "x ;sig"}));
  EXPECT_EQ(uses_when(world.env(), ";sig", reports() ? 1 : 0, 10s), reports() ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Reports, ChromiumTest,
                         ::testing::Combine(::testing::Values(Wm::none, Wm::openbox), ::testing::Values(false, true)),
                         [](const ::testing::TestParamInfo<std::tuple<Wm, bool>>& p) {
                           return wm_name(::testing::TestParamInfo<Wm>(std::get<0>(p.param), p.index)) + "_" +
                                  (std::get<1>(p.param) ? "Reporting" : "Silent");
                         });

// Which memory maps are a Chromium-family app's: ICU's data file and resource packs together.
TEST(ChromiumFamily, ToldByTheFilesItMaps) {
  struct Case {
    const char* maps;
    bool family;
  };
  const Case cases[] = {
      {"7f00-7f10 r--p 00000000 08:01 12 /usr/lib/chromium/icudtl.dat\n"
       "7f20-7f30 r--p 00000000 08:01 13 /usr/lib/chromium/resources.pak\n",
       true},
      {"7f00-7f10 r--p 00000000 08:01 12 /opt/Code/icudtl.dat (deleted)\n"
       "7f20-7f30 r--p 00000000 08:01 13 /opt/Code/locales/en-US.pak (deleted)\n",
       true},
      {"7f00-7f10 r--p 00000000 08:01 12 /usr/lib/chromium/icudtl.dat\n", false},
      {"7f20-7f30 r--p 00000000 08:01 13 /usr/share/game/data.pak\n", false},
      {"7f00-7f10 r-xp 00000000 08:01 12 /usr/lib/x86_64-linux-gnu/libicudata.so.72.1\n", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(chromium_family_maps(c.maps), c.family) << c.maps;
  EXPECT_FALSE(chromium_family_check()(getpid())) << "this test maps no such files";
}

}  // namespace
}  // namespace dustpail::x11
