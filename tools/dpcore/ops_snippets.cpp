// Operations over the snippet library, the matcher, packs and the emoji table.
#include <algorithm>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "core/agents/emoji.h"
#include "core/agents/matcher.h"
#include "core/agents/packs.h"
#include "core/agents/snippets.h"
#include "core/base/env.h"
#include "core/base/json.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "core/base/util.h"
#include "tools/dpcore/ops.h"

using dustpail::Result;
namespace json = dustpail::json;
namespace snippets = dustpail::snippets;
namespace emoji = dustpail::emoji;
namespace text = dustpail::text;

namespace {

// Defaults for when LIMIT is left out. They are not ceilings: a given LIMIT replaces them, even a
// larger one.
constexpr std::size_t kFindLimit = 30;
constexpr std::size_t kEmojiLimit = 24;

// Flags that take a value and flags that don't, pulled out of the arguments; what is left
// are the positional arguments in order.
struct Parsed {
  // Flag and value pairs in the order given. A repeated flag is stored twice, and value() returns
  // the first: "--tone 1 --tone 2" reads as 1.
  std::vector<std::pair<std::string, std::string>> values;
  std::vector<std::string> switches;
  dpcore::Args rest;

  // The pointer leads into this object, so it is good only as long as the Parsed lives and its
  // values don't change. A null pointer means the flag was absent, which differs from a flag given
  // with an empty text.
  const std::string* value(std::string_view flag) const {
    for (const auto& [k, v] : values) {
      if (k == flag) return &v;
    }
    return nullptr;
  }
  bool has(std::string_view flag) const { return std::find(switches.begin(), switches.end(), flag) != switches.end(); }
};

// Sorts each argument into values, switches or rest. Flags may stand before, between or after the
// positional arguments. An empty result means the arguments can't be read, and the callers answer
// it with their usage text.
std::optional<Parsed> parse_flags(const dpcore::Args& a, std::initializer_list<std::string_view> with_value,
                                  std::initializer_list<std::string_view> without_value) {
  Parsed p;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::string& arg = a[i];
    if (std::find(with_value.begin(), with_value.end(), arg) != with_value.end()) {
      // A flag that needs a value but is the last argument has none to take.
      if (i + 1 >= a.size()) return std::nullopt;
      // The increment steps over the value, so it isn't looked at as an argument of its own. The
      // value is taken whatever it looks like: "--prefix --tone" makes "--tone" the prefix.
      p.values.emplace_back(arg, a[++i]);
    } else if (std::find(without_value.begin(), without_value.end(), arg) != without_value.end()) {
      p.switches.push_back(arg);
    } else if (arg.starts_with("--")) {
      // Unknown flags are refused instead of being kept as text, so a positional argument can't
      // begin with two dashes. One dash is fine: "-x" lands in rest.
      return std::nullopt;
    } else {
      p.rest.push_back(arg);
    }
  }
  return p;
}

// A missing --tone gives 0. A text that isn't a number and a number above 255 get the same
// message.
Result<std::uint8_t> tone_arg(const Parsed& p) {
  const std::string* t = p.value("--tone");
  if (!t) return std::uint8_t{0};
  auto n = dpcore::number_arg(*t);
  // The range is checked before the cast, because narrowing to eight bits would silently turn 256
  // into 0.
  if (!n || *n > 255) return dustpail::fail("The skin tone is a number from 0 to 255.");
  return static_cast<std::uint8_t>(*n);
}

// Reads the optional limit at position `at` of the positional arguments. For "cat" with `at` 1 the
// size is 1, so the fallback is used; for "cat 5" the result is 5. A text that isn't a number is
// an error and doesn't fall back.
Result<std::size_t> limit_arg(const dpcore::Args& rest, std::size_t at, std::size_t fallback) {
  if (rest.size() <= at) return fallback;
  auto n = dpcore::number_arg(rest[at]);
  if (!n) return dustpail::fail(n.error());
  return static_cast<std::size_t>(*n);
}

std::u32string scalars(std::string_view utf8) {
  // next_scalar is given the output of lossy, so bytes that aren't UTF-8 are dealt with before
  // decoding. It moves pos forward itself, which is what ends the loop below.
  const std::string valid = text::lossy(utf8);
  std::u32string out;
  std::size_t pos = 0;
  while (pos < valid.size()) out.push_back(text::next_scalar(valid, pos));
  return out;
}

