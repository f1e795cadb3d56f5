// The expander beside a WebKitGTK window on a real X display: a page with a text input and a
// password input, in a child program (tests/x11/web_window.cpp) whose web process runs in
// WebKit's sandbox or outside it. Its fields are reported on the accessibility bus by another
// process than the window's own. Keys are sent as the "Xvfb keyboard" device (the hardware to
// the hook), the inputs focused by a click. Runs under xvfb-run and dbus-run-session.
// gtest and our headers first: Xlib defines macros (None, Bool, Status) that clash with them.
#include <gtest/gtest.h>

#include "app/expand/expander.h"
#include "app/host/main_thread.h"
#include "app/host/x11/focus_report.h"
#include "app/host/x11/x11.h"
#include "core/agents/snippets.h"
#include "core/base/settings.h"
#include "tests/app/expand_fakes.h"
#include "tests/support/support.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>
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

// A snippet long enough to be still going in when the person clicks elsewhere: 136 characters.
constexpr std::string_view kLong =
    "Ada Lovelace wrote the first program for the Analytical Engine in 1843, for a machine that "
    "Charles Babbage had drawn up but never built.";
static_assert(kLong.size() == 136);

// A letter none of whose letters is on a key of the US layout: they go in on spare key codes, lent
// to them by changing the keymap.
constexpr std::string_view kLetter =
    "Здравствуйте, Иван Юрьевич! Щедрый Фёдор из Ялты жаждет съесть эту большую шоколадную конфету. Цены в "
    "Хабаровске, Чите, Нальчике, Омске и Екатеринбурге: Эх, Жора, Шура, Гоша, Бэлла, Олег!";

// The web window, talked to over its standard input and output, ended with this handle.
class WebWindow : public testing::ChildApp {
 public:
  // `wm_class`: the window's class, when not the program's own.
  explicit WebWindow(bool sandbox, const std::string& wm_class = "") : ChildApp(args(sandbox, wm_class)) {}

  Window xid() {
    const auto id = ask("xid");
    return id ? static_cast<Window>(std::strtoul(id->c_str(), nullptr, 10)) : None;
  }
  // Waits (generously) until an answer to `cmd` is `want`; the last answer.
  std::string ask_until(const std::string& cmd, const std::string& want) {
    std::string last;
    for (int i = 0; i < 600; ++i) {
      const auto a = ask(cmd);
      if (!a) return "(no answer)";
      last = *a;
      if (last == want) break;
      std::this_thread::sleep_for(50ms);
    }
    return last;
  }
  // The input's value once it equals `want`, else the last value seen after a generous wait.
  std::string text_when(const std::string& id, const std::string& want) {
    const std::string t = ask_until("text " + id, "[" + want + "]");
    return t.size() >= 2 && t.front() == '[' ? t.substr(1, t.size() - 2) : t;
  }

 private:
  static std::vector<std::string> args(bool sandbox, const std::string& wm_class) {
    std::vector<std::string> args{DUSTPAIL_WEB_WINDOW, sandbox ? "--sandbox" : "--no-sandbox"};
    if (!wm_class.empty()) args.insert(args.end(), {"--class", wm_class});
    return args;
  }
};

// A place on the screen: an input's, from the page's answer and the window's place.
struct Area {
  int x = 0, y = 0, width = 0, height = 0;
};

// The web window and the expander beside it, on this desktop's real ports.
class WebWindowTest : public ::testing::Test {
 protected:
  // Starts the window (its web process sandboxed or not, its class `wm_class` when not its
  // own) beside `manager`, focuses it and starts the expander with `skip` as the apps to skip.
  void start(bool sandbox, const std::string& wm_class = "", std::vector<std::string> skip = {},
             Wm manager = Wm::none) {
    if (!display_trusted(false)) GTEST_SKIP() << "No X display with XInput2 and XTest";
    ASSERT_TRUE(typist.ok()) << "No \"Xvfb keyboard\" device";
    ASSERT_TRUE(expander_on(world.env(), {snip(";sig", "Best, Ann"), snip(";scope", "Scope it"),
                                          snip(";scan", "Scan it"), snip(";lng", std::string(kLong)),
                                          snip(";ru", std::string(kLetter))},
                                         std::move(skip)));
    ASSERT_TRUE(start_manager(manager, wm, world.env().home.value(), typist.display()));

    ASSERT_TRUE(focus->caret) << "AT-SPI2 didn't start";
    web.emplace(sandbox, wm_class);
    ASSERT_EQ(web->line(), std::optional<std::string>("ready"));
    xid = web->xid();
    ASSERT_NE(xid, None);
    give_focus(typist.display(), xid);
    ASSERT_EQ(web->ask_until("active", "yes"), "yes");

    x = started_expander(world.env(), focus, fakes, hook_state);
    ASSERT_NE(x, nullptr) << "the hook didn't start";
  }
  void TearDown() override { x.reset(); }

