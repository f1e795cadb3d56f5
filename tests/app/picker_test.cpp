// The picker's shortcut, its opening and closing, inserting a snippet or an emoji, the menu-bar
// icon's menu and what the windows do when they gain or lose the focus, over the doubles.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/commands/settings.h"
#include "app/config.h"
#include "app/picker/picker.h"
#include "app/setup.h"
#include "app/tray/tray.h"
#include "core/agents/snippets.h"
#include "core/base/settings.h"
#include "tests/app/rig.h"

namespace dustpail::app {
namespace {

using json::Json;
using testing::Rig;

// An expander whose answers a test sets. Its typing can be held until the test lets it go, or
// can throw.
class HeldExpander final : public TextExpanderPort {
 public:
  // With these defaults the expander agrees to type. A test switches one off to send the insertion
  // down the copy path.
  bool trust = true;
  bool typeable = true;
  bool throws = false;
  int pid = 4242;

  // The order in `calls` matters: the window tests expect the own-window note before the reset.
  void set_own_window(bool on) override {
    std::lock_guard lock(mutex_);
    calls.push_back(on ? "own:on" : "own:off");
  }
  void reset() override {
    std::lock_guard lock(mutex_);
    calls.push_back("reset");
  }
  bool trusted() override { return trust; }
  std::optional<int> focused_pid() override { return pid; }
  bool can_type_into(std::optional<int> target) override {
    std::lock_guard lock(mutex_);
    asked_target = target;
    return trust && typeable;
  }
  // Records the call, wakes wait_typing, then blocks until release(). Waiting on the condition
  // variable gives the mutex back, so the other methods can still be called while the typing is
  // held. The call is recorded before a throw too, so `typed` counts attempts and not successes.
  bool type_into(std::optional<int> target, const std::string& text, bool fill) override {
    std::unique_lock lock(mutex_);
    typed.push_back({target, text, fill});
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
    if (throws) throw std::runtime_error("the display went away");
    return true;
  }
  // There is no way back: once released, later typing goes straight through. A test can therefore
  // release before the first insertion when it has nothing to hold.
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // Returns once at least `n` typings have begun, whether or not they have finished. It has no
  // time limit, so it hangs if the insertion never reaches the expander.
  void wait_typing(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return typed.size() >= n; });
  }
  std::vector<std::string> calls_now() {
    std::lock_guard lock(mutex_);
    return calls;
  }

  struct Typed {
    std::optional<int> target;
    std::string text;
    bool fill;
  };
  // The tests read this without the mutex, so they do it only when no typing was started or after
  // wait_not_inserting().
  std::vector<Typed> typed;
  std::vector<std::string> calls;
  std::optional<int> asked_target;

 private:
  std::mutex mutex_;
  // Both the held typing and wait_typing wait on this one variable for different conditions, so
  // each change has to notify all the waiters. Notifying one could wake the wrong side and leave
  // the other asleep.
  std::condition_variable changed_;
  bool released_ = false;
};

// Starts from what is stored, so calling it again in a test changes only the named setting. A
// failed save stops the helper but not the test that called it.
void write_settings(const Env& env, const std::function<void(state::Settings&)>& change) {
  state::Settings s = state::load_settings(env);
  change(s);
  ASSERT_TRUE(state::save_settings(env, s));
}

// The order counts: tests look at snippets[0] to read the uses of ";review". Its text has a
// {cursor}, which shows whether a result was filled or passed on raw.
void write_library(const Env& env) {
  snippets::Library library;
  library.snippets.push_back({";review", "Review this diff.{cursor} Be brief.", snippets::Kind::Prompt, 0, std::nullopt});
  library.snippets.push_back({":tada", "🎉", snippets::Kind::Emoji, 0, std::nullopt});
  ASSERT_TRUE(snippets::save(env, library));
}

// Waits (without a time limit of its own: ctest's ends a hung run) until no insertion runs.
void wait_not_inserting(const AppState& state) {
  while (state.picker()->inserting.load()) std::this_thread::yield();
}

// Keeps the order of the operations and drops those of other windows, so a test can check one
// window while several are in use.
std::vector<std::string> ops_of(const RecordingWindows& windows, std::string_view label) {
  std::vector<std::string> out;
  for (const auto& o : windows.ops()) {
    if (o.label == label) out.push_back(o.op);
  }
  return out;
}

