#include "core/base/settings.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <map>

#include <fmt/format.h>

#include "core/base/files.h"
#include "core/base/state.h"
#include "core/base/text.h"
#include "core/base/util.h"
#include "core/platform/platform.h"

namespace dustpail::state {
namespace {

namespace fs = std::filesystem;
using json::Json;

constexpr std::size_t kMaxFolders = 64;
constexpr std::size_t kMaxSkipApps = 50;
constexpr std::size_t kMaxAppNameScalars = 60;
constexpr std::string_view kPrefixChars = "!,;>\\~";
constexpr std::array<std::string_view, 4> kShortcuts = {"", "alt+space", "ctrl+alt+space", "shift+alt+space"};

Result<std::vector<std::string>> read_text_list(const Json& v) { return json::list_of(json::read_text)(v); }
// Folders are written as their record texts (every byte of a name kept) and read back as bytes.
Result<std::vector<std::string>> read_path_list(const Json& v) { return json::list_of(json::read_path)(v); }

Json path_list(const std::vector<std::string>& folders) {
  Json out = Json::array();
  for (const auto& f : folders) out.push_back(json::path_value(f));
  return out;
}

template <auto Member, auto Reader>
Result<void> assign(Settings& s, const Json& v) {
  auto r = Reader(v);
  if (!r) return fail(r.error());
  s.*Member = std::move(*r);
  return {};
}

struct Field {
  const char* key;
  Result<void> (*read)(Settings&, const Json&);
};

// Declaration order, which is also the order of the JSON keys and of the array form.
constexpr std::array<Field, 15> kFields{{
    {"roots", assign<&Settings::roots, read_path_list>},
    {"excluded", assign<&Settings::excluded, read_path_list>},
    {"measure_caches", assign<&Settings::measure_caches, json::read_flag>},
    {"disk_alert_percent", assign<&Settings::disk_alert_percent, json::read_integer<std::uint8_t>>},
    {"menubar", assign<&Settings::menubar, json::read_flag>},
    {"expand_snippets", assign<&Settings::expand_snippets, json::read_flag>},
    {"snippet_suggest", assign<&Settings::snippet_suggest, json::read_flag>},
    {"expand_now", assign<&Settings::expand_now, json::read_flag>},
    {"emoji_colon", assign<&Settings::emoji_colon, json::read_flag>},
    {"skin_tone", assign<&Settings::skin_tone, json::read_integer<std::uint8_t>>},
    {"skip_apps", assign<&Settings::skip_apps, read_text_list>},
    {"picker_shortcut", assign<&Settings::picker_shortcut, json::read_text>},
    {"snippet_prefix", assign<&Settings::snippet_prefix, json::read_text>},
    {"weekly_digest", assign<&Settings::weekly_digest, json::read_flag>},
    {"update_check", assign<&Settings::update_check, json::read_flag>},
}};

bool known_key(std::string_view key) {
  return std::ranges::any_of(kFields, [&](const Field& f) { return key == f.key; });
}

void sort_unique(std::vector<std::string>& v) {
  std::ranges::sort(v);
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

// Sorted, each once, at most 64.
std::vector<std::string> capped_folders(std::vector<std::string> folders) {
  sort_unique(folders);
  if (folders.size() > kMaxFolders) folders.resize(kMaxFolders);
  return folders;
}

// Canonical existing folders, sorted, each once, at most 64.
std::vector<std::string> clean_folders(const Env& env, const std::vector<std::string>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) {
    if (auto c = canonical_dir(env, e)) out.push_back(std::move(*c));
  }
  return capped_folders(std::move(out));
}

// True for a text that names a place: a full path, or one in the home folder.
bool names_place(std::string_view entry) {
  if (entry.find('\0') != std::string_view::npos) return false;
  return entry.starts_with('/') || entry.starts_with('~');
}

// The Never-clean list: its canonical existing folders (as `clean_folders`), and, verbatim, the
// places that can't be resolved to a folder now (a folder renamed for a moment, a drive that
// isn't mounted; at most 64 of them too), so that an entry only leaves the list by the person's
// answer. Sorted, each once.
std::vector<std::string> clean_excluded(const Env& env, const std::vector<std::string>& entries) {
  std::vector<std::string> resolved;
  std::vector<std::string> unresolved;
  for (const auto& e : entries) {
    if (auto c = canonical_dir(env, e)) {
      resolved.push_back(std::move(*c));
    } else if (names_place(e)) {
      unresolved.push_back(e);
    }
  }
  std::vector<std::string> out = capped_folders(std::move(resolved));
  const auto kept = capped_folders(std::move(unresolved));
  out.insert(out.end(), kept.begin(), kept.end());
  sort_unique(out);
  return out;
}

std::vector<std::string> clean_app_names(const std::vector<std::string>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) {
    const std::string whole = text::lossy(e);
    std::string_view name = text::trim(whole);
    while (name.ends_with(".app")) name.remove_suffix(4);
    if (name.empty() || text::scalar_count(name) > kMaxAppNameScalars) continue;
    if (name.find('/') != std::string_view::npos || text::has_control(name)) continue;
    out.emplace_back(name);
  }
  sort_unique(out);
  if (out.size() > kMaxSkipApps) out.resize(kMaxSkipApps);
  return out;
}

// Number of path components after the root, not counting empty and "." ones; nothing when a
// ".." component appears.
std::optional<std::size_t> named_components(std::string_view path) {
  std::size_t n = 0;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") ++n;
    start = end + 1;
  }
  return n;
}

