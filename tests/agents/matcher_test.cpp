// The matcher fed character by character, its suggestions, placeholders and snippet search.
#include <atomic>
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

#include "core/agents/matcher.h"
#include "core/base/text.h"

// Counts this thread's allocations while a test asks for it.
namespace {
// Drives the snippet matcher as typing does, one character at a time through push(), and compares
// expansions, buffer contents and suggestions with literals. feed() is the shared driver: it
// records each expansion with the index of the character that caused it. The file also replaces
// the global allocation functions for the program it is linked into, with this per-thread switch,
// so that one test can show that push() does not allocate. The later tests check trigger spelling,
// placeholder filling and snippet search without a matcher.
thread_local bool g_counting = false;
// Each thread has its own copy, so no atomic is needed and other threads cannot disturb a count.
// It is never reset on its own; a test must zero it before switching counting on.
thread_local std::size_t g_allocations = 0;
}  // namespace

// Every plain (not over-aligned) form is replaced, so that no block comes from one allocator
// and goes back to another (the address sanitizer brings its own forms of all of them).
namespace {
// malloc(0) may return null, which the callers would take for a failure, so at least one byte is
// requested. Null is passed back, and each form of operator new decides what to do with it.
// Nothing here may allocate through operator new, or it would call itself.
void* counted(std::size_t n) noexcept {
  if (g_counting) ++g_allocations;
  return std::malloc(n == 0 ? 1 : n);
}
}  // namespace

