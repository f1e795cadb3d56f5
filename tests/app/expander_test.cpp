// The text expander's logic over fake ports: the key filter, the suggestion popup, typing,
// the clipboard, the app checks and the hook's start and stop.
#include "app/expand/expander.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/expand/rules.h"
#include "core/agents/snippets.h"
#include "core/base/settings.h"
#include "tests/app/expand_fakes.h"
#include "tests/support/support.h"

namespace dustpail::expand {
namespace {

using namespace std::chrono_literals;
using testing::Fakes;
using testing::FakeHook;
using testing::window_of;

snippets::Snippet snip(std::string trigger, std::string text_in) {
  return snippets::Snippet{std::move(trigger), std::move(text_in), snippets::Kind::Prompt, 0, std::nullopt};
}

// A home with a small library and the expander switched on.
struct ExpandWorld {
  dustpail::testing::World world;
  Fakes fakes;
  std::unique_ptr<Expander> x;

  explicit ExpandWorld(bool swallows = false, std::function<void(state::Settings&)> tweak = {}) {
    snippets::Library lib;
    lib.snippets = {snip(";sig", "Best regards,\nAda"), snip(";addr", "Ring 1{cursor}ab"),
                    snip(";clip", "Paste: {clipboard}"), snip(";scope", "Scope it"),
                    snip(";scan", "Scan it"), snip(";score", "Score it")};
    EXPECT_TRUE(snippets::save(world.env(), lib).has_value());
    state::Settings s;
    s.expand_snippets = true;
    s.snippet_suggest = true;
    if (tweak) tweak(s);
    EXPECT_TRUE(state::save_settings(world.env(), s).has_value());
    rebuild(swallows);
  }
  // A new expander over the fakes as they are now.
  void rebuild(bool swallows = false) { x = std::make_unique<Expander>(fakes.ports(world.env(), swallows)); }

  // Initialised, hook running, the input source probed.
  void go() {
    x->init();
    auto started = x->start();
    ASSERT_TRUE(started.has_value()) << started.error();
    x->probe_layout();
  }