// A configured root on an external volume that is not mounted now: it names a folder on a
// volume (a name after the mount prefix), climbs nowhere, holds no control character and
// cannot be looked at. Kept verbatim so that it comes back when the volume does.
bool offline_volume_root(std::string_view root) {
  if (!text::valid_utf8(root) || text::has_control(root)) return false;
  const auto parts = named_components(root);
  if (!parts) return false;
  for (const auto prefix : platform::external_volume_prefixes()) {
    if (!root.starts_with(prefix)) continue;
    if (*parts <= *named_components(prefix)) continue;
    struct stat st{};
    return ::stat(std::string(root).c_str(), &st) != 0;
  }
  return false;
}

// The home folder's bytes, and its canonical form when that differs (a home reached through a
// link). Empty when `HOME` is unset or empty.
std::vector<std::string> home_texts(const Env& env) {
  std::vector<std::string> out;
  const auto& h = env.home;
  if (!h || h->empty()) return out;
  out.push_back(h->native());
  std::error_code ec;
  const fs::path canonical = fs::canonical(*h, ec);
  if (!ec) {
    std::string c = canonical.native();
    if (c != out.front()) out.push_back(std::move(c));
  }
  return out;
}

bool in_allowed_place(const std::string& root, const std::vector<std::string>& homes) {
  for (const auto& h : homes) {
    if (root == h) return true;
    if (root.size() > h.size() && root.starts_with(h) && root[h.size()] == '/') return true;
  }
  return platform::on_external_volume(root);
}

// The file's place, the copy of a damaged file beside it, and the copy of the last settings
// written, which keeps the Never-clean folders known while the file can't be read.
constexpr std::string_view kFileName = "settings.json";
constexpr std::string_view kLastName = "settings.json.last";
// Far above any real settings file (64 folders in each list, 50 app names).
constexpr std::uint64_t kMaxFileBytes = 4u << 20;

// The record salvaged from a text that did not read whole: every known key whose value reads
// is kept, every other known key takes its default. `refused` gets every key that was there
// but refused; a text that is no object refuses every key.
Settings salvage(const std::string& content, std::vector<std::string>& refused) {
  auto parsed = json::parse(content, {.duplicates = json::Duplicates::KeepLast});
  if (!parsed || !parsed->is_object()) {
    for (const auto& f : kFields) refused.emplace_back(f.key);
    return Settings{};
  }
  std::map<std::string, const Json*> keys;  // ascending byte order
  for (const auto& [k, v] : parsed->items()) keys[k] = &v;

  Json working = to_json(Settings{});
  for (const auto& [k, v] : keys) {
    if (!known_key(k)) continue;
    Json trial = working;
    trial[k] = *v;
    if (settings_from_json(trial)) working = std::move(trial);
    else refused.push_back(k);
  }
  auto s = settings_from_json(working);
  return s ? *s : Settings{};
}

