// The picker's three commands, its shortcut and the menu-bar icon's menu through cmdhost, with
// the window double's log.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "app/tray/tray.h"
#include "core/agents/snippets.h"
#include "core/base/settings.h"
#include "tests/app/cmdhost.h"
#include "tests/app/rig.h"

namespace dustpail::app {
namespace {

using json::Json;

// Loads first and changes only what the test names, so the other settings keep their values. It
// returns void because ASSERT_TRUE needs that. A failed save ends this helper and marks the test
// failed, but the caller runs on.
void save_settings(const dustpail::testing::World& world, const std::function<void(state::Settings&)>& change) {
  auto s = state::load_settings(world.env());
  change(s);
  ASSERT_TRUE(state::save_settings(world.env(), s));
}

// The window operations of the log, from the `from`th on.
Json windows_from(CmdHost& host, std::size_t from) {
  // The log keeps growing and is never cleared here, so the tests count positions from the start
  // of the host. A `from` at or past the end gives an empty array, and an operation too many shows
  // up as an extra element.
  const auto all = host.log()["windows"];
  Json out = Json::array();
  for (std::size_t i = from; i < all.size(); ++i) out.push_back(all[i]);
  return out;
}

TEST(PickerCommands, PrefixCloseAndInsert) {
  dustpail::testing::World world;
  save_settings(world, [](auto& s) { s.snippet_prefix = ">"; });
  snippets::Library library;
  library.snippets.push_back({";fix", "Fix the failing test: {clipboard}{cursor}", snippets::Kind::Prompt, 0, std::nullopt});
  ASSERT_TRUE(snippets::save(world.env(), library));
  CmdHost host(world);
  // A row holds the calling window, the command, its arguments, the expected value and, for a
  // refusal, the expected error. The settings and the library are saved before the host is made.
  // In the copied snippet {cursor} simply disappears, so "{clipboard}{cursor}" leaves nothing
  // behind the colon and its space.
  expect_rows(host, {
                        {"picker", "picker_prefix", Json::object(), ">"},
                        {"picker", "picker_close", Json::object(), nullptr},
                        {"picker", "picker_insert", {{"kind", "emoji"}, {"value", "🎉"}}, {{"how", "copy"}, {"text", "🎉"}}},
                        // Nothing reads the clipboard for the copy: the placeholder is left empty.
                        {"picker", "picker_insert", {{"kind", "snippet"}, {"value", ";fix"}},
                         {{"how", "copy"}, {"text", "Fix the failing test: "}}},
                        {"picker", "picker_insert", {{"kind", "snippet"}, {"value", ";gone"}}, nullptr, "That snippet is gone."},
                        {"picker", "picker_insert", {{"kind", "emoji"}, {"value", ":tada:"}}, nullptr, "Not an emoji."},
                        {"picker", "picker_insert", {{"kind", "gif"}, {"value", "x"}}, nullptr, "Unknown kind."},
                        {"main", "picker_prefix", Json::object(), nullptr, "Command picker_prefix not allowed by ACL"},
                        {"menubar", "picker_insert", {{"kind", "emoji"}, {"value", "🎉"}}, nullptr,
                         "Command picker_insert not allowed by ACL"},
                    });
  // No picker was ever made, so closing it touched nothing.
  EXPECT_EQ(host.log()["windows"], Json::array());
  host.finish();
  EXPECT_TRUE(host.events.empty());
}

// The date placeholder of a copied snippet is filled from the app's clock: cmdhost's `advance`
// moves it.
TEST(PickerCommands, TheCopiedSnippetsDateFollowsTheTestClock) {
  dustpail::testing::World world;
  snippets::Library library;
  library.snippets.push_back({";day", "{date}", snippets::Kind::Prompt, 0, std::nullopt});
  ASSERT_TRUE(snippets::save(world.env(), library));
  CmdHost host(world);
  // Inserts the ";day" snippet and turns the copied year-month-day text into a day count.
  // Subtracting two of those gives the right distance across the end of a month or a year, which
  // comparing the day numbers would not.
  const auto day_of = [&](int id) {
    const auto got = host.call(request(id, "picker", "picker_insert", {{"kind", "snippet"}, {"value", ";day"}}));
    EXPECT_EQ(got["value"]["how"], "copy") << got;
    int y = 0;
    unsigned m = 0, d = 0;
    EXPECT_EQ(std::sscanf(got["value"]["text"].get<std::string>().c_str(), "%d-%u-%u", &y, &m, &d), 3) << got;
    return std::chrono::sys_days(std::chrono::year(y) / std::chrono::month(m) / std::chrono::day(d));
  };
  const auto before = day_of(1);
  // 3 * 86400 is 259200 seconds, three whole days, so the time of day stays the same apart from
  // the time the test itself takes.
  EXPECT_EQ(host.call(Json{{"id", 2}, {"control", "advance"}, {"seconds", 3 * 86400}}), ok(2));
  const auto after = day_of(3);
  // Three days on; four when midnight passed between the two answers.
  EXPECT_GE((after - before).count(), 3);
  EXPECT_LE((after - before).count(), 4);
}

TEST(PickerCommands, AnEmptyPrefixIsAnsweredAsStored) {
  dustpail::testing::World world;
  CmdHost host(world);
  // Nothing was saved in this world, so the answer is the default prefix.
  expect_rows(host, {{"picker", "picker_prefix", Json::object(), ";"}});
}

TEST(PickerCommands, TheShortcutOpensThePickerAndThePressAfterHidesIt) {
  dustpail::testing::World world;
  // Saved before the host starts, because the shortcut is read while the host is set up: the log
  // already shows it bound before any key is pressed.
  save_settings(world, [](auto& s) { s.picker_shortcut = "shift+alt+space"; });
  CmdHost host(world);
  auto log = host.log();
  EXPECT_EQ(log["shortcut"], "<Shift><Alt>space");
  // Made ahead of its first use, hidden.
  EXPECT_EQ(log["windows"], Json::parse(R"([{"label":"picker","op":"create"},{"label":"picker","op":"size","w":560,"h":420}])"));

  EXPECT_EQ(host.call(CmdHost::control("p1", "press")), ok("p1", true));
  // Taking the event removes it from the host's list. Both openings are taken this way, so the
  // check for an empty list at the end is left with whatever hiding might have sent.
  const auto open = host.take_event("picker://open");
  EXPECT_EQ(open, Json::parse(R"({"event":"picker://open","payload":null,"targets":["picker"]})"));
  // Positions 0 and 1 are the create and size from the start, so the first opening fills 2 to 4.
  EXPECT_EQ(windows_from(host, 2),
            Json::parse(R"([{"label":"picker","op":"move","x":520,"y":193.33333333333334},
                            {"label":"picker","op":"show"},{"label":"picker","op":"focus"}])"));
  EXPECT_EQ(host.call(CmdHost::control("p2", "press")), ok("p2", true));
  EXPECT_EQ(windows_from(host, 5), Json::parse(R"([{"label":"picker","op":"hide"}])"));
  // Open again, then the page closes it.
  host.call(CmdHost::control("p3", "press"));
  host.take_event("picker://open");
  expect_rows(host, {{"picker", "picker_close", Json::object(), nullptr}});
  // The first hide was at 5 and the second opening took 6 to 8, which puts this one at 9. The
  // fixed position also shows that the second opening reused the window, since another create or
  // size would push the hide further down.
  EXPECT_EQ(windows_from(host, 9), Json::parse(R"([{"label":"picker","op":"hide"}])"));
  host.finish();
  EXPECT_TRUE(host.events.empty()) << "hiding sends nothing";
}

TEST(PickerCommands, AKeyAnotherAppHoldsIsTurnedOffWithASentence) {
  dustpail::testing::World world;
  CmdHost host(world);
  // The key is marked as held before the save, so the binding that the save triggers is the one
  // that fails.
  host.call(CmdHost::control("t", "taken", {{"keys", "<Alt>space"}}));
  expect_rows(host, {
                        {"main", "settings_save", {{"patch", {{"picker_shortcut", "alt+space"}}}}, nullptr,
                         "That key is used by another app. Pick another one in Settings. The search key is off."},
                    });
  // The save answered with an error and still changed the stored settings: the shortcut is now
  // empty, so the refused key is not left in the file as if it worked.
  const auto settings = host.call(request(2, "main", "settings_get"));
  EXPECT_EQ(settings["value"]["picker_shortcut"], "");
  EXPECT_EQ(host.log()["shortcut"], nullptr);
  // Another key works, and the picker is made for it.
  const auto saved = host.call(request(3, "main", "settings_save", {{"patch", {{"picker_shortcut", "ctrl+alt+space"}}}}));
  EXPECT_EQ(saved["value"]["picker_shortcut"], "ctrl+alt+space");
  EXPECT_EQ(host.log()["shortcut"], "<Ctrl><Alt>space");
}

TEST(TrayMenu, ShowPanelOpenAndFocusLoss) {
  dustpail::testing::World world;
  CmdHost host(world);
  // Choosing the panel makes the window on first use, which gives the log positions 0 to 4. A
  // later choice starts with the move, because the window is kept.
  EXPECT_EQ(host.call(CmdHost::control("m1", "menu", {{"item", "panel"}})), ok("m1", true));
  EXPECT_EQ(host.log()["windows"], Json::parse(R"([
      {"label":"menubar","op":"create"},{"label":"menubar","op":"size","w":380,"h":640},
      {"label":"menubar","op":"move","x":610,"y":18},{"label":"menubar","op":"show"},
      {"label":"menubar","op":"focus"}])"));
  // Clicking elsewhere: the panel loses the focus and hides.
  EXPECT_EQ(host.call(CmdHost::control("w", "window", {{"label", "menubar"}, {"event", "focus_lost"}})), ok("w", false));
  EXPECT_EQ(windows_from(host, 5), Json::parse(R"([{"label":"menubar","op":"hide"}])"));
  // Open DustPail brings the main window and hides the panel.
  host.call(CmdHost::control("m2", "menu", {{"item", "panel"}}));
  EXPECT_EQ(host.call(CmdHost::control("m3", "menu", {{"item", "open"}})), ok("m3", true));
  // The panel's second opening took 6 to 8. The main window is shown and focused first, and the
  // panel is hidden after that.
  EXPECT_EQ(windows_from(host, 9), Json::parse(R"([{"label":"main","op":"show"},{"label":"main","op":"focus"},
                                                    {"label":"menubar","op":"hide"}])"));
  // Closing the main window hides it; the program runs on.
  EXPECT_EQ(host.call(CmdHost::control("w2", "window", {{"label", "main"}, {"event", "close"}})), ok("w2", true));
  EXPECT_EQ(windows_from(host, 12), Json::parse(R"([{"label":"main","op":"hide"}])"));
  // An answer to a command after the main window was closed shows that the program is still
  // serving the other windows.
  expect_rows(host, {{"picker", "picker_prefix", Json::object(), ";"}});
}

TEST(TrayMenu, QuitEndsTheProgramAtOnceEvenWhileAJobRuns) {
  // The statement runs in a child process, since quitting ends the process it runs in. If choosing
  // "quit" came back, the child would end with code 3 and the test would fail, so code 0 can only
  // come from the quit itself. `busy` is a named variable so that the job slot is still held when
  // the item is chosen.
  EXPECT_EXIT(
      {
        testing::Rig rig;
        ASSERT_TRUE(tray::install(rig.app));
        auto busy = rig.state.try_busy();
        rig.doubles.tray.choose("quit");
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace dustpail::app