  // The input's place on the screen.
  std::optional<Area> area_of(const std::string& id) {
    const auto answer = web->ask("rect " + id);
    if (!answer) return std::nullopt;
    std::istringstream in(*answer);
    Area a;
    if (!(in >> a.x >> a.y >> a.width >> a.height)) return std::nullopt;
    Window child = None;
    int sx = 0, sy = 0;
    if (XTranslateCoordinates(typist.display(), xid, DefaultRootWindow(typist.display()), a.x, a.y, &sx, &sy,
                              &child) == 0) {
      return std::nullopt;
    }
    a.x = sx;
    a.y = sy;
    return a;
  }
  // Clicks into the input's middle and waits (generously) until the page has focused it and the
  // window's record says what the field is (a report lost on a cold bus: clicked again).
  bool click_into(const std::string& id, bool password) {
    const auto a = area_of(id);
    if (!a) return false;
    for (int attempt = 0; attempt < 3; ++attempt) {
      typist.click(a->x + a->width / 2, a->y + a->height / 2);
      if (web->ask_until("focused", id) != id) continue;
      for (int i = 0; i < 500 && password_now() != password; ++i) std::this_thread::sleep_for(20ms);
      if (password_now() == password) return true;
    }
    return false;
  }
  // Types `trigger` into the focused text input, and clicks the password input once the text
  // input's value begins with `begins` (each key of a snippet waits for the page to take the one
  // before: a page under load takes seconds for the trigger's erasing); then types "z", which
  // belongs in the password input. The text input's value then: the page takes its keys in order,
  // so once the person's "z" is in, every key sent before it is. Nothing when a step failed.
  std::optional<std::string> click_password_mid_snippet(const std::string& trigger, const std::string& begins) {
    const auto password = area_of("password");
    if (!password) {
      ADD_FAILURE() << "the password input has no place";
      return std::nullopt;
    }
    const auto before = hook_state->keys.load();
    typist.type(trigger);
    std::string begun;
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!(begun = web->ask("text text").value_or("")).starts_with("[" + begins) &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(10ms);
    }
    if (!begun.starts_with("[" + begins)) {
      ADD_FAILURE() << "the snippet never began: " << begun;
      return std::nullopt;
    }
    typist.click(password->x + password->width / 2, password->y + password->height / 2);
    if (web->ask_until("focused", "password") != "password") {
      ADD_FAILURE() << "the click didn't reach the page";
      return std::nullopt;
    }
    if (!hook_done(*hook_state, before, static_cast<std::uint64_t>(trigger.size()))) {
      ADD_FAILURE() << "the hook didn't look at every key of " << trigger;
      return std::nullopt;
    }
    typist.type("z");
    EXPECT_EQ(web->text_when("password", "z"), "z");
    const std::string shown = web->ask("text text").value_or("");
    return shown.size() >= 2 ? shown.substr(1, shown.size() - 2) : shown;
  }
  // The hook asks it of the window at the top, a window manager's frame when one runs.
  bool password_now() { return focus->password(top_level(typist.display(), xid), web->pid()); }
  std::uint32_t uses_when(const std::string& trigger, std::uint32_t n) {
    return support::uses_when(world.env(), trigger, n, 10s);
  }

  dustpail::testing::World world;
  expand::testing::Fakes fakes;
  Typist typist;
  std::optional<Openbox> wm;
  std::shared_ptr<Focus> focus = watched_focus();
  std::optional<WebWindow> web;
  Window xid = None;
  std::shared_ptr<HookState> hook_state = std::make_shared<HookState>();
  std::unique_ptr<expand::Expander> x;
};

