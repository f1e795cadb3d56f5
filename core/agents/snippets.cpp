#include "core/agents/snippets.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <map>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "core/agents/packs.h"
#include "core/base/state.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "core/base/util.h"

namespace dustpail::snippets {

namespace {

constexpr std::string_view kFileName = "snippets.json";
constexpr std::size_t kMinTriggerBytes = 2;
constexpr std::size_t kMaxTriggerBytes = 25;
// Far above the largest library there can be (500 snippets of 4000 characters).
constexpr std::uint64_t kMaxFileBytes = 16u << 20;

Result<Kind> read_kind(const json::Json& v) {
  if (!v.is_string()) return fail("Expected a name.");
  const auto& s = v.get_ref<const json::Json::string_t&>();
  for (const Kind k : {Kind::Prompt, Kind::Emoji}) {
    if (to_text(k) == s) return k;
  }
  return fail("Expected \"prompt\" or \"emoji\".");
}

// True when nothing is at the path, links followed (a dangling link leads to nothing).
bool nothing_at(const fs::path& p) {
  struct stat st{};
  if (::stat(p.c_str(), &st) == 0) return false;
  return errno == ENOENT || errno == ENOTDIR;
}

// Copies a damaged library aside, byte for byte, under a dated name, unless a copy already holds
// these bytes. True when a copy holds them afterwards; the file itself stays where it is.
bool copy_aside(const Env& env, const fs::path& file, std::string_view bytes) {
  return state::keep_bad_copy(env, file, bytes).has_value();
}

// What is at the library's place, read once.
struct OnDisk {
  state::StateFile file;
  std::optional<Library> library;  // when the file reads as a valid library
};

OnDisk read_file(const Env& env, const fs::path& p) {
  OnDisk out;
  out.file = state::read_state_file(env, p, kMaxFileBytes, state::LinkRule::Refuse);
  // A link that leads nowhere holds nothing to lose.
  if (out.file.state == state::FileState::Unreadable && nothing_at(p)) out.file.state = state::FileState::Absent;
  if (out.file.state != state::FileState::Readable || !text::valid_utf8(out.file.bytes)) return out;
  if (auto lib = library_from_text(out.file.bytes); lib && !validate(*lib)) out.library = std::move(*lib);
  return out;
}

bool clean(const OnDisk& d) { return d.file.state == state::FileState::Absent || d.library.has_value(); }

// Moves a library that can't be used out of the way, so that nothing the person had is written
// over, and tells where it went. A rename needs no free space, and keeps links, other users'
// files and oversized files as they are. A moved file whose bytes an earlier copy already
// holds is dropped again.
std::string move_aside(const Env& env, const fs::path& p, const OnDisk& d) {
  const std::string shown = text::path_text(p);
  const auto target = state::free_bad_copy_name(env, p);
  if (!target || ::rename(p.c_str(), target->c_str()) != 0) {
    const std::string why = target ? os_error_text(errno) : std::string("every name for the copy is taken");
    return fmt::format("DustPail couldn't read your snippets file, {}, and couldn't move it aside ({}), so nothing "
                       "was saved. Fix that file or move it aside, then try again.",
                       shown, why);
  }
  fs::path kept = *target;
  if (d.file.state == state::FileState::Readable) {
    if (const auto moved = state::read_private_bytes(*target, kMaxFileBytes)) {
      if (auto earlier = state::bad_copy_holding(p, *moved, *target)) {
        ::unlink(target->c_str());
        kept = std::move(*earlier);
      }
    }
  }
  const std::string why = d.file.why.empty() ? std::string() : fmt::format(" ({})", d.file.why);
  return fmt::format("DustPail couldn't read your snippets file{}, so it moved it aside as {}: your earlier snippets "
                     "are kept there. Nothing was saved; try again to start from the snippets you see now.",
                     why, text::path_text(kept.filename()));
}

// The library's change lock; without any state folder the sentence says so.
Result<state::ChangeLock> hold(const Env& env) {
  auto held = lock_library(env);
  if (!held && !state::dir(env)) return fail("No place to save snippets.");
  return held;
}

Snippet starter_snippet(const char* trigger, Kind kind, const char* text) {
  return Snippet{trigger, text, kind, 0, std::nullopt};
}

}  // namespace

std::string_view to_text(Kind k) { return k == Kind::Emoji ? "emoji" : "prompt"; }

json::Json to_json(const Snippet& s) {
  json::Json j = json::Json::object();
  j["trigger"] = s.trigger;
  j["text"] = s.text;
  j["kind"] = std::string(to_text(s.kind));
  j["uses"] = s.uses;
  json::put_if(j, "group", s.group);
  return j;
}

json::Json to_json(const Library& l) {
  json::Json list = json::Json::array();
  for (const auto& s : l.snippets) list.push_back(to_json(s));
  json::Json j = json::Json::object();
  j["version"] = l.version;
  j["snippets"] = std::move(list);
  return j;
}

Result<Snippet> snippet_from_json(const json::Json& v) {
  json::Fields f(v, "Snippet");
  Snippet s;
  s.trigger = f.required("trigger", json::read_text);
  s.text = f.required("text", json::read_text);
  s.kind = f.required("kind", read_kind);
  s.uses = f.or_default("uses", json::read_integer<std::uint32_t>, std::uint32_t{0});
  s.group = f.optional("group", json::read_text);
  if (auto r = f.result(); !r) return fail(r.error());
  return s;
}

Result<Library> library_from_json(const json::Json& v) {
  json::Fields f(v, "Library");
  Library l;
  l.version = f.required("version", json::read_integer<std::uint32_t>);
  l.snippets = f.required("snippets", json::list_of(snippet_from_json));
  if (auto r = f.result(); !r) return fail(r.error());
  return l;
}

Result<Library> library_from_text(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return fail(doc.error());
  return library_from_json(*doc);
}

std::string library_text(const Library& l) { return json::pretty(to_json(l)); }

std::optional<std::string_view> command_name(std::string_view trigger) {
  if (trigger.size() < kMinTriggerBytes || trigger.size() > kMaxTriggerBytes) return std::nullopt;
  if (trigger[0] != ';' && trigger[0] != ':') return std::nullopt;
  const auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!lower_or_digit(trigger[1])) return std::nullopt;
  for (const char c : trigger.substr(2)) {
    if (!lower_or_digit(c) && c != '-') return std::nullopt;
  }
  return trigger.substr(1);
}