// The throwing forms must never return null, so a failed allocation becomes bad_alloc here.
void* operator new(std::size_t n) {
  if (void* p = counted(n)) return p;
  throw std::bad_alloc();
}
// Calls counted() directly rather than the single-object form, so one array allocation counts
// once.
void* operator new[](std::size_t n) {
  if (void* p = counted(n)) return p;
  throw std::bad_alloc();
}
// The nothrow forms report failure by returning null, which is just what counted() hands back.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return counted(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return counted(n); }
// All forms of delete end in free, matching the malloc in counted(). free accepts null, as delete
// requires.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace dustpail {
namespace {

using snippets::Expansion;
using snippets::Kind;
using snippets::Library;
using snippets::Matcher;
using snippets::Snippet;
using snippets::Suggestion;
using snippets::SuggestionKind;

// The shared fixture. ";fix" is the beginning of ":fixit" once both are typed with the same
// prefix, which exercises the waiting rule. ";Bad" has a capital letter, so it is invalid and must
// never show up in a result.
Library library() {
  return Library{1,
                 {
                     Snippet{";plan", "PLAN", Kind::Prompt, 0, {}},
                     Snippet{";fix", "FIX", Kind::Prompt, 0, {}},
                     Snippet{":fixit", "FIXIT", Kind::Prompt, 0, {}},
                     Snippet{";ship", "\U0001F680", Kind::Emoji, 0, {}},
                     Snippet{";Bad", "never", Kind::Prompt, 0, {}},
                 }};
}

// Matcher settings for one case. A case names only the setting it changes, and tone 0 means the
// base emoji.
struct Options {
  char32_t prefix = U';';
  bool expand_now = true;
  bool emoji_colon = true;
  std::uint8_t tone = 0;
};

struct At {
  // Index of the typed character that set off the expansion, counted from 0 in characters rather
  // than bytes.
  std::size_t at;
  Expansion expansion;
  bool operator==(const At&) const = default;
};

// Lets GoogleTest print a readable mismatch. It must stay in the namespace of At, because it is
// found through the argument's type.
std::ostream& operator<<(std::ostream& os, const At& a) {
  return os << "{at " << a.at << ": \"" << a.expansion.text << "\" " << a.expansion.trigger << " erase "
            << a.expansion.erase << "}";
}

// Takes the matcher by reference, so its buffer carries over from one call to the next. pos moves
// by the bytes of each character while index moves by one, so a two-byte U+00A0 still counts as a
// single step.
std::vector<At> feed(Matcher& m, std::string_view typed) {
  std::vector<At> out;
  std::size_t pos = 0;
  std::size_t index = 0;
  while (pos < typed.size()) {
    if (auto e = m.push(text::next_scalar(typed, pos))) out.push_back(At{index, *e});
    ++index;
  }
  return out;
}

// In "so ;plan" the final n has index 7, and 5 characters are erased. A trigger that waits for a
// terminator erases that too and puts it back: ";fix." erases 5 and inserts "FIX.". Whatever the
// prefix, the reported trigger keeps its stored spelling. In ";plan;plan" the second one works
// only because the first expansion emptied the buffer; otherwise the letter n before it would
// block it.
TEST(Matcher, ExpansionsCharacterByCharacter) {
  const std::string wave = "\U0001F44B";
  const struct {
    const char* what;
    Options options;
    std::string typed;
    std::vector<At> want;
  } cases[] = {
      {"expands at the last character", {}, "so ;plan", {{7, {"PLAN", ";plan", 5}}}},
      {"at the start of the buffer", {}, ";plan", {{4, {"PLAN", ";plan", 5}}}},
      {"a trigger typed with \":\" is typed with the prefix", {}, ";fixit", {{5, {"FIXIT", ":fixit", 6}}}},
      {"a shorter trigger waits, then expands at a terminator", {}, ";fix ", {{4, {"FIX ", ";fix", 5}}}},
      {"and at punctuation", {}, ";fix.", {{4, {"FIX.", ";fix", 5}}}},
      {"a shorter trigger's prefix letters go on", {}, ";fixi", {}},
      {"expand_now off waits for a terminator", {.expand_now = false}, ";plan.", {{5, {"PLAN.", ";plan", 6}}}},
      {"expand_now off, white space", {.expand_now = false}, "x ;plan\u00A0", {{7, {"PLAN\u00A0", ";plan", 6}}}},
      {"expand_now off, no terminator yet", {.expand_now = false}, ";plan", {}},
      {"\"-\" is no terminator", {.expand_now = false}, ";plan-", {}},
      {"after a letter", {}, "a;plan", {}},
      {"after a digit", {}, "1;plan", {}},
      {"after \":\"", {}, ":;plan", {}},
      {"after the prefix", {}, ";;plan", {}},
      {"after \"(\"", {}, "(;plan", {{5, {"PLAN", ";plan", 5}}}},
      {"after \"-\"", {}, "-;plan", {{5, {"PLAN", ";plan", 5}}}},
      {"after Unicode white space", {}, "\u2003;plan", {{5, {"PLAN", ";plan", 5}}}},
      {"after a non-ASCII letter", {}, "\u00E9;plan", {}},
      {"Tab ends the trigger without expanding", {.expand_now = false}, ";plan\t", {}},
      {"Return empties the buffer", {}, ";pla\nn", {}},
      {"a control character in the middle", {}, ";pl\x1bn", {}},
      {"an invalid trigger never matches", {}, ";Bad ;bad", {}},
      {"the prefix \"!\"", {.prefix = U'!'}, "!plan ;plan", {{4, {"PLAN", ";plan", 5}}}},
      {"an unusable prefix is \";\"", {.prefix = U'x'}, "xplan ;plan", {{10, {"PLAN", ";plan", 5}}}},
      {"the prefix \"~\" is no terminator", {.prefix = U'~', .expand_now = false}, "~fix~fix.", {}},
      {"one expansion empties the buffer", {}, ";plan;plan", {{4, {"PLAN", ";plan", 5}}, {9, {"PLAN", ";plan", 5}}}},
      {"an emoji name", {}, "hi :wave:", {{8, {wave, ":wave:", 6}}}},
      {"an emoji name at the start", {}, ":wave:", {{5, {wave, ":wave:", 6}}}},
      {"an emoji name with a tone", {.tone = 3}, " :wave:", {{6, {"\U0001F44B\U0001F3FD", ":wave:", 6}}}},
      {"a name with \"+\"", {}, " :+1:", {{4, {"\U0001F44D\uFE0F", ":+1:", 4}}}},
      {"an emoji name after a letter stays", {}, "a:wave:", {}},
      {"after punctuation it stays too", {}, "(:wave:", {}},
      {"an unknown name stays", {}, " :wavy:", {}},
      {"an upper-case name stays", {}, " :WAVE:", {}},
      {"emoji names switched off", {.emoji_colon = false}, " :wave:", {}},
      {"after an unknown name, the next one still works", {}, ":zq: :fire:", {{10, {"\U0001F525", ":fire:", 6}}}},
      {"a snippet text with the emoji colon", {}, ":plan:", {}},
  };
  for (const auto& c : cases) {
    // A new matcher for each case, so no typed text is left over from the one before.
    auto m = Matcher::with(library(), c.options.prefix, c.options.expand_now, c.options.emoji_colon, c.options.tone);
    EXPECT_EQ(feed(m, c.typed), c.want) << c.what;
  }
}

TEST(Matcher, BufferKeepsTheLast32Characters) {
  auto m = Matcher::create(library());
  feed(m, std::string(40, 'a'));
  EXPECT_EQ(m.buffer().size(), 32u);
  // The three letters push out the three oldest, leaving 29 times "a" at indexes 0 to 28 and then
  // b, c and d.
  feed(m, "bcd");
  EXPECT_EQ(m.buffer().size(), 32u);
  EXPECT_EQ(m.buffer().back(), U'd');
  EXPECT_EQ(m.buffer()[28], U'a');
  m.reset();
  EXPECT_TRUE(m.buffer().empty());
  // 31 letters, a space and a trigger: the trigger still ends the buffer at a boundary.
  EXPECT_EQ(feed(m, std::string(31, 'a') + " ;plan").size(), 1u);
}

// Entries hold the form as typed, so ":fixit" becomes "!fixit", and the invalid ";Bad" has no
// entry. Longest first means that a longer trigger is met before a shorter one.
TEST(Matcher, EntriesLongestFirstWithTypedForms) {
  const auto m = Matcher::with(library(), U'!', true, true, 0);
  std::vector<std::string> typed;
  for (const auto& e : m.entries()) typed.push_back(e.typed);
  EXPECT_EQ(typed, (std::vector<std::string>{"!fixit", "!plan", "!ship", "!fix"}));
  // "!fix" begins "!fixit", so it may not expand at its last character and has to wait for a
  // terminator.
  EXPECT_TRUE(m.entries()[3].has_longer);
  EXPECT_FALSE(m.entries()[0].has_longer);
  EXPECT_EQ(m.prefix(), U'!');
}

// ending() finds the trigger that the buffer ends with, or null if there is none or the character
// before it is no boundary. boundary() takes the prefix and the character before the trigger,
// where nullopt stands for the start of the buffer.
TEST(Matcher, EndingAndBoundary) {
  const auto m = Matcher::create(library());
  const std::pair<std::u32string, std::optional<std::string>> cases[] = {
      {U"x ;fix", ";fix"}, {U";fixit", ":fixit"}, {U"a;fix", std::nullopt}, {U"", std::nullopt}};
  for (const auto& [buffer, want] : cases) {
    const auto* e = m.ending(buffer);
    EXPECT_EQ(e ? std::optional<std::string>(e->trigger) : std::nullopt, want);
  }
  EXPECT_TRUE(Matcher::boundary(U';', std::nullopt));
  EXPECT_TRUE(Matcher::boundary(U';', U'\u3000'));
  EXPECT_TRUE(Matcher::boundary(U';', U'/'));
  EXPECT_FALSE(Matcher::boundary(U';', U';'));
  // What blocks is the prefix in use, so ";" blocks while it is the prefix and is plain
  // punctuation when the prefix is "!". A colon blocks as well, even though it is not the prefix.
  EXPECT_TRUE(Matcher::boundary(U'!', U';'));
  EXPECT_FALSE(Matcher::boundary(U'!', U'!'));
  EXPECT_FALSE(Matcher::boundary(U';', U':'));
  EXPECT_FALSE(Matcher::boundary(U';', U'z'));
  EXPECT_TRUE(snippets::emoji_boundary(std::nullopt));
  EXPECT_TRUE(snippets::emoji_boundary(U'\n'));
  // Emoji names are stricter than triggers: only the start or white space may come before them. So
  // "(;plan" expands while "(:wave:" stays.
  EXPECT_FALSE(snippets::emoji_boundary(U'('));
}

// A suggestion holds the name typed so far, the characters to erase including the prefix, and the
// kind. ":thumbs_u" is eight characters after the colon, hence 9. One letter is enough for a
// snippet, but an emoji name needs two. A capital, a space or a missing boundary gives none.
TEST(Matcher, Suggestions) {
  const struct {
    std::string typed;
    Options options;
    std::optional<Suggestion> want;
  } cases[] = {
      {";", {}, std::nullopt},
      {";p", {}, Suggestion{"p", 2, SuggestionKind::Snippet}},
      {"go ;pl", {}, Suggestion{"pl", 3, SuggestionKind::Snippet}},
      {"(;pl", {}, Suggestion{"pl", 3, SuggestionKind::Snippet}},
      {"a;pl", {}, std::nullopt},
      {";pL", {}, std::nullopt},
      {";p l", {}, std::nullopt},
      {"!pl", {.prefix = U'!'}, Suggestion{"pl", 3, SuggestionKind::Snippet}},
      {":w", {}, std::nullopt},
      {":wa", {}, Suggestion{"wa", 3, SuggestionKind::Emoji}},
      {"say :thumbs_u", {}, Suggestion{"thumbs_u", 9, SuggestionKind::Emoji}},
      {"(:wa", {}, std::nullopt},
      {"a:wa", {}, std::nullopt},
      {":wa", {.emoji_colon = false}, std::nullopt},
      {"plain words", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto m = Matcher::with(library(), c.options.prefix, c.options.expand_now, c.options.emoji_colon, 0);
    feed(m, c.typed);
    EXPECT_EQ(m.suggest(), c.want) << c.typed;
  }
}

TEST(Matcher, PushAllocatesNothingUnlessItExpands) {
  Library big;
  // Three hundred triggers with a common beginning make push() compare against many near misses.
  for (int i = 0; i < 300; ++i) {
    big.snippets.push_back(Snippet{";s" + std::to_string(i), "text", Kind::Prompt, 0, {}});
  }
  auto m = Matcher::create(big);
  // Covers the paths that look something up without expanding: a partial trigger, an unknown emoji
  // name, a no-break space and non-ASCII letters. It is built before counting starts, so its own
  // storage is not counted.
  const std::u32string typed = U"Typing along, with ;s1x partial names :wavy: and ünïcödé\u00A0text; no trigger here";
  for (const char32_t c : typed) ASSERT_FALSE(m.push(c));  // builds the emoji table first
  g_allocations = 0;
  g_counting = true;
  std::size_t expansions = 0;
  for (int round = 0; round < 20; ++round) {
    // Only a plain sum in here: a test macro could allocate and spoil the count.
    for (const char32_t c : typed) expansions += m.push(c) ? 1 : 0;
  }
  // Switched off before the checks, so that building a failure message cannot add to the count.
  g_counting = false;
  EXPECT_EQ(expansions, 0u);
  EXPECT_EQ(g_allocations, 0u);
}

// The first character, ";" or ":", gives way to the prefix in use. An invalid trigger comes back
// unchanged.
TEST(TypedTrigger, PrefixAndName) {
  EXPECT_EQ(snippets::typed_trigger(";plan", U'!'), "!plan");
  EXPECT_EQ(snippets::typed_trigger(":plan", U'~'), "~plan");
  EXPECT_EQ(snippets::typed_trigger(";Bad", U'!'), ";Bad");
}

TEST(Fill, Placeholders) {
  // One-digit month, day, hour and minute, so the expected text also shows the zero padding.
  const time::LocalDate at{.year = 2026, .month = 5, .day = 2, .hour = 9, .minute = 5};
  const struct {
    const char* what;
    std::string text;
    std::optional<std::string> clipboard;
    // The text before the cursor and the text after it. Without a cursor marker in the template,
    // everything is in the first part and the second is empty.
    snippets::Filled want;
  } cases[] = {
      {"date and time", "{date} at {time}", std::nullopt, {"2026-05-02 at 09:05", ""}},
      {"no clipboard is empty", "[{clipboard}]", std::nullopt, {"[]", ""}},
      {"two cursors: split at the first, drop the second", "a{cursor}b{cursor}c", std::nullopt, {"a", "bc"}},
      {"clipboard first, its words replaced too", "x {clipboard} y", "{date} {cursor}!", {"x 2026-05-02 ! y", ""}},
      {"a cursor in the clipboard never moves the cursor", "{clipboard}|{cursor}", "{cur{cursor}sor}z",
       {"z|", ""}},
      {"every clipboard marker", "{clipboard}{clipboard}", "ab", {"abab", ""}},
  };
  // Clipboard text goes in first and has its own markers handled. In "{cur{cursor}sor}z", removing
  // the inner marker forms a new "{cursor}", which must go as well, leaving "z". The template's
  // own marker still sets the split.
  for (const auto& c : cases) {
    const auto got = snippets::fill(c.text, c.clipboard ? std::optional<std::string_view>(*c.clipboard) : std::nullopt, at);
    EXPECT_EQ(got, c.want) << c.what;
  }
  std::string long_clip;
  // Each of these letters takes two bytes, so the 2000 expected below shows that the clipboard
  // limit counts characters and cuts none in half.
  for (int i = 0; i < 5000; ++i) long_clip += "\u00E9";
  const auto filled = snippets::fill("{clipboard}", long_clip, at);
  EXPECT_EQ(text::scalar_count(filled.before), 2000u);
  EXPECT_TRUE(snippets::uses_clipboard("a {clipboard}"));
  EXPECT_FALSE(snippets::uses_clipboard("a {clip}"));
}

// Reduces results to their triggers, so a mismatch shows the order at a glance.
std::vector<std::string> triggers(const std::vector<Snippet>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.trigger);
  return out;
}

// With an empty query, 1000 uses and 200 uses both reach the full bonus and score 11, so ";many"
// precedes ";top" by name. 20 uses give 2, while 19 earn no bonus and leave ";zed" at 1 among the
// unused ones. For "a", ";b" and ";other" match only in their text and therefore come last.
TEST(Find, ScoresUsesAndTies) {
  const Library lib{1,
                    {
                        Snippet{";zed", "nothing", Kind::Prompt, 19, {}},
                        Snippet{";b", "bar", Kind::Prompt, 20, {}},
                        Snippet{";ab", "x", Kind::Prompt, 0, {}},
                        Snippet{";a", "x", Kind::Prompt, 0, {}},
                        Snippet{";many", "x", Kind::Prompt, 1000, {}},
                        Snippet{";top", "x", Kind::Prompt, 200, {}},
                        Snippet{";plan", "x", Kind::Prompt, 0, {}},
                        Snippet{";other", "Make a PLAN first", Kind::Prompt, 0, {}},
                        Snippet{";explore", "x", Kind::Prompt, 0, {}},
                    }};
  // Empty query: 1 each plus the use bonus in steps of 20, at most 10; ties by trigger.
  EXPECT_EQ(triggers(snippets::find(lib, "  ", 100)),
            (std::vector<std::string>{";many", ";top", ";b", ";a", ";ab", ";explore", ";other", ";plan", ";zed"}));
  // The name's beginning (80) before the text (20); trimmed and lower-cased.
  EXPECT_EQ(triggers(snippets::find(lib, " PLA\n", 10)), (std::vector<std::string>{";plan", ";other"}));
  // Exact name 100, a prefix 80, inside the name 50.
  EXPECT_EQ(triggers(snippets::find(lib, "a", 10)),
            (std::vector<std::string>{";a", ";ab", ";many", ";plan", ";b", ";other"}));
  // The limit applies after sorting, so the two best remain rather than the first two in the
  // library.
  EXPECT_EQ(triggers(snippets::find(lib, "", 2)), (std::vector<std::string>{";many", ";top"}));
  // Use alone does not make a match: even the snippet with 1000 uses stays out when the query fits
  // neither its name nor its text.
  EXPECT_TRUE(snippets::find(lib, "nomatch", 10).empty());
  EXPECT_EQ(snippets::find(lib, "zed", 1)[0], lib.snippets[0]) << "copies of the whole snippet";
}

}  // namespace
}  // namespace dustpail