TEST(PickerShortcut, SettingTextsAndTheirKeys) {
  // The text must match exactly: capitals, modifiers in another order and a trailing space all
  // give no key. An empty setting and an unknown one give the same nullopt, so a caller can't tell
  // them apart here.
  const struct {
    const char* setting;
    std::optional<std::string_view> keys;
  } cases[] = {
      {"alt+space", "<Alt>space"},
      {"shift+alt+space", "<Shift><Alt>space"},
      {"ctrl+alt+space", "<Ctrl><Alt>space"},
      {"", std::nullopt},
      {"Alt+Space", std::nullopt},
      {"alt+shift+space", std::nullopt},
      {"cmd+space", std::nullopt},
      {"alt+space ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(picker::shortcut_keys(c.setting), c.keys) << c.setting;
}

TEST(PickerShortcut, RegistersFollowingTheSettingAndAnUnchangedOneRegistersNothing) {
  Rig rig;
  auto& keys = rig.doubles.shortcuts;
  // No setting: nothing bound, and no picker window made ahead.
  ASSERT_TRUE(picker::register_shortcut(rig.app));
  EXPECT_EQ(keys.bound(), std::nullopt);
  EXPECT_FALSE(rig.doubles.windows.exists(kPicker));

  // The window is made when the key is bound but stays hidden until the key is pressed.
  write_settings(rig.env, [](auto& s) { s.picker_shortcut = "ctrl+alt+space"; });
  ASSERT_TRUE(picker::register_shortcut(rig.app));
  EXPECT_EQ(keys.bound(), "<Ctrl><Alt>space");
  EXPECT_EQ(keys.binds(), 1);
  EXPECT_TRUE(rig.doubles.windows.exists(kPicker));
  EXPECT_FALSE(rig.doubles.windows.visible(kPicker));

  ASSERT_TRUE(picker::register_shortcut(rig.app));
  // The double counts bind calls. Only the count shows that nothing happened, since the bound key
  // would read the same after binding it again.
  EXPECT_EQ(keys.binds(), 1) << "the same setting binds nothing again";

  write_settings(rig.env, [](auto& s) { s.picker_shortcut = ""; });
  ASSERT_TRUE(picker::register_shortcut(rig.app));
  EXPECT_EQ(keys.bound(), std::nullopt);
}

TEST(PickerShortcut, AKeyAnotherProgramHoldsIsRefusedAndTriedAgainNextTime) {
  Rig rig;
  rig.doubles.shortcuts.take("<Alt>space");
  write_settings(rig.env, [](auto& s) { s.picker_shortcut = "alt+space"; });
  auto first = picker::register_shortcut(rig.app);
  ASSERT_FALSE(first);
  // This is the bare sentence. settings_save adds "The search key is off." to it, because the save
  // is what empties the setting.
  EXPECT_EQ(first.error(), "That key is used by another app. Pick another one in Settings.");
  EXPECT_EQ(rig.doubles.shortcuts.bound(), std::nullopt);
  // Nothing counts as registered, so the same setting is tried again.
  EXPECT_FALSE(picker::register_shortcut(rig.app));
}

TEST(PickerShortcut, SettingsSaveTurnsARefusedKeyOffAndSaysSo) {
  // The second row starts with a working key. The refused one must not leave the old key bound or
  // bring it back: in both rows the end state is no key.
  const struct {
    const char* before;       // registered and saved before the save
    const char* wanted;       // the patch's shortcut
    const char* error;        // the answer
  } cases[] = {
      {"", "alt+space",
       "That key is used by another app. Pick another one in Settings. The search key is off."},
      {"ctrl+alt+space", "alt+space",
       "That key is used by another app. Pick another one in Settings. The search key is off."},
  };
  for (const auto& c : cases) {
    Rig rig;
    write_settings(rig.env, [&](auto& s) { s.picker_shortcut = c.before; });
    // The earlier key has to be registered before the new one is marked as taken, so that the save
    // is what meets the refusal.
    ASSERT_TRUE(picker::register_shortcut(rig.app));
    rig.doubles.shortcuts.take("<Alt>space");
    // The patch carries a second setting to show that the error does not undo the whole save: 90
    // stays stored while the shortcut is emptied.
    auto saved = settings_save(rig.app, Json{{"picker_shortcut", c.wanted}, {"disk_alert_percent", 90}});
    ASSERT_FALSE(saved) << c.before;
    EXPECT_EQ(saved.error().text, c.error);
    const auto now = state::load_settings(rig.env);
    EXPECT_EQ(now.picker_shortcut, "") << "the key is off";
    EXPECT_EQ(now.disk_alert_percent, 90) << "the other keys stay saved";
    EXPECT_EQ(rig.doubles.shortcuts.bound(), std::nullopt);
  }
}

TEST(PickerShortcut, ASaveWithoutTheShortcutLeavesTheRegistrationAlone) {
  Rig rig;
  write_settings(rig.env, [](auto& s) { s.picker_shortcut = "alt+space"; });
  ASSERT_TRUE(picker::register_shortcut(rig.app));
  ASSERT_TRUE(settings_save(rig.app, Json{{"disk_alert_percent", 70}}));
  // This patch does name the shortcut, but with the value already registered. The count of 1
  // covers both saves: a patch without the key and one that repeats it.
  ASSERT_TRUE(settings_save(rig.app, Json{{"picker_shortcut", "alt+space"}}));
  EXPECT_EQ(rig.doubles.shortcuts.binds(), 1);
  // A text outside the four becomes none, without an error.
  ASSERT_TRUE(settings_save(rig.app, Json{{"picker_shortcut", "cmd+k"}}));
  EXPECT_EQ(rig.doubles.shortcuts.bound(), std::nullopt);
}

TEST(PickerWindow, TheShortcutOpensItOverTheMonitorAndTheNextPressHidesIt) {
  Rig rig;
  write_settings(rig.env, [](auto& s) { s.picker_shortcut = "alt+space"; });
  // set_up reads the saved shortcut and makes the picker ahead of its use, which is where the
  // create and size at the head of the log come from. The press adds only the move, show and
  // focus.
  ASSERT_TRUE(set_up(rig.app));
  ASSERT_TRUE(rig.doubles.shortcuts.press());
  EXPECT_TRUE(rig.doubles.windows.visible(kPicker));
  EXPECT_EQ(json::compact(rig.doubles.windows.ops_json()),
            json::compact(Json::parse(R"([
              {"label":"picker","op":"create"},{"label":"picker","op":"size","w":560,"h":420},
              {"label":"picker","op":"move","x":520,"y":193.33333333333334},
              {"label":"picker","op":"show"},{"label":"picker","op":"focus"}])")));
  const auto events = rig.doubles.windows.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "picker://open");
  EXPECT_EQ(events[0].payload, Json(nullptr));
  EXPECT_EQ(events[0].targets, std::vector<std::string>{"picker"});

  ASSERT_TRUE(rig.doubles.shortcuts.press());
  EXPECT_FALSE(rig.doubles.windows.visible(kPicker));
  EXPECT_EQ(rig.doubles.windows.events().size(), 1u) << "hiding sends nothing";
}

TEST(PickerWindow, OpeningNotesTheFocusedAppOnlyWhenTrusted) {
  for (bool trusted : {true, false}) {
    Rig rig;
    auto expander = std::make_shared<HeldExpander>();
    expander->trust = trusted;
    rig.state.set_expander(expander);
    picker::toggle(rig.app);
    // 0 stands for no target. The expander would give its pid in both rounds, so the 0 shows that
    // an untrusted one's answer is not used.
    EXPECT_EQ(rig.state.picker()->target.load(), trusted ? 4242 : 0);
    EXPECT_FALSE(rig.state.picker()->own_window.load());
  }
}

TEST(PickerWindow, CloseHidesItWhenItExists) {
  Rig rig;
  // Closing is a success even when there is no picker, so the page may ask for it at any time. It
  // must not make the window just to hide it.
  ASSERT_TRUE(picker::picker_close(rig.app));
  EXPECT_TRUE(rig.doubles.windows.ops().empty()) << "no picker, nothing to hide";
  picker::toggle(rig.app);
  ASSERT_TRUE(picker::picker_close(rig.app));
  EXPECT_FALSE(rig.doubles.windows.visible(kPicker));
  EXPECT_EQ(ops_of(rig.doubles.windows, kPicker).back(), "hide");
}

TEST(PickerInsert, KindsAndValues) {
  // A snippet is found by its whole trigger: ";review" matches and "review" doesn't. A snippet
  // that holds an emoji is inserted with the kind "snippet". "prompt" is refused although
  // snippets::Kind has a Prompt, because only "emoji" and "snippet" are known here.
  const struct {
    const char* kind;
    const char* value;
    const char* answer;  // the reply as compact JSON, or "error: …"
  } cases[] = {
      {"emoji", "🎉", R"({"how":"copy","text":"🎉"})"},
      {"emoji", "tada", "error: Not an emoji."},
      {"emoji", "", "error: Not an emoji."},
      {"snippet", ";review", R"({"how":"copy","text":"Review this diff. Be brief."})"},
      {"snippet", ":tada", R"({"how":"copy","text":"🎉"})"},
      {"snippet", ";gone", "error: That snippet is gone."},
      {"snippet", "review", "error: That snippet is gone."},
      {"prompt", ";review", "error: Unknown kind."},
      {"", "🎉", "error: Unknown kind."},
  };
  // One rig serves the whole table, so a row that left the inserting flag set would spoil the rows
  // after it. The flag is checked after each row, refusals included.
  Rig rig;
  write_library(rig.env);
  for (const auto& c : cases) {
    auto got = picker::picker_insert(rig.app, c.kind, c.value);
    EXPECT_EQ(got ? json::compact(to_json(*got)) : "error: " + got.error(), c.answer) << c.kind << " " << c.value;
    EXPECT_FALSE(rig.state.picker()->inserting.load()) << c.kind << " " << c.value;
  }
}

TEST(PickerInsert, OverOwnWindowOrUntrustedItCopiesTheFilledText) {
  // The one combination left out, trusted and not over an own window, is the one that types.
  // Either reason alone is enough to copy.
  const struct {
    bool trusted, own;
  } cases[] = {{false, false}, {true, true}, {false, true}};
  for (const auto& c : cases) {
    Rig rig;
    write_library(rig.env);
    auto expander = std::make_shared<HeldExpander>();
    expander->trust = c.trusted;
    rig.state.set_expander(expander);
    // Set by hand because the picker is never opened here. The text is filled before it is copied,
    // so {cursor} is gone from the answer.
    rig.state.picker()->own_window.store(c.own);
    auto got = picker::picker_insert(rig.app, "snippet", ";review");
    ASSERT_TRUE(got);
    EXPECT_EQ(json::compact(to_json(*got)), R"({"how":"copy","text":"Review this diff. Be brief."})");
    EXPECT_TRUE(expander->typed.empty());
    EXPECT_FALSE(rig.doubles.windows.exists(kPicker)) << "nothing hid";
  }
}

TEST(PickerInsert, TypesIntoTheTargetAndASecondChoiceWaits) {
  Rig rig;
  write_library(rig.env);
  auto expander = std::make_shared<HeldExpander>();
  rig.state.set_expander(expander);
  picker::toggle(rig.app);  // the picker opens over pid 4242
  auto first = picker::picker_insert(rig.app, "snippet", ";review");
  ASSERT_TRUE(first);
  // The answer arrives while the typing is still held, so "typed" means that the typing was handed
  // over, not that it is done. The text is null because the page has nothing to copy.
  EXPECT_EQ(json::compact(to_json(*first)), R"({"how":"typed","text":null})");
  EXPECT_EQ(expander->asked_target, 4242);
  EXPECT_FALSE(rig.doubles.windows.visible(kPicker));
  // Makes sure the first typing is really under way and blocked, so the second choice meets an
  // insertion that can't have finished.
  expander->wait_typing(1);

  auto second = picker::picker_insert(rig.app, "emoji", "🎉");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Already typing it.");

  expander->release();
  wait_not_inserting(rig.state);
  // Still one entry: the refused emoji was dropped and not queued for later.
  ASSERT_EQ(expander->typed.size(), 1u);
  EXPECT_EQ(expander->typed[0].target, 4242);
  // The snippet is passed on with its placeholder and with fill set, leaving the filling to the
  // expander. This differs from the copy path, where the answer already holds the filled text.
  EXPECT_EQ(expander->typed[0].text, "Review this diff.{cursor} Be brief.");
  EXPECT_TRUE(expander->typed[0].fill);
  // Typed, so the snippet counts one use.
  const auto library = snippets::load(rig.env);
  // Read after the flag has cleared, so the use has to be saved before that point. The count goes
  // from 0 to 1.
  EXPECT_EQ(library.snippets[0].uses, 1u);

  // The flag was cleared, so the next choice types again (an emoji: typed as it is).
  auto third = picker::picker_insert(rig.app, "emoji", "🎉");
  ASSERT_TRUE(third);
  EXPECT_EQ(third->how, "typed");
  wait_not_inserting(rig.state);
  EXPECT_EQ(expander->typed.back().text, "🎉");
  EXPECT_FALSE(expander->typed.back().fill);
}

// The main window stays where it was: only the picker hides before the typing.
TEST(PickerInsert, TypingHidesThePickerOnly) {
  Rig rig;
  write_library(rig.env);
  auto expander = std::make_shared<HeldExpander>();
  rig.state.set_expander(expander);
  rig.doubles.windows.show_main();
  picker::toggle(rig.app);
  ASSERT_TRUE(rig.doubles.windows.visible(kPicker));
  auto typed = picker::picker_insert(rig.app, "emoji", "🎉");
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed->how, "typed");
  // The typing is still held by the expander here, so the picker is already hidden before any of
  // it completes. Otherwise the picker could still have the focus when the text goes out.
  EXPECT_FALSE(rig.doubles.windows.visible(kPicker));
  EXPECT_TRUE(rig.doubles.windows.visible(kMain));
  EXPECT_EQ(ops_of(rig.doubles.windows, kMain), (std::vector<std::string>{"show", "focus"}));
  // Needed before the wait: the held typing keeps the inserting flag set, and wait_not_inserting
  // would spin forever.
  expander->release();
  wait_not_inserting(rig.state);
}

TEST(PickerInsert, TypingThatThrowsStillClearsTheFlag) {
  Rig rig;
  write_library(rig.env);
  auto expander = std::make_shared<HeldExpander>();
  expander->throws = true;
  // Released in advance, so the typing goes straight to the throw. The exception comes after
  // picker_insert has answered, which is why the answer is still "typed".
  expander->release();
  rig.state.set_expander(expander);
  auto first = picker::picker_insert(rig.app, "snippet", ";review");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->how, "typed");
  wait_not_inserting(rig.state);
  EXPECT_EQ(snippets::load(rig.env).snippets[0].uses, 0u) << "nothing typed, no use counted";
  // With the flag left set this would be refused with "Already typing it." The expander still
  // throws, so the flag has to clear a second time as well.
  auto again = picker::picker_insert(rig.app, "emoji", "🎉");
  ASSERT_TRUE(again) << again.error();
  wait_not_inserting(rig.state);
}