// "{path} ({why})" or the path alone.
std::string named(const fs::path& path, std::string_view why) {
  const std::string shown = text::path_text(path);
  return why.empty() ? shown : fmt::format("{} ({})", shown, why);
}

std::string unreadable_sentence(const fs::path& path, std::string_view why) {
  return fmt::format("DustPail couldn't read your settings, {}, so it doesn't know which folders you never want "
                     "cleaned. Fix that file or move it aside, then try again.",
                     named(path, why));
}

std::string damaged_sentence(const fs::path& path, const fs::path& copy) {
  return fmt::format("DustPail couldn't read your settings, {}, so it doesn't know which folders you never want "
                     "cleaned. A copy is kept in {}. Fix the file or move it aside, then try again.",
                     text::path_text(path), text::path_text(copy.filename()));
}

std::string no_copy_sentence(const fs::path& path, const FileError& error) {
  return fmt::format("DustPail couldn't read your settings, {}, and couldn't keep a copy of them ({}), so it "
                     "left the file as it is. Free some space or move the file aside, then try again.",
                     text::path_text(path), error.text);
}

std::string standing_in_sentence(const fs::path& path, std::string_view why, bool last_kept) {
  return fmt::format("DustPail couldn't read your settings, {}, so defaults stand in for what it couldn't read{}. Fix "
                     "that file or move it aside.",
                     named(path, why),
                     last_kept ? "; the folders it skips are those of your last change"
                               : ", and it doesn't know which folders you want skipped");
}

// What a load of the file found.
struct Found {
  Settings settings;                  // not sanitized
  StateFile file;                     // the file as read
  bool excluded_lost = false;         // the Never-clean folders (or the whole text) couldn't be read
  bool excluded_kept = false;         // ... and stand in from the copy of the last settings written
  std::optional<FileError> copy_error;  // keeping the damaged bytes aside failed
  fs::path copy;                        // where the damaged bytes are kept
};

// The file beside the known name (also when a link there was followed).
fs::path beside(const fs::path& path, std::string_view name) {
  fs::path out = path;
  out.replace_filename(name);
  return out;
}

// The Never-clean folders of the last settings written, when their copy reads.
std::optional<std::vector<std::string>> last_excluded(const fs::path& path) {
  const auto text = read_private(beside(path, kLastName), kMaxFileBytes);
  if (!text) return std::nullopt;
  auto last = settings_from_text(*text);
  if (!last) return std::nullopt;
  return std::move(last->excluded);
}

// While the Never-clean folders can't be read, those of the last settings written stand in.
void keep_last_excluded(const fs::path& path, Found& found) {
  if (!found.excluded_lost) return;
  if (auto last = last_excluded(path)) {
    found.settings.excluded = std::move(*last);
    found.excluded_kept = true;
  }
}

// The file as read, salvaged when damaged (its bytes kept in the copy).
Found find_in_file(const Env& env, const fs::path& path) {
  Found out;
  out.file = read_state_file(env, path, kMaxFileBytes, LinkRule::InHome);
  switch (out.file.state) {
    case FileState::Absent:
      return out;
    case FileState::Unreadable:
      out.excluded_lost = true;
      return out;
    case FileState::Readable:
      break;
  }
  const std::string& bytes = out.file.bytes;
  if (text::valid_utf8(bytes)) {
    if (auto s = settings_from_text(bytes)) {
      out.settings = std::move(*s);
      return out;
    }
  }
  std::vector<std::string> refused;
  if (text::valid_utf8(bytes)) {
    out.settings = salvage(bytes, refused);
  } else {
    for (const auto& f : kFields) refused.emplace_back(f.key);
  }
  if (refused.empty()) return out;
  out.excluded_lost = std::ranges::find(refused, "excluded") != refused.end();
  // The copy sits beside the name the program knows, also when a link there was followed.
  if (auto kept = keep_bad_copy(env, beside(path, kFileName), bytes)) {
    out.copy = std::move(*kept);
  } else {
    out.copy_error = kept.error();
  }
  return out;
}