// "YYYY-MM-DDTHH:MM" as a local date and time.
std::optional<dustpail::time::LocalDate> local_minute(std::string_view s) {
  // The length is tested first, which keeps the index reads and the substr calls below inside the
  // text. In "2031-04-09T08:05" the fields start at 0, 5, 8, 11 and 14, with the separators
  // between them.
  if (s.size() != 16 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':') return std::nullopt;
  const auto year = text::parse_u32(s.substr(0, 4));
  const auto month = text::parse_u32(s.substr(5, 2));
  const auto day = text::parse_u32(s.substr(8, 2));
  const auto hour = text::parse_u32(s.substr(11, 2));
  const auto minute = text::parse_u32(s.substr(14, 2));
  if (!year || !month || !day || !hour || !minute) return std::nullopt;
  // Month and day count from 1, hour and minute from 0, so "T23:59" is the last minute accepted
  // and "T24:00" is refused.
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59) return std::nullopt;
  dustpail::time::LocalDate d;
  d.year = static_cast<int>(*year);
  d.month = *month;
  d.day = *day;
  d.hour = *hour;
  d.minute = *minute;
  return d;
}

// The snippets that Installed calls skipped are printed under the key "kept".
json::Json pack_result(const snippets::Installed& r) {
  json::Json j = json::Json::object();
  j["library"] = snippets::to_json(r.library);
  j["added"] = r.added;
  j["kept"] = r.skipped;
  return j;
}

// Shared by pack-add and pack-install, so a built-in pack and one read from a file are saved and
// reported the same way.
Result<std::string> install_pack(const dustpail::Env& env, const snippets::Pack& pack) {
  auto installed = snippets::install_saved(env, pack);
  if (!installed) return dustpail::fail(installed.error());
  return json::compact(pack_result(*installed));
}

Result<std::string> file_bytes(const std::string& path) {
  auto bytes = dustpail::util::read_regular_file(path);
  // The reason for a failed read is replaced by one message, which pack-read and pack-install pass
  // on unchanged.
  if (!bytes) return dustpail::fail("Couldn't read that file.");
  // The explicit move is needed because *bytes is not a plain local variable: returning it without
  // the move would copy the whole content.
  return std::move(*bytes);
}

}  // namespace

DPCORE_OP("snippets-get", "", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  if (!a.empty()) return dpcore::usage("snippets-get");
  return json::compact(snippets::to_json(snippets::load(env)));
});

DPCORE_OP("snippets-save", "JSON", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  if (a.size() != 1) return dpcore::usage("snippets-save");
  auto library = snippets::library_from_text(a[0]);
  if (!library) return dustpail::fail("That isn't a snippet library: " + library.error());
  auto saved = snippets::save(env, *library);
  if (!saved) return dustpail::fail(saved.error());
  return json::compact(snippets::to_json(*saved));
});

DPCORE_OP("snippets-used", "TRIGGER [TIMES]", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  if (a.empty() || a.size() > 2) return dpcore::usage("snippets-used");
  // TIMES defaults to one use. With 0 the loop below doesn't run, and the library is printed as
  // loaded.
  std::uint64_t times = 1;
  if (a.size() == 2) {
    auto n = dpcore::number_arg(a[1]);
    if (!n) return dustpail::fail(n.error());
    times = *n;
  }
  // Each use is its own load-change-save, as the expander counts them.
  Result<snippets::Library> library = snippets::load(env);
  // The loop ends at the first failure, since the condition tests the latest result. Uses marked
  // before that are not undone: if the third of five fails, two have already gone through.
  for (std::uint64_t i = 0; i < times && library; ++i) library = snippets::mark_used(env, a[0]);
  if (!library) return dustpail::fail(library.error());
  return json::compact(snippets::to_json(*library));
});

DPCORE_OP("snippets-add", "TRIGGER...", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  if (a.empty()) return dpcore::usage("snippets-add");
  // One at a time as the Snippets screen adds them: the library as loaded, one more snippet,
  // saved whole.
  Result<snippets::Library> saved = snippets::load(env);
  for (const auto& trigger : a) {
    // Loading again in each round builds on what the previous save stored. With triggers a and b,
    // the second round loads a library that already went through the save of a.
    auto library = snippets::load(env);
    library.snippets.push_back(snippets::Snippet{trigger, "Added by dpcore.", snippets::Kind::Prompt, 0, std::nullopt});
    saved = snippets::save(env, library);
    // A failure ends the operation here, and snippets saved in earlier rounds stay in the library.
    if (!saved) return dustpail::fail(saved.error());
  }
  return json::compact(snippets::to_json(*saved));
});

