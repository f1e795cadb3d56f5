// Commands of the snippet library, its packs and the emoji: reading, searching, saving and
// counting uses; sending prompts out as agent commands or a pack file; adding a built-in pack
// or a pack file (a preview, then its apply); and the emoji book and emoji search.
//
// The library lives only in its file; each command loads it afresh. Every successful change of
// the library is followed by a reload of the expander's matcher, and no refusal is.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/commands/decode.h"
#include "core/agents/emoji.h"
#include "core/agents/packs.h"
#include "core/agents/rules.h"
#include "core/agents/snippets.h"
#include "core/base/json.h"
#include "app/state/refusal.h"
#include "core/base/result.h"

namespace dustpail::app {

struct App;

template <>
struct Decode<snippets::Library> {
  static constexpr ArgType type = ArgType::library;
  static Result<snippets::Library> read(const json::Json& v) { return snippets::library_from_json(v); }
};

// {token, pack, kept}
struct PackPreview {
  std::string token;
  snippets::Pack pack;
  std::vector<std::string> kept;
};
json::Json to_json(const PackPreview& p);

// {library, added, kept}
struct PackResult {
  snippets::Library library;
  std::vector<std::string> added;
  std::vector<std::string> kept;
};
json::Json to_json(const PackResult& r);

// {popular, all}
struct EmojiBook {
  std::vector<emoji::Hit> popular;
  std::vector<emoji::Hit> all;
};
json::Json to_json(const EmojiBook& b);

// The limits of the searches and of a pack's name.
inline constexpr std::size_t kFindQueryChars = 60;
inline constexpr std::size_t kFindHits = 30;
inline constexpr std::size_t kEmojiQueryChars = 40;
inline constexpr std::size_t kEmojiHits = 24;
inline constexpr std::size_t kPackNameChars = 40;

// The library, with `notice` when the starter set stands in for one that couldn't be read.
Result<json::Json> snippets_get(App& app);
Result<snippets::Library> snippets_save(App& app, snippets::Library library);
Result<snippets::Library> snippets_used(App& app, std::string trigger);
// A list of snippets, best first.
Result<json::Json> snippets_find(App& app, std::string query);
Result<snippets::Export> snippets_export(App& app);

// A list of packs.
Result<json::Json> packs_builtin(App& app);
Result<PackResult> pack_add(App& app, std::string name);
// The saved file's path, or null when the dialog was cancelled.
Result<json::Json> pack_export(App& app, std::vector<std::string> triggers, std::string name);
// A `PackPreview`, or null when the dialog was cancelled.
Result<json::Json> pack_import(App& app);
Outcome<PackResult> pack_import_apply(App& app, std::string token);

Result<EmojiBook> emoji_all(App& app);
// A list of hits, best first.
Result<json::Json> emoji_search(App& app, std::string query);

// The name a pack file is saved under: trimmed, its first 40 characters, "My snippets" when blank.
std::string pack_name(std::string_view name);

// A pack file's bytes read through one descriptor opened without waiting, or the sentence that
// refuses it: the file's facts, not a regular file or too big, not text, the pack's own checks.
Result<snippets::Pack> read_pack_file(const std::string& path);

}  // namespace dustpail::app