std::optional<std::string> validate(const Library& l) {
  if (l.snippets.size() > kMaxSnippets) return fmt::format("That's more than {} snippets.", kMaxSnippets);
  std::vector<std::string_view> seen;
  seen.reserve(l.snippets.size());
  for (const auto& s : l.snippets) {
    const auto name = command_name(s.trigger);
    if (!name) {
      return fmt::format(
          "\"{}\" can't be a shortcut. Start with ; then use lowercase letters, numbers or dashes (up to 24).",
          util::printable(s.trigger));
    }
    if (std::find(seen.begin(), seen.end(), *name) != seen.end()) return fmt::format("{} is used twice.", s.trigger);
    seen.push_back(*name);
    if (text::trim(s.text).empty()) return fmt::format("{} has no text.", s.trigger);
    if (text::scalar_count(s.text) > kMaxTextChars) {
      return fmt::format("{} is longer than {} characters.", s.trigger, kMaxTextChars);
    }
    if (s.group && (text::scalar_count(*s.group) > kMaxGroupChars || text::has_control(*s.group))) {
      return fmt::format("{} has a folder name that's too long.", s.trigger);
    }
  }
  return std::nullopt;
}

Library starter() {
  Library l;
  l.version = 1;
  l.snippets = {
      starter_snippet(";scope", Kind::Prompt,
                      "Only change what I asked for. Don't refactor, rename or reformat anything else."),
      starter_snippet(";plan", Kind::Prompt, "Before writing any code, give me a short plan and wait for my OK."),
      starter_snippet(";verify", Kind::Prompt,
                      "Before you say it works, run it and show me the proof: the test output, the command "
                      "result or a screenshot."),
      starter_snippet(";nofake", Kind::Prompt,
                      "Don't mock, stub or hard-code anything to make it look like it works. If you're blocked, "
                      "stop and tell me."),
      starter_snippet(";small", Kind::Prompt, "Make the smallest change that fixes this. One file if you can."),
      starter_snippet(";why", Kind::Prompt,
                      "Explain why this happened before you change anything. Find the root cause, not a "
                      "workaround."),
      starter_snippet(";tests", Kind::Prompt,
                      "Write a failing test that shows the bug first, then fix it and show the test passing."),
      starter_snippet(";simple", Kind::Prompt,
                      "Explain it like I'm smart but new to this codebase. Short sentences, no jargon."),
      starter_snippet(";ship", Kind::Emoji, "\U0001F680"),
      starter_snippet(";fire", Kind::Emoji, "\U0001F525"),
      starter_snippet(";rip", Kind::Emoji, "\U0001FAA6"),
      starter_snippet(";skull", Kind::Emoji, "\U0001F480"),
      starter_snippet(";eyes", Kind::Emoji, "\U0001F440"),
      starter_snippet(";done", Kind::Emoji, "\u2705"),
      starter_snippet(";bug", Kind::Emoji, "\U0001F41B"),
      starter_snippet(";cat", Kind::Emoji, "\U0001F408"),
  };
  return l;
}