TEST(Tray, TheMenuAndItsItems) {
  Rig rig;
  ASSERT_TRUE(tray::install(rig.app));
  // The entry with an empty id and label is the separator. The double refuses an id that isn't in
  // the menu, as the "nope" below shows.
  EXPECT_EQ(json::compact(rig.doubles.tray.state()),
            R"({"items":[{"id":"panel","label":"Show panel"},{"id":"open","label":"Open DustPail"},)"
            R"({"id":"","label":""},{"id":"quit","label":"Quit DustPail","accel":"<Control>q"}],"visible":true})");
  ASSERT_TRUE(rig.doubles.tray.choose("open"));
  EXPECT_EQ(rig.doubles.windows.show_main_count(), 1);
  EXPECT_FALSE(rig.doubles.tray.choose("nope"));
}

TEST(Tray, ShowPanelPlacesItAtThePointerAndTogglesIt) {
  // The panel is 380 wide and is centred under the pointer, 6 below it. For 800, 12 that is 800 -
  // 190 = 610 and 12 + 6 = 18. For 100 it would be -90 and is held at 0. For 1500.5 the result
  // 1310.5 is rounded to 1311.
  const struct {
    Point pointer;
    int x, y;
  } cases[] = {
      {{800, 12}, 610, 18},
      {{100, 0}, 0, 6},  // never left of the screen's edge
      {{1500.5, 30}, 1311, 36},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.doubles.screen.set_pointer(c.pointer);
    ASSERT_TRUE(tray::install(rig.app));
    ASSERT_TRUE(rig.doubles.tray.choose("panel"));
    EXPECT_TRUE(rig.doubles.windows.visible(kMenubar));
    // Taken before the second choice, so the log holds the opening only. Choosing the same item
    // again then hides the panel.
    const auto ops = rig.doubles.windows.ops_json();
    EXPECT_EQ(json::compact(ops), json::compact(Json::array(
                                      {Json{{"label", "menubar"}, {"op", "create"}},
                                       Json{{"label", "menubar"}, {"op", "size"}, {"w", 380}, {"h", 640}},
                                       Json{{"label", "menubar"}, {"op", "move"}, {"x", c.x}, {"y", c.y}},
                                       Json{{"label", "menubar"}, {"op", "show"}},
                                       Json{{"label", "menubar"}, {"op", "focus"}}})))
        << c.pointer.x;
    ASSERT_TRUE(rig.doubles.tray.choose("panel"));
    EXPECT_FALSE(rig.doubles.windows.visible(kMenubar));
  }
}

