// The expander's switch and status over the real expander with faked desktop ports, the set-up
// step's order, and the same commands through plain cmdhost, whose expander is never trusted.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/commands/expansion.h"
#include "app/config.h"
#include "app/expand/seam.h"
#include "app/setup.h"
#include "core/base/settings.h"
#include "core/base/state.h"
#include "tests/app/cmdhost.h"
#include "tests/app/expand_fakes.h"
#include "tests/app/rig.h"

namespace dustpail::app {
namespace {

using json::Json;

// A rig whose expander is the real one over fakes.
struct ExpansionRig {
  testing::Rig rig;
  expand::testing::Fakes fakes;
  // The same expander that rig.state reaches through its Seam, kept here so that a test can ask it
  // directly whether the hook runs.
  std::shared_ptr<expand::Expander> x;

  ExpansionRig() {
    // The ports need the rig's environment, which exists by now because members are built before
    // the constructor's body runs.
    x = std::make_shared<expand::Expander>(fakes.ports(rig.env));
    rig.state.set_expander(std::make_shared<expand::Seam>(x));
  }
  // Writes the settings file directly instead of going through expansion_set, so no question is
  // asked and the hook doesn't move until a later call reads the file. The settings are loaded
  // first, so a save changes these two values and keeps the others.
  void setting(bool on, std::string prefix = ";") {
    auto s = state::load_settings(rig.env);
    s.expand_snippets = on;
    s.snippet_prefix = std::move(prefix);
    // A failed ASSERT in a helper leaves the helper, not the test that called it, so the test
    // would carry on with the old settings.
    ASSERT_TRUE(state::save_settings(rig.env, s));
  }
  // More than a read: expansion_now also brings the hook into line with the saved setting, so
  // calling this can start or stop it. Tests use it for that effect as well as for the text.
  std::string status() { return json::compact(to_json(expansion_now(rig.app))); }
};

// Builds the expected text through the same to_json as the real answer, with a null error pointer
// becoming JSON null. A renamed key would change both sides alike, which is why the first test
// below compares with a literal text instead.
std::string status_text(bool enabled, bool trusted, bool running, const char* error = nullptr) {
  ExpansionStatus s{enabled, trusted, running, error ? std::optional<std::string>(error) : std::nullopt};
  return json::compact(to_json(s));
}

TEST(ExpansionCommands, StatusStartsTheHookWhenOnAndTrustedAndStopsItWhenOff) {
  ExpansionRig r;
  EXPECT_EQ(r.status(), R"({"enabled":false,"trusted":true,"running":false,"error":null})");
  // The fake hook counts its starts in made and its stops in ended, so the tests can tell a hook
  // left running from one that was stopped and started again.
  EXPECT_EQ(r.fakes.hook->made, 0) << "off: nothing starts";

  r.setting(true);
  EXPECT_EQ(r.status(), status_text(true, true, true));
  EXPECT_EQ(r.status(), status_text(true, true, true));
  EXPECT_EQ(r.fakes.hook->made, 1) << "a running hook isn't started again";

  // The settings file was edited behind the program's back: the next status stops the hook.
  r.setting(false);
  EXPECT_EQ(r.status(), status_text(false, true, false));
  EXPECT_EQ(r.fakes.hook->ended, 1);
}

// The command succeeds in each case and the trouble is told inside its payload. Missing trust
// shows as trusted false with a null error, while a hook that was tried and didn't come up leaves
// trusted true and puts a sentence in error.
TEST(ExpansionCommands, UntrustedOrFailedStartsComeBackInErrorNotAsCommandErrors) {
  struct Case {
    const char* name;
    bool trusted;
    expand::testing::FakeHook::Does does;
    std::string want;
  };
  const Case cases[] = {
      {"not trusted", false, expand::testing::FakeHook::Does::report_ready, status_text(true, false, false)},
      {"hook fails", true, expand::testing::FakeHook::Does::fail,
       status_text(true, true, false, "Couldn't start the keyboard hook.")},
      {"hook never reports", true, expand::testing::FakeHook::Does::never_report,
       status_text(true, true, false, "The keyboard hook didn't start.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpansionRig r;
    // Shortens the wait for a hook that stays silent. The rig's constructor has already called
    // ports() with the earlier value, so the expander and its Seam are both built anew after this
    // line.
    r.fakes.hook_report = std::chrono::milliseconds(50);
    r.x = std::make_shared<expand::Expander>(r.fakes.ports(r.rig.env));
    r.rig.state.set_expander(std::make_shared<expand::Seam>(r.x));
    r.fakes.desktop->is_trusted = c.trusted;
    r.fakes.hook->does = c.does;
    // Switched on last, once trust and the hook's behaviour are set, so that the first start is
    // tried inside expansion_status below.
    r.setting(true);
    auto got = expansion_status(r.rig.app);
    ASSERT_TRUE(got);
    EXPECT_EQ(json::compact(*got), c.want);
  }
}

// The rig's confirmer answers no when nothing is queued, so the first call is the cancelled one.
// The queued yes is then used up by the second call, on the same rig, which shows that a cancel
// doesn't stand in the way of a later try.
TEST(ExpansionCommands, TurningOnAsksWithThePrefixBeforeTheWordShortcutsAndACancelWritesNothing) {
  ExpansionRig r;
  // A prefix other than the default, so that \">shortcuts\" in the message can only come from the
  // saved settings.
  r.setting(false, ">");
  // Unanswered: "no".
  auto cancelled = expansion_set(r.rig.app, true);
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(json::compact(*cancelled), status_text(false, true, false));
  EXPECT_FALSE(state::load_settings(r.rig.env).expand_snippets);
  // The suggestion window is made after the yes, so a cancelled switch leaves no window behind.
  EXPECT_FALSE(r.rig.doubles.windows.exists(kSuggest));
  const auto asked = r.rig.doubles.confirmer.asked();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].title, "Expand snippets as you type?");
  EXPECT_EQ(asked[0].button, "Turn on");
  EXPECT_EQ(asked[0].message,
            "DustPail will watch what you type in every app, in memory only, to spot your >shortcuts and type the "
            "snippet in their place.\n\nNothing you type is saved or sent. Password fields that apps report on the "
            "accessibility bus are never read. Password prompts in terminals, and in apps that report nothing there, "
            "aren't recognised: add those apps to the ones to skip. You can turn it off any time in Settings.");

  r.rig.doubles.confirmer.queue(ScriptedConfirmer::Answer::yes);
  auto on = expansion_set(r.rig.app, true);
  ASSERT_TRUE(on);
  EXPECT_EQ(json::compact(*on), status_text(true, true, true));
  EXPECT_TRUE(state::load_settings(r.rig.env).expand_snippets);
  EXPECT_TRUE(r.rig.doubles.windows.exists(kSuggest));
  // The window is created hidden: it has to exist before there is anything to suggest.
  EXPECT_FALSE(r.rig.doubles.windows.visible(kSuggest));
  // Asks the expander itself, so the running flag in the answer is backed by its real state.
  EXPECT_EQ(r.x->running(), true);
}

TEST(ExpansionCommands, TurningOffWhileRunningAsksNothingAndStopsTheHook) {
  ExpansionRig r;
  r.setting(true);
  // This call starts the hook. Without it there would be nothing to stop, and ended would stay 0
  // below.
  ASSERT_EQ(r.status(), status_text(true, true, true));
  auto off = expansion_set(r.rig.app, false);
  ASSERT_TRUE(off);
  EXPECT_EQ(json::compact(*off), status_text(false, true, false));
  EXPECT_TRUE(r.rig.doubles.confirmer.asked().empty());
  EXPECT_FALSE(state::load_settings(r.rig.env).expand_snippets);
  EXPECT_EQ(r.fakes.hook->ended, 1);
}

TEST(ExpansionCommands, UntrustedTurningOnSavesTheSettingAndOpensNothing) {
  ExpansionRig r;
  r.fakes.desktop->is_trusted = false;
  // The yes is needed even without trust: the question still comes first, and an unanswered one
  // would leave the setting off.
  r.rig.doubles.confirmer.queue(ScriptedConfirmer::Answer::yes);
  auto on = expansion_set(r.rig.app, true);
  ASSERT_TRUE(on);
  EXPECT_EQ(json::compact(*on), status_text(true, false, false));
  EXPECT_TRUE(state::load_settings(r.rig.env).expand_snippets);
  // Missing trust is reported in the answer alone; the command doesn't open a page or a settings
  // screen for it.
  EXPECT_TRUE(r.rig.doubles.opener.opened().empty());
  EXPECT_EQ(r.fakes.hook->made, 0);
}

TEST(ExpansionCommands, ASettingsFileThatCantBeWrittenFailsAndLeavesTheHookAlone) {
  ExpansionRig r;
  r.setting(true);
  // Has to come before the file is replaced, since this status reads the settings to start the
  // hook that must survive the failed command.
  ASSERT_EQ(r.status(), status_text(true, true, true));
  // A folder where the file goes: it can't be read, so no change is written over it.
  const auto file = state::file(r.rig.env, "settings.json");
  ASSERT_TRUE(file);
  std::filesystem::remove(*file);
  std::filesystem::create_directory(*file);
  auto off = expansion_set(r.rig.app, false);
  ASSERT_FALSE(off);
  EXPECT_NE(off.error().find("couldn't read your settings"), std::string::npos) << off.error();
  // The saved setting comes first and the hook follows it. Had the hook been stopped before the
  // failed write, the program would be off while its settings still said on.
  EXPECT_TRUE(r.x->running());
  EXPECT_EQ(r.fakes.hook->ended, 0);
}

// The set-up, in order: with the expander on and trusted the hook starts on a thread of its
// own; on but untrusted, only the hidden suggestion window; off, neither.
TEST(ExpansionSetUp, StartsTheHookOnlyWhenOnAndTrusted) {
  // The first pair is the starting state, the second what must exist after set_up. The window
  // follows the setting alone, the hook needs the setting and trust.
  struct Case {
    bool on, trusted;
    bool window, hook;
  };
  for (const auto& c : {Case{false, true, false, false}, Case{true, false, true, false}, Case{true, true, true, true}}) {
    SCOPED_TRACE(::testing::Message() << "on " << c.on << " trusted " << c.trusted);
    ExpansionRig r;
    r.fakes.desktop->is_trusted = c.trusted;
    r.setting(c.on);
    ASSERT_TRUE(set_up(r.rig.app));
    EXPECT_EQ(r.rig.doubles.windows.exists(kSuggest), c.window);
    // Holds for the case without a window too, as visible is false for one that doesn't exist.
    EXPECT_FALSE(r.rig.doubles.windows.visible(kSuggest));
    if (c.hook) {
      // The start runs beside the set-up; the status waits on the same life lock.
      EXPECT_EQ(r.status(), status_text(true, true, true));
      EXPECT_EQ(r.fakes.hook->made, 1) << "the status found the set-up's hook running";
    } else {
      EXPECT_EQ(r.fakes.hook->made, 0);
    }
    // The question belongs to the moment of switching on. A start with the setting already saved
    // must not ask again.
    EXPECT_TRUE(r.rig.doubles.confirmer.asked().empty());
    EXPECT_TRUE(r.rig.doubles.opener.opened().empty());
  }
}

TEST(ExpansionSeam, PidsOfNoProcessAreNone) {
  ExpansionRig r;
  auto seam = r.rig.state.expander();
  // Process id 0 stands for no focused process, and the seam turns it into an empty optional so
  // that callers can't take it for a real target.
  r.fakes.desktop->focused = 0;
  EXPECT_EQ(seam->focused_pid(), std::nullopt);
  r.fakes.desktop->focused = 100;
  EXPECT_EQ(seam->focused_pid(), std::optional<int>(100));
  // Unknown target: never typed into.
  seam->init();
  EXPECT_FALSE(seam->can_type_into(std::nullopt));
  EXPECT_TRUE(seam->can_type_into(100));
  // The cursor marker is taken out of the text: \"a{cursor}b\" is filled in as \"ab\".
  EXPECT_EQ(seam->filled_text("a{cursor}b", time::now()), "ab");
}

// The skip list's pick: the desktop's apps with a window, as the seam lists them; none where
// the desktop can't list them.
TEST(ExpansionCommands, RunningAppsAreTheDesktopsList) {
  ExpansionRig r;
  // The rig's Seam was built without a function that lists apps, and that gives an empty list, not
  // an error.
  EXPECT_EQ(json::compact(*running_apps(r.rig.app)), "[]");
  // A new Seam around the same expander, this time with a lister. The name and the program differ
  // on purpose in the first entry: Terminator runs as python3.11, so the two fields can't be
  // swapped unnoticed.
  r.rig.state.set_expander(std::make_shared<expand::Seam>(r.x, [] {
    return std::vector<RunningApp>{{"Terminator", "python3.11"}, {"XTerm", "xterm"}};
  }));
  EXPECT_EQ(json::compact(*running_apps(r.rig.app)),
            R"([{"name":"Terminator","exe":"python3.11"},{"name":"XTerm","exe":"xterm"}])");
}

TEST(ExpansionCmdHost, PlainCmdHostIsNeverTrustedAndOpensNothing) {
  dustpail::testing::World world;
  CmdHost host(world);
  // One yes for the whole table. The first switch-on uses it up, so the second one finds the queue
  // empty and is cancelled.
  host.call(CmdHost::control("c1", "confirm", {{"answer", "yes"}}));
  // The rows run in order on one host and build on each other: the setting saved by the first
  // expansion_set is what the next status reports, and what the cancelled call leaves at true. The
  // picker window is refused before the command gives any result.
  expect_rows(host, {
                        {"main", "expansion_status", Json::object(),
                         {{"enabled", false}, {"trusted", false}, {"running", false}, {"error", nullptr}}},
                        {"main", "expansion_set", {{"on", true}},
                         {{"enabled", true}, {"trusted", false}, {"running", false}, {"error", nullptr}}},
                        {"main", "expansion_status", Json::object(),
                         {{"enabled", true}, {"trusted", false}, {"running", false}, {"error", nullptr}}},
                        // Cancelled (nothing queued): the setting stays as it was.
                        {"main", "expansion_set", {{"on", true}},
                         {{"enabled", true}, {"trusted", false}, {"running", false}, {"error", nullptr}}},
                        {"main", "expansion_set", {{"on", false}},
                         {{"enabled", false}, {"trusted", false}, {"running", false}, {"error", nullptr}}},
                        {"picker", "expansion_status", Json::object(), nullptr, "Command expansion_status not allowed by ACL"},
                    });
  const auto log = host.log();
  EXPECT_EQ(log["opened"], Json::array());
  // Two questions for three expansion_set calls: both switch-ons asked, the switch-off didn't.
  ASSERT_EQ(log["confirms"].size(), 2u);
  EXPECT_EQ(log["confirms"][0]["title"], "Expand snippets as you type?");
  // The whole window log: created once, sized once and not shown, though the setting was switched
  // on and the command called again after that.
  EXPECT_EQ(log["windows"], Json::parse(R"([{"label":"suggest","op":"create"},{"label":"suggest","op":"size","w":360,"h":200}])"));
  // The last expansion_set turned it off, and the file agrees with the answer.
  EXPECT_FALSE(state::load_settings(world.env()).expand_snippets);
}

}  // namespace
}  // namespace dustpail::app
