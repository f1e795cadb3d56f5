/*
 * Supplies the built-in packs, reads and writes shared ones, and merges a pack into a library.
 * `read_pack` takes raw bytes through size, parse, version and count checks, then cleans the text
 * and validates what is left. `write_pack` produces the same JSON form but leaves the name as
 * given, since cleaning happens on reading. `install` accepts a Pack from either source and works
 * on a copy of the library, so the caller can store the result or drop it whole.
 */
#include "core/agents/packs.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/base/text.h"
#include "core/base/util.h"

namespace dustpail::snippets {
namespace {

constexpr std::uint32_t kPackVersion = 1;

// Zero-width spaces and marks, bidirectional embeddings, overrides and isolates, the word
// joiner and the byte-order mark. The zero-width joiner stays: emoji sequences need it.
bool is_invisible(char32_t c) {
  return c == 0x200B || c == 0x200C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

// Expects valid UTF-8, which `pack_file_from_text` has checked for text from a file. Kept
// characters are copied as their original bytes, not encoded again.
std::string without_invisible(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const std::size_t start = pos;
    // `next_scalar` moves `pos` past the character while the condition is evaluated, so `start` to
    // `pos` spans its bytes. For "a", U+200B, "b" this drops bytes 1 to 3 and keeps 2 of 5.
    if (!is_invisible(text::next_scalar(utf8, pos))) out.append(utf8.substr(start, pos - start));
  }
  return out;
}

// Invisible characters removed, control characters shown, cut, trimmed (after the cut too, so
// a name read back is the name written); never empty.
std::string clean_name(std::string_view name) {
  const std::string cut = text::take_scalars(util::printable(without_invisible(text::trim(name))), kMaxPackNameChars);
  // If the 40th character is a space, the cut leaves it at the end and this trim makes the name 39
  // characters long. A name of zero-width spaces alone ends up empty and takes the fallback.
  std::string out(text::trim(cut));
  return out.empty() ? std::string("Shared pack") : out;
}

std::string clean_description(std::string_view description) {
  return text::take_scalars(util::printable(without_invisible(description)), kMaxPackDescriptionChars);
}

Result<PackFile> pack_file_from_text(std::string_view bytes) {
  if (!text::valid_utf8(bytes)) return fail("Not UTF-8.");
  auto doc = json::parse(bytes);
  if (!doc) return fail(doc.error());
  // Problems with single fields surface at `f.result()`, so `file` must not be used before that
  // check. A missing description is no problem and reads as empty.
  json::Fields f(*doc, "Pack");
  PackFile file;
  file.dustpail_pack = f.required("dustpail_pack", json::read_integer<std::uint32_t>);
  file.name = f.required("name", json::read_text);
  file.description = f.or_default("description", json::read_text, std::string());
  file.snippets = f.required("snippets", json::list_of(snippet_from_json));
  if (auto r = f.result(); !r) return fail(r.error());
  return file;
}

// The keys must match those `pack_file_from_text` asks for, or a written pack could not be read
// back.
json::Json to_json(const PackFile& file) {
  json::Json list = json::Json::array();
  for (const auto& s : file.snippets) list.push_back(to_json(s));
  json::Json j = json::Json::object();
  j["dustpail_pack"] = file.dustpail_pack;
  j["name"] = file.name;
  j["description"] = file.description;
  j["snippets"] = std::move(list);
  return j;
}

Snippet prompt(const char* trigger, const char* text, const char* group) {
  return Snippet{trigger, text, Kind::Prompt, 0, std::string(group)};
}

}  // namespace

json::Json to_json(const Pack& p) {
  json::Json list = json::Json::array();
  for (const auto& s : p.snippets) list.push_back(to_json(s));
  json::Json j = json::Json::object();
  j["name"] = p.name;
  j["description"] = p.description;
  j["snippets"] = std::move(list);
  return j;
}

// The 18 triggers are distinct across the four packs, so installing all of them skips none on
// account of another; an added one should keep that. Each constant below serves both as a pack's
// name and as its snippets' group.
std::vector<Pack> builtin_packs() {
  constexpr const char* debug = "Debug like a senior";
  constexpr const char* ship = "Ship it";
  constexpr const char* security = "Security pass";
  constexpr const char* frontend = "Frontend polish";
  return {
      Pack{debug,
           "Find the cause before touching the code.",
           {
               prompt(";fix", "Fix this error. Find the root cause first and change as little as possible:\n{clipboard}",
                      debug),
               prompt(";repro", "Before fixing anything, write the smallest steps or test that reproduces this bug.",
                      debug),
               prompt(";logs",
                      "Add temporary logging around this to show what actually happens, run it, and show me the "
                      "output. Remove the logs after.",
                      debug),
               prompt(";bisect", "This used to work. Find the change that broke it before proposing a fix.", debug),
               prompt(";explain", "Explain what this code does, step by step, before changing anything:\n{clipboard}",
                      debug),
           }},
      Pack{ship,
           "From working on your machine to live.",
           {
               prompt(";ship",
                      "Get this ready to ship: run the build, the tests and the linter, fix what fails, and tell me "
                      "what you changed.",
                      ship),
               prompt(";env", "List every environment variable this needs in production, and where each one is read.",
                      ship),
               prompt(";deploy", "Walk me through deploying this step by step, and what to check after.", ship),
               prompt(";changelog", "Write a short changelog entry for this change, in plain words for users.", ship),
               prompt(";pr", "Write a pull request description: what changed, why, and how to test it.", ship),
           }},
      Pack{security,
           "The checks an agent skips unless you ask.",
           {
               prompt(";secrets",
                      "Check this for hard-coded keys, tokens or passwords, and for secrets that could end up in logs "
                      "or the client.",
                      security),
               prompt(";authz",
                      "Check every route and action here: can a user read or change something that isn't theirs?",
                      security),
               prompt(";inputs",
                      "Check every place this takes user input: validation, injection, file paths and sizes.",
                      security),
               prompt(";deps", "Check the dependencies this adds: are they maintained, and do we need them at all?",
                      security),
           }},
      Pack{frontend,
           "Small things that make it feel finished.",
           {
               prompt(";mobile",
                      "Check this at phone width and fix anything that overflows, overlaps or is too small to tap.",
                      frontend),
               prompt(";a11y",
                      "Check accessibility: labels, focus order, keyboard use and contrast. Fix what's missing.",
                      frontend),
               prompt(";empty", "Design the empty, loading and error states for this screen.", frontend),
               prompt(";copy", "Rewrite the text on this screen in plain, short, friendly words.", frontend),
           }},
  };
}

Result<Pack> read_pack(std::string_view bytes) {
  // Size comes first so that oversized input is not parsed at all.
  if (bytes.size() > kMaxPackBytes) return fail("That file is too big to be a pack.");
  auto file = pack_file_from_text(bytes);
  // The detailed parse error gives way to one plain sentence. The version is compared after that,
  // on a file that already has its required fields.
  if (!file) return fail("That isn't a DustPail pack.");
  if (file->dustpail_pack != kPackVersion) return fail("That pack is from a newer DustPail.");
  if (file->snippets.size() > kMaxPackSnippets) {
    return fail(fmt::format("That pack has more than {} snippets.", kMaxPackSnippets));
  }
  Pack pack{clean_name(file->name), clean_description(file->description), std::move(file->snippets)};
  for (auto& s : pack.snippets) {
    s.text = without_invisible(s.text);
    if (s.group) s.group = without_invisible(*s.group);
    s.uses = 0;
  }
  // Validation follows the cleaning because removing characters can change what a check sees, for
  // example leave a text empty. `validate` takes a Library, so the snippets are copied into a
  // temporary one.
  if (auto problem = validate(Library{kPackVersion, pack.snippets})) return fail(std::move(*problem));
  return pack;
}

std::string write_pack(std::string_view name, const std::vector<Snippet>& snippets) {
  PackFile file{kPackVersion, std::string(name), std::string(), snippets};
  for (auto& s : file.snippets) s.uses = 0;
  return json::pretty(to_json(file));
}

// All or nothing: one invalid trigger, or a merged library that fails validation, returns an error
// and leaves `library` as it was. If the library already has the name "fix", the five-snippet
// debug pack puts four triggers in `added` and ";fix" in `skipped`.
Result<Installed> install(const Library& library, const Pack& pack) {
  Installed out{library, {}, {}};
  const std::string group = text::take_scalars(pack.name, kMaxGroupChars);
  for (const auto& s : pack.snippets) {
    const auto name = command_name(s.trigger);
    if (!name) return fail(fmt::format("\"{}\" isn't a valid shortcut", util::printable(s.trigger)));
    // The search runs over the growing copy, so a name repeated inside the pack is caught too: the
    // first is added, the second skipped. Names are compared, not stored triggers, because the
    // name is what follows the prefix when typing.
    const bool taken = std::any_of(out.library.snippets.begin(), out.library.snippets.end(),
                                   [&](const Snippet& have) { return command_name(have.trigger) == name; });
    if (taken) {
      out.skipped.push_back(s.trigger);
      continue;
    }
    // The pack's name replaces whatever group the snippet had, and its use count starts again at
    // zero.
    out.library.snippets.push_back(Snippet{s.trigger, s.text, s.kind, 0, group});
    out.added.push_back(s.trigger);
  }
  if (auto problem = validate(out.library)) return fail(std::move(*problem));
  return out;
}

}  // namespace dustpail::snippets