// Sandbox on (WebKit's bubblewrap sandbox, the bus through xdg-dbus-proxy) and off, beside no
// window manager and beside openbox.
class WebFields : public WebWindowTest, public ::testing::WithParamInterface<std::tuple<Wm, bool>> {
 protected:
  void SetUp() override { start(std::get<1>(GetParam()), "", {}, std::get<0>(GetParam())); }
};

// A trigger typed into the page's password input stays as typed, its keys open no list and
// count no use; the same trigger in the text input expands.
TEST_P(WebFields, NothingIsReadOrExpandedInThePasswordInput) {
  EXPECT_TRUE(click_into("password", true)) << "the password input wasn't known as one";
  fakes.surface->clear();
  typist.type("x ;sc ;sig");
  EXPECT_EQ(web->text_when("password", "x ;sc ;sig"), "x ;sc ;sig");
  // The hook reads keys in order: once the text input's trigger has expanded, it has passed the
  // password keys too.
  ASSERT_TRUE(click_into("text", false)) << "the text input wasn't reported";
  typist.type("x ;sig");
  EXPECT_EQ(web->text_when("text", "x Best, Ann"), "x Best, Ann");
  EXPECT_EQ(web->text_when("password", "x ;sc ;sig"), "x ;sc ;sig");
  EXPECT_EQ(uses_when(";sig", 1), 1u);
  // ";s" lists three snippets and ";si" one; only ";sc" would list two.
  for (const auto& view : fakes.surface->views()) EXPECT_NE(view.items.size(), 2u) << to_json(view).dump();
}

// A click into the page's password input while a long snippet goes into its text input stops the
// typing there: nothing of the snippet goes on into the password input. (The page takes a click
// before keys its window still queues for it.) So too on a page whose script keeps it busy at a
// key of the trigger: the typing begins while the page still has the person's keys to take.
TEST_P(WebFields, AClickIntoThePasswordInputStopsASnippet) {
  for (const std::string slow : {"", "l", "n"}) {
    SCOPED_TRACE(slow.empty() ? "a page that takes each key at once" : "a page busy at \"" + slow + "\"");
    ASSERT_EQ(web->ask("clear"), std::optional<std::string>("[]"));
    ASSERT_TRUE(click_into("text", false)) << "the text input wasn't reported";
    if (!slow.empty()) {
      ASSERT_EQ(web->ask("slow " + slow), std::optional<std::string>(slow));
    }
    const auto text = click_password_mid_snippet(";lng", "Ada");
    ASSERT_TRUE(text.has_value());
    // The text input took its keys before the person's: nothing more is coming to it.
    EXPECT_TRUE(kLong.starts_with(*text)) << *text;
    EXPECT_LT(text->size(), kLong.size()) << "the click came once the whole snippet was in";
  }
  EXPECT_EQ(uses_when(";lng", 0), 0u);
}

// A click into the password input while letters the layout lacks go into the text input (on key
// codes lent to them, the keymap changed for them as they go) reaches the page, and the person's
// next key goes where they clicked.
TEST_P(WebFields, AClickWhileLettersTheLayoutLacksGoInReachesThePage) {
  ASSERT_TRUE(click_into("text", false)) << "the text input wasn't reported";
  const auto text = click_password_mid_snippet(";ru", "Здр");
  ASSERT_TRUE(text.has_value());
  EXPECT_TRUE(kLetter.starts_with(*text)) << *text;
}