// The file as found, with the Never-clean folders of the last settings written standing in for
// a list that can't be read.
Found find(const Env& env, const fs::path& path) {
  Found out = find_in_file(env, path);
  keep_last_excluded(path, out);
  return out;
}

// The sentence that stops cleaning and changes while the Never-clean folders can't be read.
std::optional<std::string> problem_of(const fs::path& path, const Found& found) {
  if (found.file.state == FileState::Unreadable) return unreadable_sentence(path, found.file.why);
  if (!found.excluded_lost) return std::nullopt;
  if (found.copy_error) return no_copy_sentence(path, *found.copy_error);
  return damaged_sentence(path, found.copy);
}

// The sentence that says the settings in hand stand in for the person's.
std::optional<std::string> notice_of(const fs::path& path, const Found& found) {
  if (!found.excluded_lost) return std::nullopt;
  return standing_in_sentence(path, found.file.state == FileState::Unreadable ? found.file.why : std::string_view(),
                              found.excluded_kept);
}

// Where a save may write (the known name, and the file it leads to), or why it must not: a file
// that can't be read, or whose Never-clean list can't, is never replaced, nor a damaged one
// whose copy could not be kept.
struct SavePlace {
  fs::path path;
  fs::path file;
};
Result<SavePlace> save_place(const Env& env) {
  const auto path = locate(env, kFileName);
  if (!path) return fail(path.error());
  const Found found = find_in_file(env, *path);
  if (auto problem = problem_of(*path, found)) return fail(std::move(*problem));
  if (found.copy_error) return fail(no_copy_sentence(*path, *found.copy_error));
  return SavePlace{*path, found.file.place};
}

// The sanitized record written to its place, and its copy kept beside the known name (a failure
// of the copy is ignored: the copy only stands in while the file can't be read).
FileResult<Settings> write_at(const Env& env, const fs::path& path, const fs::path& place, const Settings& s) {
  Settings clean = s.sanitized(env);
  const std::string text = settings_text(clean);
  if (auto w = write_private(place, text); !w) return std::unexpected(w.error());
  (void)write_private_if_changed(beside(path, kLastName), text);
  return clean;
}

}  // namespace

Settings Settings::sanitized(const Env& env) const {
  Settings s = *this;
  s.disk_alert_percent = std::clamp<std::uint8_t>(s.disk_alert_percent, 50, 98);
  s.skin_tone = std::min<std::uint8_t>(s.skin_tone, 5);
  if (s.snippet_prefix.size() != 1 || kPrefixChars.find(s.snippet_prefix[0]) == std::string_view::npos) {
    s.snippet_prefix.assign(1, ';');  // assign(1, c): g++ 12 misreads = ";" (-Wrestrict)
  }
  if (std::ranges::find(kShortcuts, std::string_view(s.picker_shortcut)) == kShortcuts.end()) {
    s.picker_shortcut.clear();
  }
  s.skip_apps = clean_app_names(s.skip_apps);

  std::vector<std::string> offline;
  for (const auto& r : roots) {
    if (offline_volume_root(r)) offline.push_back(r);
  }
  const auto homes = home_texts(env);
  std::vector<std::string> kept;
  for (auto& r : clean_folders(env, roots)) {
    if (in_allowed_place(r, homes)) kept.push_back(std::move(r));
  }
  kept.insert(kept.end(), offline.begin(), offline.end());
  sort_unique(kept);
  s.roots = std::move(kept);

  s.excluded = clean_excluded(env, s.excluded);
  return s;
}

std::vector<fs::path> Settings::scan_roots(const Env& env) const {
  std::vector<fs::path> out;
  if (roots.empty()) {
    if (env.home) out.push_back(*env.home);
    return out;
  }
  for (const auto& r : roots) {
    if (files::is_folder(r)) out.emplace_back(r);
  }
  return out;
}

std::vector<std::string> Settings::missing_roots() const {
  std::vector<std::string> out;
  for (const auto& r : roots) {
    if (!files::is_folder(r)) out.push_back(r);
  }
  return out;
}