TEST(Tray, TheMenubarSettingShowsOrHidesTheIconAndThePanel) {
  Rig rig;
  ASSERT_TRUE(tray::install(rig.app));
  // The panel has to be open first, or finding it hidden after the save would show nothing.
  tray::toggle_panel(rig.app);
  ASSERT_TRUE(settings_save(rig.app, Json{{"menubar", false}}));
  EXPECT_EQ(rig.doubles.tray.state()["visible"], false);
  EXPECT_FALSE(rig.doubles.windows.visible(kMenubar));
  ASSERT_TRUE(settings_save(rig.app, Json{{"menubar", true}}));
  EXPECT_EQ(rig.doubles.tray.state()["visible"], true);
  EXPECT_FALSE(rig.doubles.windows.visible(kMenubar)) << "the panel waits for the next click";
}

TEST(WindowEvents, WhatEachWindowDoes) {
  using enum tray::WindowEvent;
  // Only a close of the main window is refused, and it hides instead. The main window and the
  // panel tell the expander about their focus, and the picker and the suggestion window don't.
  // Losing the focus hides the panel and the picker but leaves the main window and the suggestions
  // where they are.
  const struct {
    const char* label;
    tray::WindowEvent event;
    bool refused;                      // the close is refused
    std::vector<std::string> expander;  // what the expander heard
    bool hides;
  } cases[] = {
      {"main", close_requested, true, {}, true},
      {"main", focus_gained, false, {"own:on", "reset"}, false},
      {"main", focus_lost, false, {"own:off", "reset"}, false},
      {"menubar", focus_gained, false, {"own:on", "reset"}, false},
      {"menubar", focus_lost, false, {"own:off", "reset"}, true},
      {"picker", focus_gained, false, {}, false},
      {"picker", focus_lost, false, {}, true},
      {"suggest", focus_lost, false, {}, false},
  };
  for (const auto& c : cases) {
    Rig rig;
    auto expander = std::make_shared<HeldExpander>();
    rig.state.set_expander(expander);
    rig.doubles.windows.show_main();
    (void)tray::panel(rig.app);
    (void)picker::picker_window(rig.app);
    (void)picker::suggest_window(rig.app);
    // Shown directly on the double, so the window is visible before the event and a hidden one
    // afterwards can only come from the event. `calls` likewise holds just what the event caused,
    // since the steps before it send the expander nothing.
    rig.doubles.windows.show(c.label);
    EXPECT_EQ(tray::on_window_event(rig.app, c.label, c.event), c.refused) << c.label;
    EXPECT_EQ(expander->calls_now(), c.expander) << c.label;
    EXPECT_EQ(rig.doubles.windows.visible(c.label), !c.hides) << c.label;
  }
}

// The suggestion window follows the expand_snippets setting and is made hidden. The panel is not
// made at start in either round, as it waits for its first use, and the picker is made only when a
// shortcut is set.
TEST(SetUp, WithTheExpanderOffNoSuggestionOrPanelWindowExists) {
  for (bool on : {false, true}) {
    Rig rig;
    write_settings(rig.env, [&](auto& s) { s.expand_snippets = on; });
    ASSERT_TRUE(set_up(rig.app));
    EXPECT_EQ(rig.doubles.windows.exists(kSuggest), on);
    EXPECT_FALSE(rig.doubles.windows.visible(kSuggest));
    EXPECT_FALSE(rig.doubles.windows.exists(kMenubar));
    EXPECT_FALSE(rig.doubles.windows.exists(kPicker)) << "no shortcut set";
  }
}

}  // namespace
}  // namespace dustpail::app