DPCORE_OP("snippets-find", "QUERY [LIMIT]", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  if (a.empty() || a.size() > 2) return dpcore::usage("snippets-find");
  auto limit = limit_arg(a, 1, kFindLimit);
  if (!limit) return dustpail::fail(limit.error());
  json::Json list = json::Json::array();
  for (const auto& s : snippets::find(snippets::load(env), text::lossy(a[0]), *limit)) {
    list.push_back(snippets::to_json(s));
  }
  return json::compact(list);
});

DPCORE_OP("snippets-match", "[--prefix C] [--no-expand-now] [--no-emoji-colon] [--tone N] TEXT",
          [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
            // A flag missing from both lists is a usage error, as is a TEXT split into several
            // arguments: exactly one positional argument must remain.
            const auto p = parse_flags(a, {"--prefix", "--tone"}, {"--no-expand-now", "--no-emoji-colon"});
            if (!p || p->rest.size() != 1) return dpcore::usage("snippets-match");
            auto tone = tone_arg(*p);
            if (!tone) return dustpail::fail(tone.error());
            char32_t prefix = U';';
            // Only the first character of the value counts, so "--prefix ab" means a. An empty
            // value keeps the semicolon, and the emptiness test also keeps front() from being
            // called on an empty string.
            if (const std::string* c = p->value("--prefix"); c && !c->empty()) prefix = scalars(*c).front();
            // The switches turn things off while the matcher's parameters turn them on, hence the
            // negations: without the switches both are true.
            auto m = snippets::Matcher::with(snippets::load(env), prefix,
                                             !p->has("--no-expand-now"), !p->has("--no-emoji-colon"), *tone);
            json::Json expansions = json::Json::array();
            const std::u32string typed = scalars(p->rest[0]);
            // One matcher sees the whole text, one character at a time and in order, as if it were
            // typed. It carries its state from one push to the next, so it must not be recreated
            // inside the loop.
            for (std::size_t i = 0; i < typed.size(); ++i) {
              auto e = m.push(typed[i]);
              if (!e) continue;
              json::Json j = json::Json::object();
              // The position counts Unicode characters from 0, not bytes. In "é;a" the semicolon
              // is at 1, although it is the third byte in UTF-8.
              j["at"] = i;
              j["text"] = e->text;
              j["trigger"] = e->trigger;
              j["erase"] = e->erase;
              expansions.push_back(std::move(j));
            }
            json::Json out = json::Json::object();
            out["expansions"] = std::move(expansions);
            // Set to null first so that the key is present even when the matcher has nothing to
            // suggest.
            out["suggestion"] = nullptr;
            // Asked once, after the last character, so it reflects the state at the end of TEXT
            // and not any earlier one.
            if (const auto s = m.suggest()) {
              json::Json j = json::Json::object();
              j["query"] = s->query;
              j["typed"] = s->typed;
              j["kind"] = std::string(snippets::to_text(s->kind));
              out["suggestion"] = std::move(j);
            }
            return json::compact(out);
          });

DPCORE_OP("snippets-fill", "[--clipboard TEXT] [--at YYYY-MM-DDTHH:MM] TEXT",
          [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
            const auto p = parse_flags(a, {"--clipboard", "--at"}, {});
            if (!p || p->rest.size() != 1) return dpcore::usage("snippets-fill");
            dustpail::time::LocalDate at;
            // A given time replaces the clock, which makes the output repeatable for templates
            // that contain a date or time. A malformed one is an error and doesn't fall back to
            // now.
            if (const std::string* when = p->value("--at")) {
              const auto parsed = local_minute(*when);
              if (!parsed) return dustpail::fail("Give the time as YYYY-MM-DDTHH:MM.");
              at = *parsed;
            } else {
              at = dustpail::time::local(env.now());
            }
            // Stays empty without --clipboard, so fill can tell "no clipboard given" from a
            // clipboard that holds an empty text.
            std::optional<std::string> clipboard;
            if (const std::string* c = p->value("--clipboard")) clipboard = text::lossy(*c);
            const auto filled = snippets::fill(text::lossy(p->rest[0]), clipboard, at);
            json::Json out = json::Json::object();
            out["before"] = filled.before;
            out["after"] = filled.after;
            return json::compact(out);
          });

DPCORE_OP("pack-builtin", "", [](const dustpail::Env&, const dpcore::Args& a) -> Result<std::string> {
  if (!a.empty()) return dpcore::usage("pack-builtin");
  json::Json list = json::Json::array();
  for (const auto& pack : snippets::builtin_packs()) list.push_back(snippets::to_json(pack));
  return json::compact(list);
});