std::optional<fs::path> path(const Env& env) { return state::file(env, kFileName); }

Loaded load_checked(const Env& env) {
  const auto p = path(env);
  if (!p) return Loaded{starter(), true};
  OnDisk d = read_file(env, *p);
  if (d.library) return Loaded{std::move(*d.library), true};
  if (clean(d)) return Loaded{starter(), true};
  std::string notice;
  std::optional<fs::path> kept;
  if (d.file.state == state::FileState::Readable) {
    if (auto copy = state::keep_bad_copy(env, *p, d.file.bytes)) kept = std::move(*copy);
  }
  if (kept) {
    notice = fmt::format("DustPail couldn't read your saved snippets, so it shows the starter set. A copy of your file "
                         "is kept in {}.",
                         text::path_text(kept->filename()));
  } else {
    const std::string why = d.file.why.empty() ? std::string() : fmt::format(" ({})", d.file.why);
    notice = fmt::format("DustPail couldn't read your saved snippets, {}{}, so it shows the starter set. Your file is "
                         "left as it is.",
                         text::path_text(*p), why);
  }
  return Loaded{starter(), false, std::move(notice)};
}

Library load(const Env& env) { return load_checked(env).library; }

Result<state::ChangeLock> lock_library(const Env& env) { return state::lock_change(env, kFileName); }

Result<Library> save_unlocked(const Env& env, const Library& l) {
  if (auto problem = validate(l)) return fail(std::move(*problem));
  const auto p = state::locate(env, kFileName);
  // Without any state folder the sentence says so; a refused one gives its own.
  if (!p) return fail(state::dir(env) ? p.error() : std::string("No place to save snippets."));
  const OnDisk d = read_file(env, *p);
  // A damaged library whose bytes a copy beside it keeps (the load made it) is written over; one
  // that can't be copied (unreadable, or the copy failed) is moved out of the way first.
  if (!clean(d)) {
    const bool kept = d.file.state == state::FileState::Readable && copy_aside(env, *p, d.file.bytes);
    if (!kept) return fail(move_aside(env, *p, d));
  }
  Library out = l;
  if (d.library) {
    for (auto& s : out.snippets) {
      const auto twin = std::find_if(d.library->snippets.begin(), d.library->snippets.end(),
                                     [&](const Snippet& on_disk) { return on_disk.trigger == s.trigger; });
      if (twin != d.library->snippets.end()) s.uses = std::max(s.uses, twin->uses);
    }
  }
  if (auto w = state::write_private(*p, library_text(out)); !w) {
    const auto why = state::unwritten(w.error(), p->parent_path());
    const std::string next = why.fix.empty() ? std::string() : fmt::format(" {}, then try again.", why.fix);
    return fail(fmt::format("DustPail couldn't save your snippets{}.{}", why.because, next));
  }
  return out;
}