// The list's place is the caret in the page's input, not by the pointer.
TEST_P(WebFields, TheListGoesToTheCaretInTheInput) {
  ASSERT_TRUE(click_into("text", false)) << "the text input wasn't reported";
  typist.type("hello");
  ASSERT_EQ(web->text_when("text", "hello"), "hello");
  const auto input = area_of("text");
  ASSERT_TRUE(input.has_value());
  std::optional<expand::Rect> caret;
  for (int i = 0; i < 100 && !(caret = focus->caret()); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(caret.has_value()) << "no caret: the list would go by the pointer";
  EXPECT_GE(caret->x, input->x);
  EXPECT_LE(caret->x, input->x + input->width);
  EXPECT_GE(caret->y, input->y);
  EXPECT_LE(caret->y + caret->height, input->y + input->height);
  // Past the text typed: the caret, not the input's start.
  EXPECT_GT(caret->x, input->x + 10);
}

// (Xlib's Bool macro hides ::testing::Bool.)
INSTANTIATE_TEST_SUITE_P(Sandbox, WebFields,
                         ::testing::Combine(::testing::Values(Wm::none, Wm::openbox), ::testing::Values(false, true)),
                         [](const ::testing::TestParamInfo<std::tuple<Wm, bool>>& p) {
                           return wm_name(::testing::TestParamInfo<Wm>(std::get<0>(p.param), p.index)) + "_" +
                                  (std::get<1>(p.param) ? "On" : "Off");
                         });

// An app is skipped by the name its window goes by: this window's class is "Wordpad", its
// program web_window. It is offered by that name among the apps with a window open, and with
// "wordpad" among the apps to skip a trigger typed in it stays as typed.
TEST_F(WebWindowTest, ASkipEntryMatchesTheWindowsClass) {
  start(false, "Wordpad", {"wordpad"});
  if (IsSkipped() || HasFatalFailure()) return;
  const auto apps = running_apps(getpid());
  std::string listed;
  for (const auto& a : apps) listed += a.name + "/" + a.exe + " ";
  EXPECT_TRUE(std::ranges::any_of(apps, [](const app::RunningApp& a) { return a.name == "Wordpad" && a.exe == "web_window"; }))
      << listed;
  EXPECT_FALSE(std::ranges::any_of(apps, [](const app::RunningApp& a) { return a.exe == "test_x11_web"; }))
      << "this process has no window, and is never listed: " << listed;

  ASSERT_TRUE(click_into("text", false)) << "the text input wasn't reported";
  const auto before = hook_state->keys.load();
  typist.type("x ;sig");
  // The hook has looked at every key, and typed whatever they asked for.
  ASSERT_TRUE(hook_done(*hook_state, before, 6));
  EXPECT_EQ(web->text_when("text", "x ;sig"), "x ;sig");
  EXPECT_EQ(uses_when(";sig", 0), 0u);
}

// What an embedder's report (a WebKit view of the window's own app) and its content's (the page,
// from another process) leave in the window's record.
TEST(WebFocus, AnEmbedderCountsAsAPasswordFieldUntilItsContentTells) {
  using From = Focus::From;
  struct Step {
    bool password;
    From from;
    bool then;  // the window's field may be a password field
    const char* what;
  };
  const Step steps[] = {
      {false, From::own, false, "a plain field of the app itself"},
      {false, From::embedder, true, "the view embedding a page: the page hasn't told"},
      {false, From::content, false, "the page's text input"},
      {false, From::embedder, false, "the view again, after its page told"},
      {true, From::content, true, "the page's password input"},
      {false, From::embedder, true, "the view again: its page's password input holds"},
      {false, From::own, false, "back to the app's own field"},
      {true, From::embedder, true, "the view, its page silent"},
  };
  Focus f;
  for (const auto& s : steps) {
    f.reported(10, 1, s.password, s.from);
    EXPECT_EQ(f.password(10, 1), s.then) << s.what;
  }
  // The content's report is the window's record, under the window's app: none for another.
  f.reported(20, 2, false, From::content);
  EXPECT_FALSE(f.password(20, 2));
  EXPECT_FALSE(f.password(20, 3));
}

// What counts as the focus moving in a window, which stops a snippet's typing there: another
// object reported, not the same field reported again (as when a grab of the keyboard ends), nor
// the view that embeds a page saying it has the focus while the page's field still has it.
TEST(WebFocus, TheFocusMovesWhenAnotherObjectIsReported) {
  using From = Focus::From;
  struct Step {
    std::uintptr_t object;
    From from;
    bool moved;
    const char* what;
  };
  const Step steps[] = {
      {1, From::own, true, "the window's first field"},
      {1, From::own, false, "the same field again"},
      {2, From::own, true, "another field of the app"},
      {3, From::content, true, "a page's input"},
      {4, From::embedder, false, "the view that embeds the page"},
      {3, From::content, false, "the page's input again"},
      {5, From::content, true, "the page's other input"},
      {0, From::own, true, "an object not told apart"},
  };
  Focus f;
  for (const auto& s : steps) {
    const auto mark = f.reports();
    f.reported(10, 1, false, s.from, s.object);
    EXPECT_EQ(f.reported_since(10, mark), s.moved) << s.what;
    EXPECT_FALSE(f.reported_since(20, mark)) << s.what << ": another window";
  }
}

// How a focus report is tied to a window when the reporting apps answer slowly or not at all: all
// the calls of one report together take no longer than its budget, and a report not told in time
// leaves the focused window's field counted as a password field.
TEST(WebFocus, AReportsCallsAreBoundedAllTogetherAndFailClosed) {
  using From = Focus::From;
  using report::Millis;
  // A reported object and the objects above it, the apps' pids, each call taking `cost` of a clock
  // that moves only with the calls: one that would take longer than its limit fails at the limit.
  struct Slow : report::Tree {
    std::vector<std::int64_t> pids;  // the reported object's first, then its parents'
    std::int64_t child = 0;
    bool is_password = false;
    Millis cost{0};
    std::chrono::steady_clock::time_point now{};
    std::size_t at = 0;
    int calls = 0;

    bool spend(Millis limit) {
      ++calls;
      now += std::min(cost, limit);
      return cost <= limit;
    }
    std::optional<std::int64_t> pid(Millis limit) override {
      if (!spend(limit)) return std::nullopt;
      return pids[at];
    }
    std::optional<bool> password(Millis limit) override {
      if (!spend(limit)) return std::nullopt;
      return is_password;
    }
    std::optional<std::int64_t> first_child_pid(Millis limit) override {
      if (!spend(limit)) return std::nullopt;
      return child;
    }
    bool up(Millis limit) override {
      if (!spend(limit) || at + 1 >= pids.size()) return false;
      ++at;
      return true;
    }
  };
  constexpr std::uint64_t kWindow = 77;
  constexpr std::int64_t kApp = 10;
  // Forty levels of a web process's objects over the app's own: deeper than the walk goes.
  std::vector<std::int64_t> deep(40, 20);
  deep.push_back(kApp);
  // Ten levels: a page's field under its view.
  std::vector<std::int64_t> page(10, 20);
  page.push_back(kApp);
  struct Case {
    const char* what;
    std::vector<std::int64_t> pids;
    std::int64_t child;
    bool password;
    Millis cost;
    std::optional<report::Judged> want;
  };
  const std::vector<Case> cases = {
      {"a page's text input, answered at once", page, 0, false, Millis{0},
       report::Judged{kWindow, kApp, false, From::content}},
      {"a page's password input, answered at once", page, 0, true, Millis{0},
       report::Judged{kWindow, kApp, true, From::content}},
      {"a page whose process answers each call in 100 ms: not told in time", page, 0, false, Millis{100},
       report::Judged{kWindow, kApp, true, From::content}},
      {"another app's field, answered at once: not this window's", deep, 0, false, Millis{0},
       report::Judged{0, 20, false, From::own}},
      {"another app's field, each call 10 ms: its walk runs out", deep, 0, false, Millis{10},
       report::Judged{kWindow, kApp, true, From::content}},
      {"an app that hangs: the first call takes the whole budget", page, 0, false, Millis{800},
       report::Judged{kWindow, kApp, true, From::content}},
      {"the window's own app, a plain field", {kApp}, 0, false, Millis{0},
       report::Judged{kWindow, kApp, false, From::own}},
      {"the window's own app, a view embedding a page", {kApp}, 20, false, Millis{0},
       report::Judged{kWindow, kApp, false, From::embedder}},
      {"the window's own app, too slow to tell what it embeds", {kApp}, 0, false, Millis{150},
       report::Judged{kWindow, kApp, true, From::embedder}},
  };
  for (const auto& c : cases) {
    Slow tree;
    tree.pids = c.pids;
    tree.child = c.child;
    tree.is_password = c.password;
    tree.cost = c.cost;
    const auto start = tree.now;
    const auto got = report::judge(tree, report::Now{kWindow, kApp}, [&] { return tree.now; }, Millis{400});
    EXPECT_LE(tree.now - start, Millis{400}) << c.what << ": " << tree.calls << " calls";
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.what;
    if (!got) continue;
    EXPECT_EQ(got->window, c.want->window) << c.what;
    EXPECT_EQ(got->pid, c.want->pid) << c.what;
    EXPECT_EQ(got->from, c.want->from) << c.what;
    // An embedder counts as a password field whatever it says: its record makes it so.
    if (c.want->from != From::embedder) {
      EXPECT_EQ(got->password, c.want->password) << c.what;
    }
  }
}

}  // namespace
}  // namespace dustpail::x11