DPCORE_OP("pack-read", "FILE", [](const dustpail::Env&, const dpcore::Args& a) -> Result<std::string> {
  if (a.size() != 1) return dpcore::usage("pack-read");
  auto bytes = file_bytes(a[0]);
  if (!bytes) return dustpail::fail(bytes.error());
  // Reading a pack only parses and prints it; the saved library is neither loaded nor changed,
  // unlike in pack-install.
  auto pack = snippets::read_pack(*bytes);
  if (!pack) return dustpail::fail(pack.error());
  return json::compact(snippets::to_json(*pack));
});

DPCORE_OP("pack-write", "NAME TRIGGER...", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  if (a.size() < 2) return dpcore::usage("pack-write");
  const auto library = snippets::load(env);
  std::vector<snippets::Snippet> chosen;
  for (const auto& s : library.snippets) {
    // The loop runs over the library, so the pack follows library order and not argument order:
    // with a before b in the library, asking for "b a" writes a, b. Naming a trigger twice adds
    // nothing, and an unknown one is passed over. The search starts at the second argument because
    // the first is the pack's name.
    if (std::find(a.begin() + 1, a.end(), s.trigger) != a.end()) chosen.push_back(s);
  }
  if (chosen.empty()) return dustpail::fail("Pick at least one snippet.");
  // The result of write_pack is returned directly, error included, without going through
  // json::compact.
  return snippets::write_pack(text::lossy(a[0]), chosen);
});

DPCORE_OP("pack-add", "NAME", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  if (a.size() != 1) return dpcore::usage("pack-add");
  for (const auto& pack : snippets::builtin_packs()) {
    // The name must match exactly, including case, and the first pack that matches is installed.
    if (pack.name == a[0]) return install_pack(env, pack);
  }
  return dustpail::fail("Unknown pack.");
});

DPCORE_OP("pack-install", "FILE", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  if (a.size() != 1) return dpcore::usage("pack-install");
  auto bytes = file_bytes(a[0]);
  if (!bytes) return dustpail::fail(bytes.error());
  // The pack must parse completely before install_pack is reached, so an unreadable one leaves the
  // library alone.
  auto pack = snippets::read_pack(*bytes);
  if (!pack) return dustpail::fail(pack.error());
  return install_pack(env, *pack);
});

DPCORE_OP("emoji-search", "[--tone N] [--subsequence] QUERY [LIMIT]", [](const dustpail::Env&, const dpcore::Args& a) -> Result<std::string> {
  const auto p = parse_flags(a, {"--tone"}, {"--subsequence"});
  if (!p || p->rest.empty() || p->rest.size() > 2) return dpcore::usage("emoji-search");
  auto tone = tone_arg(*p);
  if (!tone) return dustpail::fail(tone.error());
  auto limit = limit_arg(p->rest, 1, kEmojiLimit);
  // QUERY is the first positional argument and LIMIT the second. Flags are already taken out, so
  // "--tone 2 cat 5" and "cat 5 --tone 2" read the same.
  if (!limit) return dustpail::fail(limit.error());
  return json::compact(emoji::to_json(emoji::search(text::lossy(p->rest[0]), *limit, *tone, p->has("--subsequence"))));
});

DPCORE_OP("emoji-all", "[--tone N]", [](const dustpail::Env&, const dpcore::Args& a) -> Result<std::string> {
  const auto p = parse_flags(a, {"--tone"}, {});
  if (!p || !p->rest.empty()) return dpcore::usage("emoji-all");
  auto tone = tone_arg(*p);
  if (!tone) return dustpail::fail(tone.error());
  json::Json out = json::Json::object();
  // Both lists are made with the same tone, 0 if none was given.
  out["popular"] = emoji::to_json(emoji::favorites(*tone));
  out["all"] = emoji::to_json(emoji::all(*tone));
  return json::compact(out);
});

DPCORE_OP("emoji-exact", "[--tone N] NAME", [](const dustpail::Env&, const dpcore::Args& a) -> Result<std::string> {
  const auto p = parse_flags(a, {"--tone"}, {});
  if (!p || p->rest.size() != 1) return dpcore::usage("emoji-exact");
  auto tone = tone_arg(*p);
  if (!tone) return dustpail::fail(tone.error());
  // The lookup may find nothing; nullable turns that into a JSON null, so an unknown name isn't an
  // error.
  return json::compact(json::nullable(emoji::exact(text::lossy(p->rest[0]), *tone)));
});

DPCORE_OP("emoji-known", "TEXT", [](const dustpail::Env&, const dpcore::Args& a) -> Result<std::string> {
  if (a.size() != 1) return dpcore::usage("emoji-known");
  return json::compact(json::Json(emoji::is_known(a[0])));
});
