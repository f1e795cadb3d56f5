// The prompt-snippet library: its records, the trigger grammar, the checks, and the file
// "snippets.json" in the state folder with its loading, repair, saving and use counts.
//
// The library has no copy in memory: every operation reads the file afresh and every change
// rewrites it whole. `save`, `mark_used` and `install_saved` hold the library's change lock
// (`lock_library`) for their whole load-change-save, which keeps other threads and other
// DustPail processes out; `load` and `load_checked` take no lock. A file that can't be used is
// never written over before a copy of it is kept: a save writes once a copy beside it holds its
// bytes, and otherwise moves it aside and says where. Every function may run on any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/env.h"
#include "core/base/json.h"
#include "core/base/result.h"
#include "core/base/state.h"

namespace dustpail::snippets {

namespace fs = std::filesystem;

enum class Kind { Prompt, Emoji };

// "prompt", "emoji".
std::string_view to_text(Kind k);

struct Snippet {
  std::string trigger;  // ";" or ":" and the name
  std::string text;     // may hold placeholders
  Kind kind = Kind::Prompt;
  std::uint32_t uses = 0;
  std::optional<std::string> group;  // the folder it is shown in

  bool operator==(const Snippet&) const = default;
};

struct Library {
  std::uint32_t version = 1;  // carried through unchanged
  std::vector<Snippet> snippets;

  bool operator==(const Library&) const = default;
};

inline constexpr std::size_t kMaxSnippets = 500;
inline constexpr std::size_t kMaxTextChars = 4000;
inline constexpr std::size_t kMaxGroupChars = 40;

// `group` is left out when absent.
json::Json to_json(const Snippet& s);
json::Json to_json(const Library& l);

// Strict readers: `trigger`, `text` and `kind` required, `uses` 0 when missing, `group`
// absent when missing or null; a key given twice or a value of the wrong type fails.
Result<Snippet> snippet_from_json(const json::Json& v);
Result<Library> library_from_json(const json::Json& v);
Result<Library> library_from_text(std::string_view text);

// The file's text: two-space indent, no line break after the closing brace.
std::string library_text(const Library& l);

// The trigger without its first character when the trigger is valid: 2 to 25 bytes, ";" or
// ":" first, then a lowercase ASCII letter or digit, then letters, digits or "-".
std::optional<std::string_view> command_name(std::string_view trigger);

// Nothing when the library keeps every rule, else the first problem as a sentence.
std::optional<std::string> validate(const Library& l);

// Version 1 with the sixteen snippets a new user starts with.
Library starter();

// "snippets.json" in the state folder; nothing without a usable state folder.
std::optional<fs::path> path(const Env& env);

struct Loaded {
  Library library;
  // True when `library` is what the file holds, or there is no file; false when a file is
  // there that can't be used and the starter library stands in for it.
  bool clean = true;
  // When the starter library stands in: the sentence that says so, and where the person's
  // own library is kept.
  std::string notice;
};

// Reads the file. A file whose bytes read but are no valid library (not UTF-8, not JSON, a
// rule broken) is copied aside byte for byte once per content
// (`state::keep_bad_copy`); one that may not be read (a link,
// another user's, not a regular file, far larger than any library) is left alone. A link that
// leads nowhere counts as no file.
Loaded load_checked(const Env& env);
Library load(const Env& env);

// The change lock around every load-change-save of the file, across threads and processes
// (`state::lock_change` of "snippets.json").
[[nodiscard]] Result<state::ChangeLock> lock_library(const Env& env);

// Checks and writes the library, each snippet keeping the larger of its use count and the
// file's for the same trigger. Gives the library as written. The caller holds `lock_library`.
// A file there that can't be used is written over once a dated copy holds its bytes (the load
// made it; the save makes it when it is still due). One of which no copy can be had (it may not
// be read, or the copy failed) is moved aside under the dated name instead (a rename: no free
// space needed; a moved file whose bytes an earlier copy holds is dropped), and the save
// answers the sentence that says where it went and that nothing was saved; the next save finds
// no file and writes. When it can't be moved, the sentence says so.
Result<Library> save_unlocked(const Env& env, const Library& l);

// `save_unlocked` under `lock_library`.
Result<Library> save(const Env& env, const Library& l);

// Counts one use of the snippet with exactly this trigger and saves. Writes nothing when no
// snippet has the trigger or the file on disk can't be used; the library is returned then. A
// use that can't be written (the lock was held too long, the file can't be used or written) is
// kept in this process and written with the next use counted for the same state folder; the
// lock's sentence is the answer then.
Result<Library> mark_used(const Env& env, std::string_view trigger);

struct Pack;

struct Installed {
  Library library;
  std::vector<std::string> added;    // triggers appended to the library
  std::vector<std::string> skipped;  // triggers whose name the library already had
};

// Installs the pack into the saved library under `lock_library` and saves it.
Result<Installed> install_saved(const Env& env, const Pack& pack);

}  // namespace dustpail::snippets
