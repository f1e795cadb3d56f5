// The user's settings: one record stored as pretty JSON in "settings.json" of the state folder.
//
// There is no copy in memory: every user loads the file, every change is load, change, save.
// Loading never fails and never rewrites "settings.json": a damaged file is salvaged key by key
// and its bytes kept in a dated copy (`keep_bad_copy`). A file that can't be read, or whose Never-clean list
// can't, is never replaced: cleaning and changes refuse with a sentence until it is fixed.
// Every record loaded or saved is sanitized first. "settings.json" may be a link that ends at a
// file of the user inside the home folder; loads read and saves write that file.
//
// The functions read the Env's home and state folder and the file system at call time and may
// run on any thread; every load-change-save runs under `lock_settings(env)` (`update_settings`
// takes it), which keeps other threads and other DustPail processes out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/env.h"
#include "core/base/json.h"
#include "core/base/result.h"
#include "core/base/state.h"

namespace dustpail::state {

struct Settings {
  std::vector<std::string> roots;     // folders to scan
  std::vector<std::string> excluded;  // never scanned, never cleaned
  bool measure_caches = true;
  std::uint8_t disk_alert_percent = 85;
  bool menubar = true;
  bool expand_snippets = false;
  bool snippet_suggest = true;
  bool expand_now = true;
  bool emoji_colon = true;
  std::uint8_t skin_tone = 0;
  std::vector<std::string> skip_apps;
  std::string picker_shortcut;  // "", "alt+space", "ctrl+alt+space" or "shift+alt+space"
  std::string snippet_prefix = ";";
  bool weekly_digest = false;
  bool update_check = true;

  bool operator==(const Settings&) const = default;

  // Values brought into their allowed ranges, folders canonical, existing and in allowed
  // places (offline external-volume roots kept verbatim, and so are Never-clean entries that
  // can't be resolved now), lists sorted, deduplicated, capped.
  Settings sanitized(const Env& env) const;

  // The configured roots that are folders now, in order; with none configured, `env.home`.
  std::vector<std::filesystem::path> scan_roots(const Env& env) const;

  // The configured roots that are not folders now, in order.
  std::vector<std::string> missing_roots() const;
};

// All 15 keys in declaration order; the folders of `roots` and `excluded` as their record texts
// (`json::path_value`), which the readers below turn back into the folders' bytes.
json::Json to_json(const Settings& s);

// Reads a record from a JSON object (known keys only, missing keys default) or from an array
// of the values in declaration order (at most 15). A wrong type, a number outside 0..255, a
// fraction or null fails. Nothing is sanitized.
Result<Settings> settings_from_json(const json::Json& v);

// The same from text (exactly one value; a known key given twice fails).
Result<Settings> settings_from_text(std::string_view text);

// The file's format: two-space indent, no line break after the closing brace.
std::string settings_text(const Settings& s);

// The sanitized settings from "settings.json"; the sanitized defaults when there is no file or
// it cannot be read. A damaged text is salvaged key by key and its bytes kept in
// a dated copy beside it (`keep_bad_copy`); a file that
// isn't UTF-8 is copied the same way and gives the defaults.
Settings load_settings(const Env& env);

// The same with the sentence that tells why the Never-clean folders (`excluded`) couldn't be
// read: the file may not be read (a link that leaves the home folder, another user's file, far
// too large…) or its text lost them (then it also says whether the copy was kept). Cleaning
// refuses with it, and so does `update_settings`. Meanwhile the Never-clean folders of the last
// settings written (kept in "settings.json.last" at every save) stand in, when that copy reads,
// and `notice` says that defaults stand in for the person's settings (shown with them, and in
// the report of a scan made with them).
struct LoadedSettings {
  Settings settings;
  std::optional<std::string> problem;
  std::optional<std::string> notice;
};
LoadedSettings load_settings_checked(const Env& env);

// Writes the sanitized record (and its copy "settings.json.last" beside it, a failure of which
// is ignored) and gives it back; callers show and apply what is returned. A
// file that can't be read, one whose Never-clean list can't (the sentence of
// `load_settings_checked`), and a damaged one whose copy can't be kept are not replaced: a
// general-kind error with the sentence.
FileResult<Settings> save_settings(const Env& env, const Settings& s);

// Held around every load-change-save of the settings, so that two changes (also of two
// processes) cannot undo each other: the change lock of "settings.json" (see
// `state::lock_change`). Not taken by `load_settings` or `save_settings` themselves.
[[nodiscard]] Result<ChangeLock> lock_settings(const Env& env);

// A whole change of the settings under `lock_settings`: load, `change` (its sentence stops the
// change and nothing is saved), save. Answers what was saved. Refuses with the load's sentence
// while the Never-clean folders can't be read; a failed write answers
// `plain_with_reason(error, "save your settings")`.
Result<Settings> update_settings(const Env& env, const std::function<Result<Settings>(Settings current)>& change);

// The canonical path of an existing folder typed by the user ("~", "~/x" and "~x" name the
// home folder and folders in it), as the folder's bytes; nothing for an empty, relative or
// unresolvable text or for something that is not a folder.
std::optional<std::string> canonical_dir(const Env& env, std::string_view text);

}  // namespace dustpail::state