Result<Library> save(const Env& env, const Library& l) {
  if (auto problem = validate(l)) return fail(std::move(*problem));
  const auto held = hold(env);
  if (!held) return fail(held.error());
  return save_unlocked(env, l);
}

namespace {

// Uses per trigger.
using Uses = std::map<std::string, std::uint64_t, std::less<>>;

// The uses this process counted but couldn't write yet (the library's lock was held too long,
// the file couldn't be read or written), per state folder; the next use counted there writes
// them too. Never destroyed: a thread may still count a use while the process exits.
struct Unwritten {
  std::mutex mutex;
  std::map<std::string, Uses, std::less<>> by_folder;
};

Unwritten& unwritten() {
  static auto* const table = new Unwritten;
  return *table;
}

std::string folder_key(const Env& env) { return env.state_dir ? env.state_dir->native() : std::string(); }

// One more use of `trigger` together with those still owed in that folder, taken out.
Uses take_owed(const std::string& folder, std::string_view trigger) {
  auto& table = unwritten();
  std::lock_guard lock(table.mutex);
  Uses uses = std::move(table.by_folder[folder]);
  table.by_folder.erase(folder);
  ++uses.try_emplace(std::string(trigger), 0).first->second;
  return uses;
}

// Uses that couldn't be written, owed again.
void owe_again(const std::string& folder, const Uses& uses) {
  auto& table = unwritten();
  std::lock_guard lock(table.mutex);
  auto& owed = table.by_folder[folder];
  for (const auto& [trigger, n] : uses) owed[trigger] += n;
}

// Adds the uses to the library's snippets of those triggers (a count stops at its top); false
// when none of them is there.
bool add_uses(Library& library, const Uses& uses) {
  bool found = false;
  for (auto& s : library.snippets) {
    const auto it = uses.find(s.trigger);
    if (it == uses.end()) continue;
    found = true;
    const std::uint64_t total = std::uint64_t{s.uses} + it->second;
    s.uses = static_cast<std::uint32_t>(std::min<std::uint64_t>(total, std::numeric_limits<std::uint32_t>::max()));
  }
  return found;
}

}  // namespace

Result<Library> mark_used(const Env& env, std::string_view trigger) {
  const std::string folder = folder_key(env);
  const Uses uses = take_owed(folder, trigger);
  const auto held = hold(env);
  if (!held) {
    owe_again(folder, uses);
    return fail(held.error());
  }
  Loaded loaded = load_checked(env);
  if (!loaded.clean) {
    owe_again(folder, uses);
    return std::move(loaded.library);
  }
  // Uses of snippets that are gone since are dropped.
  if (!add_uses(loaded.library, uses)) return std::move(loaded.library);
  auto saved = save_unlocked(env, loaded.library);
  if (!saved) owe_again(folder, uses);
  return saved;
}

Result<Installed> install_saved(const Env& env, const Pack& pack) {
  const auto held = hold(env);
  if (!held) return fail(held.error());
  auto installed = install(load_checked(env).library, pack);
  if (!installed) return fail(installed.error());
  auto saved = save_unlocked(env, installed->library);
  if (!saved) return fail(saved.error());
  installed->library = std::move(*saved);
  return installed;
}

}  // namespace dustpail::snippets