  Verdict key(std::string text_in, std::int64_t pid = 100, std::uint32_t modifiers = 0, Key k = Key::other,
              std::uint32_t code = 0, bool repeat = false, Source src = Source::hardware) {
    KeyEvent e;
    e.text = std::move(text_in);
    e.pid = pid;
    e.window = window_of(pid);
    e.modifiers = modifiers;
    e.key = k;
    e.code = code;
    e.repeat = repeat;
    e.source = src;
    return x->on_key(e);
  }
  Verdict special(Key k, std::uint32_t modifiers = 0, std::uint32_t code = 0, bool repeat = false) {
    return key("", 100, modifiers, k, code, repeat);
  }
  void type(std::string_view s, std::int64_t pid = 100) {
    std::size_t pos = 0;
    while (pos < s.size()) {
      std::string one;
      text::append_utf8(one, text::next_scalar(s, pos));
      key(one, pid);
    }
  }
  // Waits (up to half a minute) for the popup thread to have shown the list.
  bool popup_shown() {
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (!x->popup_visible() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(5ms);
    return x->popup_visible();
  }
};

// ---- The filter, step by step ------------------------------------------------------------------

// The steps' order as the person meets it: where keys may not be read, the suggestion list's
// keys go to the field untouched even while the list shows (those steps come before the list's),
// and the list goes away; in a plain field the list takes them.
TEST(ExpanderFilter, TheListsKeysGoToTheFieldWhereKeysMayNotBeRead) {
  struct Row {
    const char* where;
    std::function<void(ExpandWorld&)> setup;
    Source source;
    bool list_takes;
  };
  const Row rows[] = {
      {"a plain field", [](ExpandWorld&) {}, Source::hardware, true},
      {"a password field", [](ExpandWorld& w) { w.fakes.desktop->password = true; }, Source::hardware, false},
      {"secure input", [](ExpandWorld& w) { w.fakes.desktop->secure = true; }, Source::hardware, false},
      {"our own process", [](ExpandWorld& w) { w.fakes.desktop->self = 100; }, Source::hardware, false},
      {"another program's key", [](ExpandWorld&) {}, Source::other, false},
  };
  const struct {
    Key key;
    const char* name;
  } keys[] = {{Key::tab, "Tab"}, {Key::down, "Down"}, {Key::escape, "Escape"}};
  for (const auto& row : rows) {
    for (const auto& k : keys) {
      SCOPED_TRACE(std::string(row.where) + ", " + k.name);
      ExpandWorld w;
      w.go();
      w.type(";sc");
      ASSERT_TRUE(w.popup_shown());
      row.setup(w);
      const Verdict v = w.key("", 100, 0, k.key, 23, false, row.source);
      if (row.list_takes) {
        EXPECT_EQ(v, Verdict::drop);
        EXPECT_EQ(w.fakes.keyboard->posted.empty(), k.key != Key::tab);  // Tab types the first row
        continue;
      }
      EXPECT_EQ(v, Verdict::keep);
      EXPECT_TRUE(w.fakes.keyboard->posted.empty());
      EXPECT_FALSE(w.x->popup_visible());
    }
  }
}

// One step alone, after ";si" was typed: what it answers (nothing: the next step looks) and
// whether the typed characters survive it (a final "g" still expands).
struct StepRow {
  const char* step;
  const char* what;
  std::function<void(ExpandWorld&)> before;
  std::function<void(KeyEvent&)> event;
  std::optional<Verdict> want;
  bool kept;
};

TEST(ExpanderFilter, EachStepAlone) {
  const auto none = [](ExpandWorld&) {};
  const auto plain = [](KeyEvent&) {};
  const auto key_of = [](Key k, std::uint32_t modifiers = 0) {
    return [k, modifiers](KeyEvent& e) {
      e.key = k;
      e.modifiers = modifiers;
    };
  };
  const StepRow rows[] = {
      {"inactive", "on", none, plain, std::nullopt, true},
      {"button", "a click clears", none, [](KeyEvent& e) { e.kind = KeyEvent::Kind::button; }, Verdict::keep, false},
      {"button", "a key passes on", none, plain, std::nullopt, true},
      {"own typing", "ours is kept as it is", none, [](KeyEvent& e) { e.source = Source::own; }, Verdict::keep, true},
      {"own typing", "a hardware key passes on", none, plain, std::nullopt, true},
      {"not hardware", "another program's key clears", none, [](KeyEvent& e) { e.source = Source::other; },
       Verdict::keep, false},
      {"held repeat", "a repeat of no finishing key passes on", none, [](KeyEvent& e) { e.repeat = true; },
       std::nullopt, true},
      {"pause or switch", "the same app soon after passes on", none, plain, std::nullopt, true},
      {"pause or switch", "another app clears and passes on", none,
       [](KeyEvent& e) {
         e.pid = 200;
         e.window = window_of(200);
       },
       std::nullopt, false},
      {"pause or switch", "another window of the same app clears and passes on", none,
       [](KeyEvent& e) { e.window = window_of(100) + 1; }, std::nullopt, false},
      {"own process", "our own process clears", [](ExpandWorld& w) { w.fakes.desktop->self = 100; }, plain,
       Verdict::keep, false},
      {"own window", "our window clears", [](ExpandWorld& w) { w.x->set_own_window(true); }, plain, Verdict::keep,
       false},
      {"password", "a password field clears", [](ExpandWorld& w) { w.fakes.desktop->password = true; }, plain,
       Verdict::keep, false},
      {"password", "secure input clears", [](ExpandWorld& w) { w.fakes.desktop->secure = true; }, plain,
       Verdict::keep, false},
      {"password", "a plain field passes on", none, plain, std::nullopt, true},
      {"chord or end", "Return clears", none, key_of(Key::return_key), Verdict::keep, false},
      {"chord or end", "Ctrl+a clears", none, key_of(Key::other, mods::control), Verdict::keep, false},
      {"chord or end", "Alt+Backspace clears", none, key_of(Key::backspace, mods::alt), Verdict::keep, false},
      {"chord or end", "Backspace passes on", none, key_of(Key::backspace), std::nullopt, true},
      {"backspace", "Alt+Backspace passes on", none, key_of(Key::backspace, mods::alt), std::nullopt, true},
      {"navigation", "an arrow clears", none, key_of(Key::left), Verdict::keep, false},
      {"navigation", "a letter passes on", none, plain, std::nullopt, true},
      {"match", "no character clears", none, [](KeyEvent& e) { e.text.clear(); }, Verdict::keep, false},
  };
  for (const auto& row : rows) {
    ExpandWorld w;
    w.go();
    w.type(";si");
    row.before(w);
    KeyEvent e;
    e.text = "x";
    e.pid = 100;
    e.window = window_of(100);
    row.event(e);
    EXPECT_EQ(w.x->run_step(row.step, e), row.want) << row.step << ": " << row.what;
    // Back to an ordinary field for the last key (leaving our window clears on its own).
    if (std::string_view(row.step) == "own window") w.x->set_own_window(false);
    w.fakes.desktop->self = 1;
    w.fakes.desktop->password = false;
    w.fakes.desktop->secure = false;
    w.key("g");
    EXPECT_EQ(w.fakes.keyboard->typed().find("Best regards") != std::string::npos, row.kept)
        << row.step << ": " << row.what;
  }
}

// A plain Backspace takes back one character: ";sig" is then one "g" away again.
TEST(ExpanderFilter, TheBackspaceStepTakesBackOneCharacter) {
  ExpandWorld w;
  w.go();
  w.type(";sia");
  KeyEvent e;
  e.key = Key::backspace;
  e.pid = 100;
  e.window = window_of(100);
  EXPECT_EQ(w.x->run_step("backspace", e), Verdict::keep);
  w.key("g");
  EXPECT_TRUE(w.fakes.keyboard->typed().find("Best regards") != std::string::npos);
}

struct FilterRow {
  const char* name;
  // Runs between ";si" and the final "g".
  std::function<void(ExpandWorld&)> between;
  bool expands;
};

TEST(ExpanderFilter, EachStepBetweenTheHalvesOfATrigger) {
  const FilterRow rows[] = {
      {"nothing between", [](ExpandWorld&) {}, true},
      {"our own posted key passes untouched",
       [](ExpandWorld& w) { EXPECT_EQ(w.key("x", 100, 0, Key::other, 0, false, Source::own), Verdict::keep); }, true},
      {"another program's key clears",
       [](ExpandWorld& w) { EXPECT_EQ(w.key("x", 100, 0, Key::other, 0, false, Source::other), Verdict::keep); },
       false},
      {"a mouse click clears",
       [](ExpandWorld& w) {
         KeyEvent e;
         e.kind = KeyEvent::Kind::button;
         EXPECT_EQ(w.x->on_key(e), Verdict::keep);
       },
       false},
      {"another target app clears", [](ExpandWorld& w) { w.key("x", 200); w.special(Key::backspace); }, false},
      {"another window of the same app clears",
       [](ExpandWorld& w) {
         KeyEvent e;
         e.text = "x";
         e.pid = 100;
         e.window = window_of(100) + 1;
         w.x->on_key(e);
         w.special(Key::backspace);
       },
       false},
      {"8000 ms idle still counts", [](ExpandWorld& w) { w.fakes.clock->advance(8000ms); }, true},
      {"8001 ms idle clears", [](ExpandWorld& w) { w.fakes.clock->advance(8001ms); }, false},
      {"own window focused", [](ExpandWorld& w) { w.x->set_own_window(true); }, false},
      {"own window focused and left again",
       [](ExpandWorld& w) {
         w.x->set_own_window(true);
         w.x->set_own_window(false);
       },
       false},
      {"secure input", [](ExpandWorld& w) { w.fakes.desktop->secure = true; }, false},
      {"an input method", [](ExpandWorld& w) { w.fakes.desktop->plain = false; w.x->probe_layout(); }, false},
      {"Control chord", [](ExpandWorld& w) { EXPECT_EQ(w.key("c", 100, mods::control), Verdict::keep); }, false},
      {"Super chord", [](ExpandWorld& w) { w.key("c", 100, mods::super); }, false},
      {"Return", [](ExpandWorld& w) { w.special(Key::return_key); }, false},
      {"Tab without a list", [](ExpandWorld& w) { w.special(Key::tab); }, false},
      {"Left arrow", [](ExpandWorld& w) { w.special(Key::left); }, false},
      {"Home", [](ExpandWorld& w) { w.special(Key::home); }, false},
      {"forward Delete", [](ExpandWorld& w) { w.special(Key::forward_delete); }, false},
      {"Backspace after a wrong letter",
       [](ExpandWorld& w) {
         w.key("x");
         EXPECT_EQ(w.special(Key::backspace), Verdict::keep);
       },
       true},
      {"Alt+Backspace clears", [](ExpandWorld& w) { w.special(Key::backspace, mods::alt); }, false},
      {"a key typing two characters", [](ExpandWorld& w) { w.key("ab"); }, false},
      {"Shift alone changes nothing", [](ExpandWorld& w) { w.special(Key::other, mods::shift); }, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // No suggestion list: its keys are the popup's tests.
    ExpandWorld w(false, [](state::Settings& s) { s.snippet_suggest = false; });
    w.go();
    w.type(";si");
    row.between(w);
    const Verdict v = w.key("g");
    EXPECT_EQ(w.fakes.keyboard->typed() == "Best regards, Ada", row.expands) << w.fakes.keyboard->typed();
    EXPECT_EQ(v, row.expands ? Verdict::drop : Verdict::keep);
  }
}

TEST(ExpanderFilter, KeysAreLeftAloneWhereTheyMayNotBeRead) {
  struct Row {
    const char* name;
    std::function<void(ExpandWorld&)> setup;
    std::int64_t pid;
  };
  const Row rows[] = {
      {"the hook is stopped", [](ExpandWorld& w) { w.x->stop(); }, 100},
      {"our own process", [](ExpandWorld&) {}, 1},
      {"a denied app", [](ExpandWorld& w) { w.fakes.desktop->exes[300] = "/opt/anydesk/AnyDesk"; }, 300},
      {"an app whose executable can't be read", [](ExpandWorld&) {}, 400},
      {"before the first probe", [](ExpandWorld& w) { w.fakes.desktop->plain = false; w.x->probe_layout(); }, 100},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ExpandWorld w;
    w.go();
    row.setup(w);
    w.type(";si", row.pid);
    EXPECT_EQ(w.key("g", row.pid), Verdict::keep);
    EXPECT_TRUE(w.fakes.keyboard->posted.empty());
  }
}

TEST(ExpanderFilter, AnExpansionDeletesWhatReachedTheApp) {
  // A hook that only listens lets the completing key through: all four characters go.
  for (const bool swallows : {false, true}) {
    SCOPED_TRACE(swallows);
    ExpandWorld w(swallows);
    w.go();
    w.type(";si");
    EXPECT_EQ(w.key("g"), Verdict::drop);
    const std::size_t erased = swallows ? 3 : 4;
    EXPECT_EQ(w.fakes.keyboard->count("⌫"), erased);
    ASSERT_EQ(w.fakes.keyboard->posted.size(), erased + 1);
    EXPECT_EQ(w.fakes.keyboard->posted.back(), "[Best regards, Ada]");
  }
}

// A password field is never read: its keys reach neither the matcher nor the list.
TEST(ExpanderFilter, KeysInAPasswordFieldReachNeitherMatcherNorList) {
  ExpandWorld w;
  w.go();
  w.fakes.desktop->password = true;
  w.type(";sc");
  EXPECT_EQ(w.x->suggestion(), std::nullopt);
  EXPECT_FALSE(w.x->popup_visible());
  EXPECT_TRUE(w.fakes.surface->ops().empty());
  EXPECT_EQ(w.key("a"), Verdict::keep);
  EXPECT_TRUE(w.fakes.keyboard->posted.empty());
}

// The verdict on a key comes before its typing: a hook holding a grab lets the keyboard go in
// between, and only then are the keys typed.
TEST(ExpanderFilter, TheVerdictComesBeforeTheTyping) {
  const auto event = [](std::string text_in, Key k, std::uint32_t code) {
    KeyEvent e;
    e.text = std::move(text_in);
    e.pid = 100;
    e.window = window_of(100);
    e.key = k;
    e.code = code;
    return e;
  };
  ExpandWorld w;
  w.go();
  w.type(";sc");
  ASSERT_TRUE(w.popup_shown());
  EXPECT_EQ(w.x->decide(event("", Key::tab, 23)), Verdict::drop);
  EXPECT_TRUE(w.fakes.keyboard->posted.empty());
  w.x->type_pending();
  EXPECT_EQ(w.fakes.keyboard->count("⌫"), 3u);
  EXPECT_FALSE(w.fakes.keyboard->typed().empty());
  w.x->type_pending();  // typed once only
  EXPECT_EQ(w.fakes.keyboard->count("⌫"), 3u);

  w.fakes.keyboard->posted.clear();
  w.type(" ;si");
  EXPECT_EQ(w.x->decide(event("g", Key::other, 42)), Verdict::drop);
  EXPECT_TRUE(w.fakes.keyboard->posted.empty());
  w.x->type_pending();
  EXPECT_EQ(w.fakes.keyboard->typed(), "Best regards, Ada");
}

// The focus moves to the other window after `keys` keys were sent.
void focus_moves_after(ExpandWorld& w, int keys, std::int64_t pid, std::uint64_t window) {
  w.fakes.keyboard->after_key = [&d = *w.fakes.desktop, left = keys, pid, window]() mutable {
    if (--left == 0) d.focus_on(pid, window);
  };
}

// The person may switch windows while the clipboard is read or the text is typed, to another
// app or to another window of the same one: the key after the switch and every one after it
// go nowhere, nothing is erased there, and no use is counted.
TEST(ExpanderFilter, AFocusMovedAwayStopsTheTyping) {
  struct Row {
    const char* name;
    std::function<void(ExpandWorld&)> setup;
    std::string trigger;
    std::vector<std::string> posted;
  };
  const Row rows[] = {
      {"the focus stays", [](ExpandWorld&) {}, ";clip",
       {"⌫", "⌫", "⌫", "⌫", "⌫", "[Paste: from the clip]", "[board]"}},
      {"the focus moves while the clipboard is read",
       [](ExpandWorld& w) {
         w.fakes.pasteboard->while_read = [&d = *w.fakes.desktop] { d.focus_on(200, window_of(200)); };
       },
       ";clip", {}},
      {"another window of the same app while the clipboard is read",
       [](ExpandWorld& w) {
         w.fakes.pasteboard->while_read = [&d = *w.fakes.desktop] { d.focus_on(100, window_of(100) + 1); };
       },
       ";clip", {}},
      {"between the Backspaces", [](ExpandWorld& w) { focus_moves_after(w, 2, 200, window_of(200)); }, ";clip",
       {"⌫", "⌫"}},
      {"another window of the same app between the Backspaces",
       [](ExpandWorld& w) { focus_moves_after(w, 2, 100, window_of(100) + 1); }, ";clip", {"⌫", "⌫"}},
      {"after the first piece",
       [](ExpandWorld& w) {
         w.fakes.keyboard->after_piece = [&d = *w.fakes.desktop] { d.focus_on(200, window_of(200)); };
       },
       ";long", {"⌫", "⌫", "⌫", "⌫", "⌫", "[" + std::string(20, 'a') + "]"}},
      {"another window of the same app within a piece",
       [](ExpandWorld& w) { focus_moves_after(w, 5 + 7, 100, window_of(100) + 1); }, ";long",
       {"⌫", "⌫", "⌫", "⌫", "⌫", "[" + std::string(7, 'a') + "]"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ExpandWorld w(false, [](state::Settings& s) { s.snippet_suggest = false; });
    auto lib = snippets::load(w.world.env());
    lib.snippets.push_back(snip(";long", std::string(30, 'a') + "{cursor}b"));
    ASSERT_TRUE(snippets::save(w.world.env(), lib).has_value());
    w.go();
    w.x->reload();
    row.setup(w);
    w.type(row.trigger.substr(0, row.trigger.size() - 1));
    w.key(row.trigger.substr(row.trigger.size() - 1));
    EXPECT_EQ(w.fakes.keyboard->posted, row.posted);
    w.x.reset();  // its use-counting thread is joined
    std::uint32_t uses = 0;
    for (const auto& sn : snippets::load(w.world.env()).snippets) {
      if (sn.trigger == row.trigger) uses = sn.uses;
    }
    EXPECT_EQ(uses, std::string_view(row.name) == "the focus stays" ? 1u : 0u);
  }
}

// A modifier the person holds once their keys are let go stops the typing (the keyboard says so):
// the person hears the bell and is told why, from a trigger and from the picker alike. A
// typing stopped because the focus moved stops silently.
TEST(ExpanderFilter, AHeldModifierStopsTheSnippetWithTheBellAndASentence) {
  const std::string told = std::string(kModifierStopTitle) + ": " + std::string(kModifierStopBody);
  struct Row {
    const char* name;
    bool picker;
    std::function<void(Fakes&)> setup;
    std::string typed;
    int beeps;
    std::vector<std::string> told;
  };
  const Row rows[] = {
      {"nothing held", false, [](Fakes&) {}, "Best regards, Ada", 0, {}},
      {"a modifier after five characters", false, [](Fakes& f) { f.keyboard->modifier_after = 5; }, "Best ", 1,
       {told}},
      {"a modifier before the first", false, [](Fakes& f) { f.keyboard->modifier_after = 0; }, "", 1, {told}},
      {"the focus moved away", false,
       [](Fakes& f) { f.keyboard->after_key = [&d = *f.desktop] { d.focus_on(200, window_of(200)); }; }, "", 0,
       {}},
      {"the picker, a modifier after three", true, [](Fakes& f) { f.keyboard->modifier_after = 3; }, "Hi ", 1,
       {told}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ExpandWorld w(false, [](state::Settings& s) { s.snippet_suggest = false; });
    w.go();
    row.setup(w.fakes);
    if (row.picker) {
      EXPECT_EQ(w.x->type_into(100, "Hi there", true), row.typed == "Hi there");
    } else {
      w.type(";si");
      w.key("g");
    }
    EXPECT_EQ(w.fakes.keyboard->typed(), row.typed);
    EXPECT_EQ(w.fakes.desktop->beeps.load(), row.beeps);
    std::lock_guard lock(w.fakes.told->mu);
    EXPECT_EQ(w.fakes.told->lines, row.told);
  }
}

// What the person types while a snippet goes in is held until it is in, whether the snippet came
// from a trigger or from the list; the picker's typing holds nothing.
TEST(ExpanderFilter, ThePersonsKeysAreHeldWhileASnippetIsTyped) {
  ExpandWorld w;
  w.go();
  w.type(";si");
  EXPECT_EQ(w.key("g"), Verdict::drop);
  w.type(" ;sc");
  ASSERT_TRUE(w.popup_shown());
  EXPECT_EQ(w.special(Key::tab, 0, 23), Verdict::drop);
  const auto& kb = *w.fakes.keyboard;
  EXPECT_EQ(kb.holds, 2);
  EXPECT_EQ(kb.let_gos, 2);
  EXPECT_EQ(kb.unheld_keys, 0);
  EXPECT_GT(kb.posted.size(), 2u);
}

// Keys typed after the trigger that reached the app before the hold stand after the trigger
// there: plain characters are erased with it and handed on again after the text; a key whose
// effect can't be taken back (an arrow, a chord, a modifier) leaves everything as it is, and the
// person hears that the snippet didn't come.
TEST(ExpanderFilter, KeysThatSlippedPastTheHold) {
  const auto typed = [](std::string text_in, Key k = Key::other, std::uint32_t modifiers = 0) {
    KeyEvent e;
    e.text = std::move(text_in);
    e.key = k;
    e.modifiers = modifiers;
    return e;
  };
  const std::vector<KeyEvent> two{typed(" "), typed("a")};
  struct Row {
    const char* what;
    std::optional<std::vector<KeyEvent>> slipped;
    bool moved_away;  // the focus is elsewhere before the first Backspace
    std::size_t erased;
    bool typed;
    int hand_ons;
    int beeps;
  };
  const Row rows[] = {
      {"none", std::vector<KeyEvent>{}, false, 4, true, 0, 0},
      {"two characters", two, false, 6, true, 1, 0},
      {"two characters, the focus gone", two, true, 0, false, 0, 0},
      {"an arrow", std::vector<KeyEvent>{typed(" "), typed("", Key::left)}, false, 0, false, 0, 1},
      {"a chord", std::vector<KeyEvent>{typed("a", Key::other, mods::control)}, false, 0, false, 0, 1},
      {"a Backspace", std::vector<KeyEvent>{typed("", Key::backspace)}, false, 0, false, 0, 1},
      {"a modifier", std::nullopt, false, 0, false, 0, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ExpandWorld w;
    w.go();
    w.type(";si");
    KeyEvent g = typed("g");
    g.pid = 100;
    g.window = window_of(100);
    ASSERT_EQ(w.x->decide(g), Verdict::drop);
    if (row.moved_away) w.fakes.keyboard->focus = [] { return window_of(200); };
    testing::FakeLateKeys late(*w.fakes.keyboard, row.slipped);
    w.x->type_pending(late);
    const auto& kb = *w.fakes.keyboard;
    EXPECT_TRUE(late.asked_while_held);
    EXPECT_EQ(kb.holds, kb.let_gos);
    EXPECT_EQ(kb.count("⌫"), row.erased);
    EXPECT_EQ(kb.typed(), row.typed ? "Best regards, Ada" : "");
    EXPECT_EQ(late.hand_ons, row.hand_ons);
    EXPECT_EQ(w.fakes.desktop->beeps.load(), row.beeps);
  }
}

// The erasing is told what the app holds before its caret, as the person typed it: the trigger
// (its last character only where the hook let it through), the keys that slipped past the hold
// after it, or what the list's Tab took. A page that hasn't taken them yet is waited for.
TEST(ExpanderFilter, TheErasingKnowsWhatTheAppHolds) {
  const auto slipped = [](std::string text_in) {
    KeyEvent e;
    e.text = std::move(text_in);
    return e;
  };
  struct Row {
    const char* what;
    bool swallows;
    std::string typed;
    std::optional<std::vector<KeyEvent>> late;  // nothing: the key ends it as the person types it
    std::string holds;
  };
  const Row rows[] = {
      {"a trigger", false, ";sig", std::nullopt, ";sig"},
      {"a trigger after words", false, "Ana ;sig", std::nullopt, ";sig"},
      {"its last key swallowed", true, ";sig", std::nullopt, ";si"},
      {"an emoji name, its colon swallowed", true, "x :fire:", std::nullopt, ":fire"},
      {"keys slipped past the hold", true, ";sig", std::vector<KeyEvent>{slipped(" "), slipped("é")}, ";si é"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ExpandWorld w(row.swallows);
    w.go();
    if (!row.late) {
      w.type(row.typed);
    } else {
      w.type(row.typed.substr(0, row.typed.size() - 1));
      KeyEvent last = slipped(row.typed.substr(row.typed.size() - 1));
      last.pid = 100;
      last.window = window_of(100);
      ASSERT_EQ(w.x->decide(last), Verdict::drop);
      testing::FakeLateKeys late(*w.fakes.keyboard, row.late);
      w.x->type_pending(late);
    }
    EXPECT_EQ(w.fakes.keyboard->before_caret, std::vector<std::string>{row.holds});
    EXPECT_EQ(w.fakes.keyboard->count("⌫"), text::scalar_count(row.holds));
  }
  // The list's Tab: what was typed towards the row it took.
  ExpandWorld w;
  w.go();
  w.type("Ana ;sc");
  ASSERT_TRUE(w.popup_shown());
  EXPECT_EQ(w.special(Key::tab, 0, 23), Verdict::drop);
  EXPECT_EQ(w.fakes.keyboard->before_caret, std::vector<std::string>{";sc"});
}

TEST(ExpanderFilter, ARefusedTypingLeavesTheKeyToTheApp) {
  ExpandWorld w;
  w.go();
  w.fakes.desktop->password = true;
  w.type(";si");
  EXPECT_EQ(w.key("g"), Verdict::keep);
  EXPECT_TRUE(w.fakes.keyboard->posted.empty());
  // The typed characters are gone: the rest of another trigger alone doesn't expand.
  w.fakes.desktop->password = false;
  EXPECT_EQ(w.key("g"), Verdict::keep);
}

TEST(ExpanderFilter, TheCaretEndsWhereTheCursorPlaceholderWas) {
  ExpandWorld w;
  w.go();
  w.type(";add");
  EXPECT_EQ(w.key("r"), Verdict::drop);
  const std::vector<std::string> want{"⌫", "⌫", "⌫", "⌫", "⌫", "[Ring 1ab]", "←", "←"};
  EXPECT_EQ(w.fakes.keyboard->posted, want);
}

TEST(ExpanderFilter, EmojiNamesAreTypedAsTheyAre) {
  ExpandWorld w;
  w.go();
  w.type(":fire");
  EXPECT_EQ(w.key(":"), Verdict::drop);
  EXPECT_EQ(w.fakes.keyboard->count("⌫"), 6u);
  EXPECT_EQ(w.fakes.keyboard->typed(), "🔥");
}

// ---- The popup -----------------------------------------------------------------------------------

TEST(ExpanderPopup, ShowsUnderTheCaretAndWraps) {
  ExpandWorld w;
  w.go();
  // ";s" opens the list with six rows; "c" narrows it to three in place. (Typed before the list
  // went up, it would show with three at once.)
  w.type(";s");
  ASSERT_TRUE(w.fakes.surface->wait_ops(4));
  w.type("c");
  ASSERT_TRUE(w.fakes.surface->wait_ops(6));
  EXPECT_EQ(w.fakes.surface->ops(), (std::vector<std::string>{"move 100,224", "size 360x256", "emit show", "show",
                                                              "size 360x136", "emit show"}));
  ASSERT_TRUE(w.popup_shown());
  const auto first = w.fakes.surface->views().at(1);
  ASSERT_EQ(first.items.size(), 3u);
  EXPECT_EQ(first.sel, 0u);
  const std::string dumped = to_json(first).dump();
  EXPECT_TRUE(dumped.starts_with(R"({"kind":"show","items":[{"label":";sc)")) << dumped;
  EXPECT_TRUE(dumped.ends_with(R"("detail":"Score it"}],"sel":0})") || dumped.ends_with(R"( it"}],"sel":0})")) << dumped;

  w.fakes.surface->clear();
  struct Step {
    Key key;
    std::uint32_t sel;
  };
  std::size_t moves = 0;
  for (const Step s : {Step{Key::up, 2}, Step{Key::down, 0}, Step{Key::down, 1}, Step{Key::down, 2},
                       Step{Key::down, 0}}) {
    EXPECT_EQ(w.special(s.key), Verdict::drop);
    // A size and an emit for each move (moves made before the list followed the last show once).
    ASSERT_TRUE(w.fakes.surface->wait_ops(2 * ++moves));
  }
  std::vector<std::uint32_t> sels;
  for (const auto& v : w.fakes.surface->views()) {
    EXPECT_EQ(v.kind, "update");
    sels.push_back(v.sel);
  }
  EXPECT_EQ(sels, (std::vector<std::uint32_t>{2, 0, 1, 2, 0}));
  EXPECT_TRUE(w.fakes.keyboard->posted.empty());
}

TEST(ExpanderPopup, ReturnGoesToTheAppUntilTheSelectionMoved) {
  {
    ExpandWorld w;
    w.go();
    w.type(";sc");
    ASSERT_TRUE(w.popup_shown());
    EXPECT_EQ(w.special(Key::return_key), Verdict::keep);
    EXPECT_FALSE(w.x->popup_visible());
    EXPECT_TRUE(w.fakes.keyboard->posted.empty());
    EXPECT_EQ(w.x->suggestion(), std::nullopt);
  }
  {
    ExpandWorld w;
    w.go();
    w.type(";s");
    ASSERT_TRUE(w.fakes.surface->wait_ops(4));
    w.type("c");
    ASSERT_TRUE(w.popup_shown());
    ASSERT_TRUE(w.fakes.surface->wait_ops(6));
    const auto rows = w.fakes.surface->views().at(1).items;
    EXPECT_EQ(w.special(Key::down), Verdict::drop);
    EXPECT_EQ(w.special(Key::return_key, 0, 36), Verdict::drop);
    // The three characters typed for the list go, then the second row's snippet.
    ASSERT_EQ(w.fakes.keyboard->posted.size(), 4u);
    EXPECT_EQ(w.fakes.keyboard->count("⌫"), 3u);
    const std::string second = rows.at(1).label == ";scope" ? "Scope it" : rows.at(1).label == ";scan" ? "Scan it" : "Score it";
    EXPECT_EQ(w.fakes.keyboard->typed(), second);
  }
}

TEST(ExpanderPopup, TabAcceptsAndItsRepeatsAreSwallowed) {
  ExpandWorld w;
  w.go();
  w.type(";sc");
  ASSERT_TRUE(w.popup_shown());
  EXPECT_EQ(w.special(Key::tab, 0, 23), Verdict::drop);
  EXPECT_EQ(w.fakes.keyboard->count("⌫"), 3u);
  const auto posted = w.fakes.keyboard->posted.size();
  EXPECT_EQ(w.special(Key::tab, 0, 23, true), Verdict::drop);
  EXPECT_EQ(w.special(Key::tab, 0, 23, true), Verdict::drop);
  // A fresh press goes to the app.
  EXPECT_EQ(w.special(Key::tab, 0, 23, false), Verdict::keep);
  EXPECT_EQ(w.special(Key::tab, 0, 23, true), Verdict::keep);
  EXPECT_EQ(w.fakes.keyboard->posted.size(), posted);
}

TEST(ExpanderPopup, EscapeAndChordsClose) {
  struct Row {
    const char* name;
    Key key;
    std::uint32_t modifiers;
    Verdict verdict;
  };
  for (const Row row : {Row{"Escape", Key::escape, 0, Verdict::drop}, Row{"Control+Down", Key::down, mods::control, Verdict::keep},
                        Row{"Alt+Up", Key::up, mods::alt, Verdict::keep}}) {
    SCOPED_TRACE(row.name);
    ExpandWorld w;
    w.go();
    w.type(";sc");
    ASSERT_TRUE(w.popup_shown());
    EXPECT_EQ(w.special(row.key, row.modifiers), row.verdict);
    EXPECT_FALSE(w.x->popup_visible());
    EXPECT_EQ(w.x->suggestion(), std::nullopt);
    // More letters don't bring the list back.
    w.key("o");
    EXPECT_FALSE(w.x->popup_visible());
    EXPECT_TRUE(w.fakes.keyboard->posted.empty());
  }
}

TEST(ExpanderPopup, NoListWithSuggestionsOffButTriggersStillExpand) {
  ExpandWorld w(false, [](state::Settings& s) { s.snippet_suggest = false; });
  w.go();
  w.type(";sc");
  w.type("ope");
  EXPECT_TRUE(w.fakes.surface->ops().empty());
  EXPECT_EQ(w.fakes.keyboard->typed(), "Scope it");
}

TEST(ExpanderPopup, PlacedAboveNearTheBottomAndKeptOnTheMonitor) {
  struct Row {
    const char* name;
    std::optional<Rect> caret;
    std::string move;
  };
  const Row rows[] = {
      {"under the caret", Rect{100, 200, 2, 18}, "move 100,224"},
      {"above near the bottom (six rows at first)", Rect{100, 900, 2, 18}, "move 100,638"},
      {"pushed left at the right edge", Rect{1500, 200, 2, 18}, "move 1240,224"},
      {"under the pointer without a caret", std::nullopt, "move 50,82"},
      {"a caret at 0,0 counts as none", Rect{0, 0, 2, 18}, "move 50,82"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ExpandWorld w;
    w.fakes.surface->caret_rect = row.caret;
    w.go();
    w.type(";s");
    ASSERT_TRUE(w.fakes.surface->wait_ops(4));
    w.type("c");
    ASSERT_TRUE(w.popup_shown());
    EXPECT_EQ(w.fakes.surface->ops().at(0), row.move);
  }
}

// A list placed above the caret with three rows, then given six by a Backspace: it grows upward,
// and no size it takes covers the caret's line (y 900 to 918).
TEST(ExpanderPopup, AListAboveTheCaretNeverGrowsOverIt) {
  ExpandWorld w;
  w.fakes.surface->caret_rect = Rect{100, 900, 2, 18};
  w.go();
  // Shown with six rows (4 ops), moved down and shrunk to three (3), then hidden (1): no snippet
  // matches ";scx". Each key is typed once the list has followed the last.
  w.type(";s");
  ASSERT_TRUE(w.fakes.surface->wait_ops(4));
  w.type("c");
  ASSERT_TRUE(w.fakes.surface->wait_ops(7));
  w.type("x");
  ASSERT_TRUE(w.fakes.surface->wait_ops(8));
  ASSERT_EQ(w.fakes.surface->ops().back(), "hide");
  w.fakes.surface->clear();
  w.special(Key::backspace);  // ";sc": three rows, a new list
  ASSERT_TRUE(w.popup_shown());
  ASSERT_TRUE(w.fakes.surface->wait_ops(4));
  w.special(Key::backspace);  // ";s": six rows
  const bool grown = w.fakes.surface->wait_ops(7);
  const auto ops = w.fakes.surface->ops();
  ASSERT_TRUE(grown) << "waited for the list to be moved up and given six rows; saw: " << fmt::format("{}", fmt::join(ops, "; "));
  EXPECT_EQ(ops.front(), "move 100,758");
  double top = 0;
  int sizes = 0;
  for (const auto& op : ops) {
    if (op.starts_with("move ")) top = std::stod(op.substr(op.find(',') + 1));
    if (!op.starts_with("size 360x")) continue;
    ++sizes;
    const double height = std::stod(op.substr(9));
    EXPECT_LE(top + height, 900 - kCaretGap) << op << " at " << top;
  }
  EXPECT_EQ(sizes, 2);
  EXPECT_EQ(ops.back(), "emit show");
}

// ---- Typing rules ----------------------------------------------------------------------------------

TEST(ExpanderTyping, Typeable) {
  struct Row {
    std::string in;
    std::u16string out;
  };
  const Row rows[] = {
      {"a\nb\nc", u"a b c"},        {"a\r\nb", u"a b"},        {"tab\there", u"tab here"},
      {"x\u0085y\u2028z\u2029", u"x y z "}, {"\x7f", u" "},     {"né 😀", u"né 😀"},
  };
  for (const auto& row : rows) EXPECT_EQ(typeable(row.in), row.out) << row.in;
}

TEST(ExpanderTyping, ChunksNeverSplitACharacter) {
  struct Row {
    std::u16string in;
    std::vector<std::size_t> sizes;
  };
  const std::u16string forty_one(41, u'a');
  std::u16string surrogate_at_20(19, u'a');
  surrogate_at_20 += u"😀";
  surrogate_at_20 += std::u16string(10, u'b');
  std::u16string ends_on_pair(18, u'a');
  ends_on_pair += u"😀";
  const Row rows[] = {
      {forty_one, {20, 20, 1}},
      {surrogate_at_20, {19, 12}},
      {ends_on_pair, {20}},
      {u"", {}},
  };
  for (const auto& row : rows) {
    std::vector<std::size_t> sizes;
    std::u16string joined;
    for (const auto c : chunks(row.in)) {
      sizes.push_back(c.size());
      joined += c;
    }
    EXPECT_EQ(sizes, row.sizes);
    EXPECT_EQ(joined, row.in);
  }
}

TEST(ExpanderTyping, LeftPressesCountGraphemes) {
  struct Row {
    std::string after;
    std::size_t lefts;
  };
  const Row rows[] = {
      {"hello", 5},
      {"👨‍👩‍👧‍👦", 1},
      {"e\u0301x", 2},
      {"🇩🇪!", 2},
      {"a\r\nb", 3},
      {std::string(4500, 'z'), 4000},
      {"", 0},
  };
  for (const auto& row : rows) {
    Fakes fakes;
    dustpail::testing::World world;
    Expander x(fakes.ports(world.env()));
    EXPECT_TRUE(x.type_filled(Target{100, window_of(100)}, 0, snippets::Filled{"x", row.after}));
    EXPECT_EQ(fakes.keyboard->count("←"), row.lefts) << row.after.substr(0, 20);
  }
}

TEST(ExpanderTyping, PiecesOfTwentyUnits) {
  Fakes fakes;
  dustpail::testing::World world;
  Expander x(fakes.ports(world.env()));
  std::string text_in(19, 'a');
  text_in += "😀";
  text_in += std::string(21, 'b');
  EXPECT_TRUE(x.type_out(Target{100, window_of(100)}, 2, text_in));
  EXPECT_EQ(fakes.keyboard->piece_units, (std::vector<std::size_t>{19, 20, 3}));
  EXPECT_EQ(fakes.keyboard->typed(), text_in);
  EXPECT_EQ(fakes.keyboard->count("⌫"), 2u);
}

TEST(ExpanderTyping, NothingIsPostedIntoAPasswordFieldAnotherAppOrWithoutAKeyboard) {
  Fakes fakes;
  dustpail::testing::World world;
  Expander x(fakes.ports(world.env()));
  fakes.desktop->password = true;
  EXPECT_FALSE(x.type_out(Target{100, window_of(100)}, 3, "abc"));
  fakes.desktop->password = false;
  EXPECT_FALSE(x.type_filled(Target{200, window_of(200)}, 3, snippets::Filled{"abc", "d"}));
  fakes.keyboard->is_ready = false;
  EXPECT_FALSE(x.type_filled(Target{100, window_of(100)}, 3, snippets::Filled{"abc", "d"}));
  EXPECT_TRUE(fakes.keyboard->posted.empty());
}

// ---- The clipboard ---------------------------------------------------------------------------------

TEST(ExpanderClipboard, WhatFillsThePlaceholder) {
  struct Row {
    const char* name;
    std::vector<std::string> types;
    std::optional<std::string> content;
    std::string want;
    bool text_read;
  };
  const Row rows[] = {
      {"plain text", {"UTF8_STRING"}, "hello", "Paste: hello", true},
      {"marked by a password manager (KDE)", {"UTF8_STRING", "x-kde-passwordManagerHint"}, "secret", "Paste: ", false},
      {"marked concealed", {"org.nspasteboard.ConcealedType", "UTF8_STRING"}, "secret", "Paste: ", false},
      {"marked transient", {"org.nspasteboard.TransientType"}, "secret", "Paste: ", false},
      {"marked generated", {"org.nspasteboard.AutoGeneratedType"}, "secret", "Paste: ", false},
      {"a password manager's own type", {"com.agilebits.onepassword"}, "secret", "Paste: ", false},
      {"no text", {"image/png"}, std::nullopt, "Paste: ", true},
      {"too long", {"UTF8_STRING"}, std::string(200001, 'x'), "Paste: ", true},
      {"long but allowed, cut to 2000", {"UTF8_STRING"}, std::string(200000, 'y'), "Paste: " + std::string(2000, 'y'), true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Fakes fakes;
    dustpail::testing::World world;
    fakes.pasteboard->offered = row.types;
    fakes.pasteboard->content = row.content;
    Expander x(fakes.ports(world.env()));
    EXPECT_EQ(x.filled_text("Paste: {clipboard}", time::now()), row.want);
    EXPECT_EQ(fakes.pasteboard->text_reads.load() > 0, row.text_read);
    EXPECT_EQ(fakes.desktop->beeps.load(), 0) << "the clipboard answered";
  }
}

// A password manager may copy its entry between the look at the clipboard's types and the read of
// its text: the text is then the entry's, and the types read before it the plain text's.
TEST(ExpanderClipboard, AnEntryCopiedWhileTheClipboardIsReadIsLeftOut) {
  Fakes fakes;
  dustpail::testing::World world;
  fakes.pasteboard->offered = {"UTF8_STRING"};
  fakes.pasteboard->content = "hunter2";
  fakes.pasteboard->offered_after_text = std::vector<std::string>{"UTF8_STRING", "x-kde-passwordManagerHint"};
  Expander x(fakes.ports(world.env()));
  EXPECT_EQ(x.filled_text("Paste: {clipboard}", time::now()), "Paste: ");
}

// A clipboard owner slow to answer on a busy machine gives the text late, not never: it is read
// from the moment the trigger is typed, while the person's keys are being held, and the text is
// in the snippet with the program's own limit on the wait that follows.
TEST(ExpanderClipboard, ASlowClipboardHasTheTimeOfTheHold) {
  ExpandWorld w(false, [](state::Settings& s) { s.snippet_suggest = false; });
  w.fakes.pasteboard->hold = true;
  w.fakes.pasteboard->content = "Pasted";
  // The owner answers only while the keys are being held; the hold lasts until it has.
  bool answered_in_hold = false;
  w.fakes.keyboard->while_holding = [&pb = *w.fakes.pasteboard, &answered_in_hold] {
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (pb.types_reads.load() == 0 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(1ms);
    if (pb.types_reads.load() == 0) return;
    pb.release();
    while (pb.text_reads.load() == 0 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(1ms);
    answered_in_hold = pb.text_reads.load() > 0;
  };
  auto ports = w.fakes.ports(w.world.env());
  ports.limits.clipboard = 250ms;
  w.x = std::make_unique<Expander>(std::move(ports));
  w.go();
  w.type(";cli");
  w.key("p");
  EXPECT_TRUE(answered_in_hold) << "the clipboard wasn't read while the keys were held";
  EXPECT_EQ(w.fakes.keyboard->typed(), "Paste: Pasted");
  EXPECT_EQ(w.fakes.desktop->beeps.load(), 0);
  w.fakes.pasteboard->release();
}

TEST(ExpanderClipboard, ALateClipboardIsNotWaitedFor) {
  Fakes fakes;
  dustpail::testing::World world;
  fakes.pasteboard->hold = true;
  auto ports = fakes.ports(world.env());
  ports.limits.clipboard = 50ms;
  Expander x(std::move(ports));
  EXPECT_EQ(x.filled_text("Paste: {clipboard}!", time::now()), "Paste: !");
  EXPECT_EQ(fakes.desktop->beeps.load(), 1) << "the person wasn't told the clipboard didn't come";
  // The reader answers after the snippet was filled; nobody listens then, and the expander
  // joins its thread when it goes.
  fakes.pasteboard->release();
}

TEST(ExpanderClipboard, NotReadWithoutThePlaceholder) {
  Fakes fakes;
  dustpail::testing::World world;
  Expander x(fakes.ports(world.env()));
  EXPECT_EQ(x.filled_text("no clipboard here{cursor} after", time::now()), "no clipboard here after");
  EXPECT_EQ(fakes.pasteboard->text_reads.load(), 0);
}

// ---- Which apps ------------------------------------------------------------------------------------

TEST(ExpanderApps, DeniedPaths) {
  struct Row {
    std::string path;
    std::vector<std::string> skip;
    bool denied;
  };
  const Row rows[] = {
      {"/Applications/Parallels Desktop.app/Contents/MacOS/prl", {}, true},
      {"/opt/parallels/bin/client", {}, false},
      {"/usr/bin/remmina", {}, true},
      {"/usr/bin/Remmina", {}, true},
      {"/usr/bin/xfreerdp", {}, true},
      {"/usr/bin/remote-viewer", {}, true},
      {"/usr/bin/vncviewer", {}, true},
      {"/usr/lib/vmware/bin/vmware", {}, true},
      {"/usr/bin/vmware-toolbox", {}, false},
      {"/usr/bin/anydesk", {}, true},
      {"/opt/teamviewer/tv_bin/TeamViewer", {}, true},
      {"/usr/bin/VirtualBox", {}, true},
      {"/usr/bin/gedit", {}, false},
      {"/Applications/Slack.app/Contents/MacOS/Slack", {"slack"}, true},
      {"/usr/bin/slack", {"Slack"}, true},
      {"/usr/lib/slack/slack", {"Sla"}, false},
      {"/Applications/Slackware.app/x", {"Slack"}, false},
      {"/usr/bin/gedit", {"", "kate"}, false},
  };
  for (const auto& row : rows) EXPECT_EQ(denied_path(row.path, row.skip), row.denied) << row.path;
}

// A Linux app is often known by its window's class rather than its executable: a terminal whose
// program is python3 (terminator), or a server behind its windows (gnome-terminal-server).
TEST(ExpanderApps, ASkipEntryMatchesTheWindowsClassToo) {
  struct Row {
    const char* path;
    std::vector<std::string> names;  // WM_CLASS: instance, class
    std::vector<std::string> skip;
    bool denied;
  };
  const Row rows[] = {
      {"/usr/bin/python3.11", {"terminator", "Terminator"}, {"terminator"}, true},
      {"/usr/libexec/gnome-terminal-server", {"gnome-terminal-server", "Gnome-terminal"}, {"gnome-terminal"}, true},
      {"/usr/libexec/gnome-terminal-server", {"gnome-terminal-server", "Gnome-terminal"}, {"Gnome-Terminal-Server"}, true},
      {"/usr/bin/xterm", {"xterm", "XTerm"}, {"XTERM"}, true},
      {"/usr/share/code/code", {"code", "Code"}, {"code"}, true},
      {"/usr/bin/python3.11", {"terminator", "Terminator"}, {"python"}, false},
      {"/usr/bin/python3.11", {"terminator", "Terminator"}, {"Term"}, false},
      {"/usr/bin/python3.11", {"", ""}, {""}, false},
      {"/usr/bin/python3.11", {}, {"terminator"}, false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(denied_path(row.path, row.skip, row.names), row.denied) << row.path << " " << row.skip[0];
  }
}

TEST(ExpanderApps, DeniedAppUsesTheSkipListAndAOneEntryCache) {
  ExpandWorld w(false, [](state::Settings& s) { s.skip_apps = {"Mousepad"}; });
  w.x->reload();
  auto& d = *w.fakes.desktop;
  EXPECT_FALSE(w.x->denied_app(100));
  EXPECT_FALSE(w.x->denied_app(100));
  EXPECT_EQ(d.exe_reads.load(), 1);
  EXPECT_TRUE(w.x->denied_app(200));
  EXPECT_TRUE(w.x->denied_app(400));  // no executable to read
  EXPECT_EQ(d.exe_reads.load(), 3);
  // A reload forgets the cached answer.
  w.x->denied_app(400);
  w.x->reload();
  w.x->denied_app(400);
  EXPECT_EQ(d.exe_reads.load(), 4);
}

TEST(ExpanderApps, CanTypeInto) {
  struct Row {
    const char* name;
    std::function<void(Fakes&)> setup;
    bool init;
    std::int64_t pid;
    bool want;
  };
  const Row rows[] = {
      {"a plain app", [](Fakes&) {}, true, 100, true},
      {"not trusted", [](Fakes& f) { f.desktop->is_trusted = false; }, true, 100, false},
      {"no process", [](Fakes&) {}, true, 0, false},
      {"ourselves", [](Fakes&) {}, true, 1, false},
      {"a denied app", [](Fakes& f) { f.desktop->exes[300] = "/usr/bin/rustdesk"; }, true, 300, false},
      {"before init", [](Fakes&) {}, false, 100, false},
      {"an input method", [](Fakes& f) { f.desktop->plain = false; }, true, 100, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Fakes fakes;
    dustpail::testing::World world;
    row.setup(fakes);
    Expander x(fakes.ports(world.env()));
    if (row.init) x.init();
    EXPECT_EQ(x.can_type_into(row.pid), row.want);
  }
}

TEST(ExpanderApps, TypeIntoWaitsForTheTargetAndBeepsWhenItMayNot) {
  struct Row {
    const char* name;
    std::function<void(Fakes&)> setup;
    bool typed;
    int beeps;
  };
  const Row rows[] = {
      {"focused", [](Fakes&) {}, true, 0},
      {"another app keeps the focus", [](Fakes& f) { f.desktop->focus_on(200, window_of(200)); }, false, 1},
      {"Return still held", [](Fakes& f) { f.desktop->held_keys.insert(Key::return_key); }, false, 1},
      {"keypad Enter still held", [](Fakes& f) { f.desktop->held_keys.insert(Key::kp_enter); }, false, 1},
      {"a password field", [](Fakes& f) { f.desktop->password = true; }, false, 1},
      {"no keyboard", [](Fakes& f) { f.keyboard->is_ready = false; }, false, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Fakes fakes;
    dustpail::testing::World world;
    row.setup(fakes);
    Expander x(fakes.ports(world.env()));
    EXPECT_EQ(x.type_into(100, "Hi {cursor}there", true), row.typed);
    EXPECT_EQ(fakes.desktop->beeps.load(), row.beeps);
    if (row.typed) {
      EXPECT_EQ(fakes.keyboard->typed(), "Hi there");
      EXPECT_EQ(fakes.keyboard->count("←"), 5u);
      EXPECT_EQ(fakes.keyboard->count("⌫"), 0u);
    } else {
      EXPECT_TRUE(fakes.keyboard->posted.empty());
    }
  }
}

// ---- Start and stop --------------------------------------------------------------------------------

TEST(ExpanderLife, StartTwiceStartsOneHook) {
  ExpandWorld w;
  w.x->init();
  ASSERT_TRUE(w.x->start().has_value());
  ASSERT_TRUE(w.x->start().has_value());
  EXPECT_EQ(w.fakes.hook->made.load(), 1);
  EXPECT_TRUE(w.x->running());
  w.x->stop();
  EXPECT_FALSE(w.x->running());
  EXPECT_EQ(w.fakes.hook->ended.load(), 1);
  // Stopped keys pass untouched.
  w.type(";si");
  EXPECT_EQ(w.key("g"), Verdict::keep);
  // A new start makes a new hook.
  ASSERT_TRUE(w.x->start().has_value());
  EXPECT_EQ(w.fakes.hook->made.load(), 2);
  w.x->stop();
  w.x->stop();  // nothing to stop
}

TEST(ExpanderLife, StartFailures) {
  struct Row {
    const char* name;
    std::function<void(Fakes&)> setup;
    std::string sentence;
  };
  const Row rows[] = {
      {"not trusted", [](Fakes& f) { f.desktop->is_trusted = false; }, "DustPail needs Accessibility permission first."},
      {"the hook's own sentence", [](Fakes& f) { f.hook->does = FakeHook::Does::fail; }, "Couldn't start the keyboard hook."},
      {"a hook that never reports", [](Fakes& f) { f.hook->does = FakeHook::Does::never_report; },
       "The keyboard hook didn't start."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ExpandWorld w;
    row.setup(w.fakes);
    w.fakes.hook_report = 300ms;
    w.rebuild();
    w.x->init();
    auto started = w.x->start();
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(), row.sentence);
    EXPECT_FALSE(w.x->running());
    w.x->probe_layout();
    w.type(";si");
    EXPECT_EQ(w.key("g"), Verdict::keep);
  }
}

TEST(ExpanderLife, AHookGivenUpOnIsWokenAndEnds) {
  ExpandWorld w;
  w.fakes.hook->does = FakeHook::Does::never_report;
  w.fakes.hook_report = 2s;  // given up on after that; the working hook below reports well within it
  w.rebuild();
  w.x->init();
  EXPECT_FALSE(w.x->start().has_value());
  // The hook that never reported was told to end.
  for (int i = 0; i < 4000 && w.fakes.hook->ended.load() == 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(w.fakes.hook->ended.load(), 1);
  // Then a working hook starts.
  w.fakes.hook->does = FakeHook::Does::report_ready;
  ASSERT_TRUE(w.x->start().has_value());
  EXPECT_TRUE(w.x->running());
}

TEST(ExpanderLife, AHookThatEndsByItselfIsNotRunningAndStartsAgain) {
  ExpandWorld w;
  w.go();
  w.fakes.end_hook();
  for (int i = 0; i < 4000 && w.x->running(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(w.x->running());
  w.type(";si");
  EXPECT_EQ(w.key("g"), Verdict::keep);
  ASSERT_TRUE(w.x->start().has_value());
  EXPECT_EQ(w.fakes.hook->made.load(), 2);
  EXPECT_TRUE(w.x->running());
  w.type(";si");
  EXPECT_EQ(w.key("g"), Verdict::drop);
}

TEST(ExpanderLife, TheDestructorStopsTheHook) {
  ExpandWorld w;
  w.go();
  w.x.reset();
  EXPECT_EQ(w.fakes.hook->ended.load(), 1);
}

// The input source is asked over D-Bus, so never on a clock: when the hook starts, when the
// focus moves to another window, and when the input method says it changed.
TEST(ExpanderLife, TheInputSourceIsAskedOnEventsNotOnAClock) {
  ExpandWorld w;
  w.x->init();
  auto& d = *w.fakes.desktop;
  const auto flag_becomes = [&](bool want) {
    for (int i = 0; i < 4000 && w.x->layout_is_plain() != want; ++i) std::this_thread::sleep_for(5ms);
    return w.x->layout_is_plain() == want;
  };
  d.plain = false;
  ASSERT_TRUE(w.x->start().has_value());
  ASSERT_TRUE(d.wait_layout_asks(1));
  // The first key names its app: asked again.
  w.key("x");
  ASSERT_TRUE(d.wait_layout_asks(2));
  ASSERT_TRUE(flag_becomes(false));
  d.plain = true;
  // A minute of typing in that app asks nothing: the flag stays as it was read.
  for (int i = 0; i < 60; ++i) {
    w.fakes.clock->advance(1s);
    w.type(";si");
    EXPECT_EQ(w.key("g"), Verdict::keep);
  }
  EXPECT_EQ(d.layout_asks.load(), 2);

  // The input method's own word.
  ASSERT_TRUE(d.layout_changed());
  ASSERT_TRUE(d.wait_layout_asks(3));
  ASSERT_TRUE(flag_becomes(true));
  w.type(";si");
  EXPECT_EQ(w.key("g"), Verdict::drop);

  // A key in another app, and the hook's notice of another active window.
  d.plain = false;
  w.key("a", 200);
  ASSERT_TRUE(d.wait_layout_asks(4));
  ASSERT_TRUE(flag_becomes(false));
  d.plain = true;
  w.x->focus_moved();
  ASSERT_TRUE(d.wait_layout_asks(5));
  ASSERT_TRUE(flag_becomes(true));
  w.x->stop();
}

}  // namespace
}  // namespace dustpail::expand