Json to_json(const Settings& s) {
  Json j = Json::object();
  j["roots"] = path_list(s.roots);
  j["excluded"] = path_list(s.excluded);
  j["measure_caches"] = s.measure_caches;
  j["disk_alert_percent"] = s.disk_alert_percent;
  j["menubar"] = s.menubar;
  j["expand_snippets"] = s.expand_snippets;
  j["snippet_suggest"] = s.snippet_suggest;
  j["expand_now"] = s.expand_now;
  j["emoji_colon"] = s.emoji_colon;
  j["skin_tone"] = s.skin_tone;
  j["skip_apps"] = s.skip_apps;
  j["picker_shortcut"] = s.picker_shortcut;
  j["snippet_prefix"] = s.snippet_prefix;
  j["weekly_digest"] = s.weekly_digest;
  j["update_check"] = s.update_check;
  return j;
}

Result<Settings> settings_from_json(const Json& v) {
  Settings s;
  if (v.is_object()) {
    json::Fields f(v, "Settings");
    for (const auto& field : kFields) {
      const Json* value = f.find(field.key);
      if (!value) continue;
      if (auto r = field.read(s, *value); !r) return fail(fmt::format("Settings.{}: {}", field.key, r.error()));
    }
    return s;
  }
  if (v.is_array()) {
    if (v.size() > kFields.size()) return fail("Settings: Too many values.");
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (auto r = kFields[i].read(s, v[i]); !r) return fail(fmt::format("Settings.{}: {}", kFields[i].key, r.error()));
    }
    return s;
  }
  return fail("Settings: Expected an object.");
}

Result<Settings> settings_from_text(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return fail(v.error());
  return settings_from_json(*v);
}

std::string settings_text(const Settings& s) { return json::pretty(to_json(s)); }

LoadedSettings load_settings_checked(const Env& env) {
  const auto path = file(env, kFileName);
  if (!path) return LoadedSettings{Settings{}.sanitized(env), std::nullopt, std::nullopt};
  const Found found = find(env, *path);
  return LoadedSettings{found.settings.sanitized(env), problem_of(*path, found), notice_of(*path, found)};
}

Settings load_settings(const Env& env) { return load_settings_checked(env).settings; }

FileResult<Settings> save_settings(const Env& env, const Settings& s) {
  auto place = save_place(env);
  if (!place) return std::unexpected(FileError::other(std::move(place.error())));
  return write_at(env, place->path, place->file, s);
}

Result<ChangeLock> lock_settings(const Env& env) { return lock_change(env, kFileName); }

Result<Settings> update_settings(const Env& env, const std::function<Result<Settings>(Settings current)>& change) {
  auto held = lock_settings(env);
  if (!held) return fail(std::move(held.error()));
  auto loaded = load_settings_checked(env);
  // A change made to the defaults that stand in for an unread Never-clean list would write them over
  // the person's own.
  if (loaded.problem) return fail(std::move(*loaded.problem));
  auto changed = change(std::move(loaded.settings));
  if (!changed) return fail(std::move(changed.error()));
  auto place = save_place(env);
  if (!place) return fail(std::move(place.error()));
  auto saved = write_at(env, place->path, place->file, *changed);
  if (!saved) return fail(plain_with_reason(saved.error(), "save your settings"));
  return std::move(*saved);
}

std::optional<std::string> canonical_dir(const Env& env, std::string_view text) {
  // A NUL byte can't be part of a path; the system would see only the text before it.
  if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
  fs::path path;
  if (text.starts_with('~')) {
    const auto& h = env.home;
    if (!h) return std::nullopt;
    std::string_view rest = text.substr(1);
    while (rest.starts_with('/')) rest.remove_prefix(1);
    path = rest.empty() ? *h : *h / fs::path(std::string(rest));
  } else {
    path = fs::path(std::string(text));
  }
  if (!path.is_absolute()) return std::nullopt;
  std::error_code ec;
  const fs::path canonical = fs::canonical(path, ec);
  if (ec || !fs::is_directory(canonical, ec)) return std::nullopt;
  return canonical.native();
}

}  // namespace dustpail::state
