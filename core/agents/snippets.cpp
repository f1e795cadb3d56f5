#include "core/agents/snippets.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "core/agents/packs.h"
#include "core/base/state.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "core/base/util.h"

namespace dustpail::snippets {

std::mutex FILE_LOCK;

namespace {

constexpr std::string_view kFileName = "snippets.json";
constexpr std::string_view kBadPrefix = "snippets.json.bad";
constexpr std::size_t kMinTriggerBytes = 2;
constexpr std::size_t kMaxTriggerBytes = 25;
// Further dated copies made within one second get "-2", "-3", … so none replaces another.
constexpr int kMaxSameSecondCopies = 100;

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

// True when the folder already holds a copy of a damaged file with exactly this text.
bool already_copied(const fs::path& folder, std::string_view text) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    if (!text::path_text(it->path().filename()).starts_with(kBadPrefix)) continue;
    if (const auto held = state::read_private(it->path()); held && *held == text) return true;
  }
  return false;
}

// Copies a damaged library aside under a dated name that no entry has yet. Failures are
// ignored: the copy only helps the user recover by hand.
void copy_aside(const Env& env, const fs::path& file, std::string_view text) {
  const fs::path folder = file.parent_path();
  if (already_copied(folder, text)) return;
  const std::string base = fmt::format("{}-{}", kBadPrefix, time::local_format(env.now(), "%Y-%m-%d-%H%M%S"));
  for (int n = 1; n <= kMaxSameSecondCopies; ++n) {
    const fs::path target = folder / (n == 1 ? base : fmt::format("{}-{}", base, n));
    struct stat st{};
    if (::lstat(target.c_str(), &st) == 0 || errno != ENOENT) continue;
    (void)state::write_private(target, text);
    return;
  }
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
  const auto text = state::read_private(*p);
  if (!text) return Loaded{starter(), nothing_at(*p)};
  if (auto lib = library_from_text(*text); lib && !validate(*lib)) return Loaded{std::move(*lib), true};
  copy_aside(env, *p, *text);
  return Loaded{starter(), false};
}

Library load(const Env& env) { return load_checked(env).library; }

Result<Library> save_unlocked(const Env& env, const Library& l) {
  if (auto problem = validate(l)) return fail(std::move(*problem));
  const Library on_disk = load_checked(env).library;
  Library out = l;
  for (auto& s : out.snippets) {
    const auto twin = std::find_if(on_disk.snippets.begin(), on_disk.snippets.end(),
                                   [&](const Snippet& d) { return d.trigger == s.trigger; });
    if (twin != on_disk.snippets.end()) s.uses = std::max(s.uses, twin->uses);
  }
  const auto p = state::locate(env, kFileName);
  // Without any state folder the sentence says so; a refused one gives its own.
  if (!p) return fail(state::dir(env) ? p.error() : std::string("No place to save snippets."));
  if (auto w = state::write_private(*p, library_text(out)); !w) return fail(w.error().text);
  return out;
}

Result<Library> save(const Env& env, const Library& l) {
  std::lock_guard hold(FILE_LOCK);
  return save_unlocked(env, l);
}

Result<Library> mark_used(const Env& env, std::string_view trigger) {
  std::lock_guard hold(FILE_LOCK);
  Loaded loaded = load_checked(env);
  if (!loaded.clean) return std::move(loaded.library);
  auto& list = loaded.library.snippets;
  const auto it = std::find_if(list.begin(), list.end(), [&](const Snippet& s) { return s.trigger == trigger; });
  if (it == list.end()) return std::move(loaded.library);
  if (it->uses < std::numeric_limits<std::uint32_t>::max()) ++it->uses;
  return save_unlocked(env, loaded.library);
}

Result<Installed> install_saved(const Env& env, const Pack& pack) {
  std::lock_guard hold(FILE_LOCK);
  auto installed = install(load_checked(env).library, pack);
  if (!installed) return fail(installed.error());
  auto saved = save_unlocked(env, installed->library);
  if (!saved) return fail(saved.error());
  installed->library = std::move(*saved);
  return installed;
}

}  // namespace dustpail::snippets
