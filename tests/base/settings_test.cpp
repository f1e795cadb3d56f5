/*
 * Checks how settings are saved, loaded, repaired and brought into range, using World objects that
 * supply an environment with its own home and state folder. A record passes through sanitized on
 * its way to settings.json and comes back sanitized from loading, so expected records are often
 * sanitized too before they are compared. Damaged text stays in place and gets a copy beside it,
 * while a lost list of excluded folders also stops clean::protected_folders and update_settings.
 * The last test runs other processes against the same state folder and uses the settings lock to
 * fix the order of events.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/base/cache.h"
#include "core/base/settings.h"
#include "core/clean/plan.h"
#include "core/platform/platform.h"
#include "tests/support/dpcore.h"
#include "tests/support/support.h"

namespace dustpail {
namespace {

using state::Settings;
using testing::TempDir;
using testing::World;
namespace fs = std::filesystem;

// Compared byte for byte with the saved file, so key order, the two-space indent, the empty lists
// on one line and the missing newline at the end are all part of the format.
constexpr const char* kDefaultsText =
    "{\n"
    "  \"roots\": [],\n"
    "  \"excluded\": [],\n"
    "  \"measure_caches\": true,\n"
    "  \"disk_alert_percent\": 85,\n"
    "  \"menubar\": true,\n"
    "  \"expand_snippets\": false,\n"
    "  \"snippet_suggest\": true,\n"
    "  \"expand_now\": true,\n"
    "  \"emoji_colon\": true,\n"
    "  \"skin_tone\": 0,\n"
    "  \"skip_apps\": [],\n"
    "  \"picker_shortcut\": \"\",\n"
    "  \"snippet_prefix\": \";\",\n"
    "  \"weekly_digest\": false,\n"
    "  \"update_check\": true\n"
    "}";

TEST(Settings, SavedDefaultsHaveTheExactFileFormat) {
  World w;
  const auto saved = state::save_settings(w.env(), Settings{});
  ASSERT_TRUE(saved);
  // The defaults are in range already, so sanitizing on the way to the file must leave them
  // unchanged.
  EXPECT_EQ(*saved, Settings{});
  EXPECT_EQ(testing::read_file(w.state() / "settings.json"), kDefaultsText);

  fs::create_directories(w.home() / "a");
  fs::create_directories(w.home() / "b");
  Settings s;
  // Given in reverse order and with ~, so the text below shows both steps of sanitizing: ~ turns
  // into the home path, and a is sorted before b. A list with items takes one line for each, while
  // an empty one stays [].
  s.roots = {"~/b", "~/a"};
  ASSERT_TRUE(state::save_settings(w.env(), s));
  const std::string text = testing::read_file(w.state() / "settings.json");
  const std::string home = w.home().string();
  EXPECT_NE(text.find("  \"roots\": [\n    \"" + home + "/a\",\n    \"" + home + "/b\"\n  ],\n  \"excluded\": []"),
            std::string::npos)
      << text;
}

TEST(Settings, MissingFileGivesDefaultsAndCreatesNothing) {
  World w;
  EXPECT_EQ(state::load_settings(w.env()), Settings{});
  EXPECT_FALSE(fs::exists(w.state() / "settings.json"));
  // An absent file isn't damage, so there is nothing to copy.
  EXPECT_TRUE(testing::bad_copies(w.state() / "settings.json").empty());
}

// One text for settings.json and what loading should make of it. expect edits a default record
// into the wanted one, so a case names only the keys that differ from the defaults; damaged says
// whether a copy of the text must appear beside the file.
struct Salvage {
  const char* why;
  std::string text;
  std::function<void(Settings&)> expect;
  bool damaged;
};

// A value of the right type that is out of range is pulled to the nearest limit and isn't damage:
// 30 becomes 50, 99 becomes 98, skin tone 9 becomes 5. A value that can't be read as its type
// (85.0, 300, -1, "85", null) falls back to the default of that key alone, the other keys are
// still used, and the file counts as damaged. Text that isn't one whole JSON value gives the
// defaults throughout.
TEST(Settings, DamagedFilesAreSalvagedKeyByKey) {
  const auto same = [](Settings&) {};
  // For a repeated key the last value decides, even when it is bad: false followed by 1 gives the
  // default true, not the earlier false. An array is read by position, so the third item of [[],
  // [], false] sets measure_caches. The array that is too long has 16 items for 15 keys.
  const std::vector<Salvage> cases = {
      {"empty object", "{}", same, false},
      {"extra key", R"({"menubar":false,"theme":"dark"})", [](Settings& s) { s.menubar = false; }, false},
      {"low percent", R"({"disk_alert_percent":30})", [](Settings& s) { s.disk_alert_percent = 50; }, false},
      {"high percent", R"({"disk_alert_percent":99})", [](Settings& s) { s.disk_alert_percent = 98; }, false},
      {"fraction", R"({"disk_alert_percent":85.0,"menubar":false})", [](Settings& s) { s.menubar = false; }, true},
      {"beyond 8 bits", R"({"disk_alert_percent":300,"update_check":false})",
       [](Settings& s) { s.update_check = false; }, true},
      {"negative", R"({"skin_tone":-1})", same, true},
      {"number as text", R"({"disk_alert_percent":"85","skin_tone":2})", [](Settings& s) { s.skin_tone = 2; }, true},
      {"high skin tone", R"({"skin_tone":9})", [](Settings& s) { s.skin_tone = 5; }, false},
      {"repeated key, last good", R"({"menubar":true,"menubar":false})", [](Settings& s) { s.menubar = false; },
       false},
      {"repeated key, last bad", R"({"menubar":false,"menubar":1})", same, true},
      {"null value", R"({"roots":null,"weekly_digest":true})", [](Settings& s) { s.weekly_digest = true; }, true},
      {"bad list item", R"({"skip_apps":["Mail",3],"emoji_colon":false})",
       [](Settings& s) { s.emoji_colon = false; }, true},
      {"not JSON", "plain words", same, true},
      {"trailing text", R"({"menubar":false} x)", same, true},
      {"null", "null", same, true},
      {"array that fails", "[true]", same, true},
      {"array that reads", "[[], [], false]", [](Settings& s) { s.measure_caches = false; }, false},
      {"array too long", "[[],[],true,85,true,false,true,true,true,0,[],\"\",\";\",false,true,1]", same, true},
  };
  for (const auto& c : cases) {
    World w;
    testing::write_file(w.state() / "settings.json", c.text, 0600);
    Settings want;
    c.expect(want);
    // Sanitizing depends on the environment, so the wanted record is sanitized with the World of
    // this very case.
    EXPECT_EQ(state::load_settings(w.env()), want.sanitized(w.env())) << c.why;
    EXPECT_EQ(testing::read_file(w.state() / "settings.json"), c.text) << c.why << ": loading rewrote the file";
    // Checks both directions: a damaged text must leave a copy, and a text that was merely clamped
    // or had extra keys must not.
    EXPECT_EQ(testing::bad_copies(w.state() / "settings.json").empty(), !c.damaged) << c.why;
    if (c.damaged) {
      EXPECT_EQ(testing::only_bad_copy(w.state() / "settings.json"), c.text) << c.why;
    }
  }
}

TEST(Settings, RecordReaderRefusesARepeatedKnownKey) {
  // Stricter than load_settings, which takes the last value of a repeated key for the same text.
  // An unknown key such as theme is passed over here as well, whatever its type.
  EXPECT_FALSE(state::settings_from_text(R"({"menubar":true,"menubar":false})"));
  const auto ok = state::settings_from_text(R"({"menubar":false,"theme":1})");
  ASSERT_TRUE(ok);
  EXPECT_FALSE(ok->menubar);
}

TEST(Settings, DamagedCopyIsWrittenOnlyWhenItsTextChanges) {
  World w;
  const fs::path file = w.state() / "settings.json";
  testing::write_file(file, "plain words", 0600);
  state::load_settings(w.env());
  const auto copies = testing::bad_copies(file);
  ASSERT_EQ(copies.size(), 1u);
  // The inode tells a copy left alone from one written again: a new file renamed over the old one
  // would keep the name but not the inode.
  const ino_t first = testing::inode_of(copies.front());
  state::load_settings(w.env());
  EXPECT_EQ(testing::bad_copies(file), copies);
  EXPECT_EQ(testing::inode_of(copies.front()), first) << "an unchanged damaged text rewrote the copy";
}

// given and expect each edit a fresh default record; sanitizing the first must produce the second.
struct Sanitize {
  const char* why;
  std::function<void(Settings&)> given;
  std::function<void(Settings&)> expect;
};

TEST(Settings, SanitizerBringsValuesIntoRange) {
  std::string e60, e61;
  for (int i = 0; i < 60; ++i) e60 += "\xC3\xA9";  // é: 60 characters, 120 bytes
  // The length limit for a name counts characters, not bytes: e60 passes with 120 bytes, and this
  // one is dropped at 61 characters.
  e61 = e60 + "\xC3\xA9";
  // A prefix has to be a single ASCII character that isn't a letter, or it falls back to the
  // default semicolon. A shortcut must match a known spelling exactly, so Alt+Space with capitals
  // is cleared. Numbers are clamped, 255 percent to 98 and skin tone 200 to 5.
  const std::vector<Sanitize> cases = {
      {"prefix twice", [](Settings& s) { s.snippet_prefix = "!!"; }, [](Settings& s) { s.snippet_prefix = ";"; }},
      {"prefix empty", [](Settings& s) { s.snippet_prefix = ""; }, [](Settings& s) { s.snippet_prefix = ";"; }},
      {"prefix letter", [](Settings& s) { s.snippet_prefix = "a"; }, [](Settings& s) { s.snippet_prefix = ";"; }},
      {"prefix accented", [](Settings& s) { s.snippet_prefix = "\xC3\xA9"; },
       [](Settings& s) { s.snippet_prefix = ";"; }},
      {"prefix tilde", [](Settings& s) { s.snippet_prefix = "~"; }, [](Settings& s) { s.snippet_prefix = "~"; }},
      {"prefix backslash", [](Settings& s) { s.snippet_prefix = "\\"; },
       [](Settings& s) { s.snippet_prefix = "\\"; }},
      {"prefix comma", [](Settings& s) { s.snippet_prefix = ","; }, [](Settings& s) { s.snippet_prefix = ","; }},
      {"shortcut unknown", [](Settings& s) { s.picker_shortcut = "cmd+space"; },
       [](Settings& s) { s.picker_shortcut = ""; }},
      {"shortcut case", [](Settings& s) { s.picker_shortcut = "Alt+Space"; },
       [](Settings& s) { s.picker_shortcut = ""; }},
      {"shortcut kept", [](Settings& s) { s.picker_shortcut = "shift+alt+space"; },
       [](Settings& s) { s.picker_shortcut = "shift+alt+space"; }},
      {"percent", [](Settings& s) { s.disk_alert_percent = 10; }, [](Settings& s) { s.disk_alert_percent = 50; }},
      {"percent top", [](Settings& s) { s.disk_alert_percent = 255; },
       [](Settings& s) { s.disk_alert_percent = 98; }},
      {"skin tone", [](Settings& s) { s.skin_tone = 200; }, [](Settings& s) { s.skin_tone = 5; }},
      {"skip apps",
       [&](Settings& s) {
         // Spaces at the ends and every trailing .app go, so " Safari.app " and "Safari" become
         // one entry and "Mail.app.app" becomes "Mail". The suffix is matched by case, which keeps
         // "Mail.APP" as a separate name. Names with a slash or a control character, including the
         // two-byte one, are dropped, and so are those that are empty after trimming, such as the
         // tab.
         s.skip_apps = {" Safari.app ", "Safari", "Mail.app.app", "a/b", "", "Mail.APP", "x\x01y", "x\xC2\x80y", e61,
                        e60, "\t"};
       },
       [&](Settings& s) { s.skip_apps = {"Mail", "Mail.APP", "Safari", e60}; }},
      {"skip apps cap",
       [](Settings& s) {
         // Adds 60 names from App99 down to App40. Sorting comes before the cut to 50, so App40 to
         // App89 stay; cutting first would have kept App50 to App99.
         for (int i = 99; i >= 40; --i) s.skip_apps.push_back("App" + std::to_string(i));
       },
       [](Settings& s) {
         for (int i = 40; i < 90; ++i) s.skip_apps.push_back("App" + std::to_string(i));
       }},
  };
  World w;
  for (const auto& c : cases) {
    Settings given, want;
    c.given(given);
    c.expect(want);
    // Comparing JSON text makes a failing case print the records in readable form.
    EXPECT_EQ(json::compact(to_json(given.sanitized(w.env()))), json::compact(to_json(want))) << c.why;
  }
}

TEST(Settings, ExcludedFoldersAreCanonicalAndCappedAt64) {
  World w;
  Settings s;
  // Adds 70 folders in reverse order, d69 first. The list is sorted before it is cut, so d00 to
  // d63 are the 64 that stay.
  for (int i = 69; i >= 0; --i) {
    const std::string name = fmt::format("d{:02}", i);
    fs::create_directories(w.home() / "x" / name);
    s.excluded.push_back("~/x/" + name);
  }
  s.excluded.push_back((w.home() / "x" / "d00" / ".." / "d01").string());  // a duplicate once canonical
  const auto clean = s.sanitized(w.env()).excluded;
  ASSERT_EQ(clean.size(), 64u);
  EXPECT_EQ(clean.front(), (w.home() / "x" / "d00").string());
  // Had the second d01 been counted before duplicates were removed, it would have used up one of
  // the 64 places and the last entry would be d62.
  EXPECT_EQ(clean.back(), (w.home() / "x" / "d63").string());
}

// A Never-clean folder that can't be found for a moment (renamed, on a drive that isn't
// mounted) stays on the list as it was written; texts that name no place go.
TEST(Settings, ExcludedPlacesThatCantBeResolvedNowAreKeptVerbatim) {
  World w;
  fs::create_directories(w.home() / "here");
  Settings s;
  // The first entry exists and becomes a full path. The next three can't be found and stay exactly
  // as written, the one with ~ included. The relative path, the empty text and the one with a NUL
  // byte are dropped; the explicit length 4 is what keeps the NUL and the b after it in the
  // string.
  s.excluded = {"~/here", (w.home() / "away").string(), "~/gone/later", "/media/usb/code", "relative/path", "",
                std::string("/a\0b", 4)};
  std::vector<std::string> want = {"/media/usb/code", (w.home() / "away").string(), (w.home() / "here").string(),
                                   "~/gone/later"};
  // The place of the home paths in the order depends on where the World put its home, so the
  // expected list is sorted here and not by hand.
  std::ranges::sort(want);
  EXPECT_EQ(s.sanitized(w.env()).excluded, want);
  // Records are sanitized on saving and again on loading, so a second pass must not lose or
  // rewrite an entry the first one kept.
  EXPECT_EQ(s.sanitized(w.env()).sanitized(w.env()).excluded, want);
}

TEST(Settings, RootsStayInHomeOrOnExternalVolumes) {
  World w;
  testing::TempDir outside;
  fs::create_directories(w.home() / "code");
  const std::string home = w.home().string();
  // Names no real volume is likely to have, since the check of missing_roots needs these places to
  // be absent.
  const std::string media = "/media/dustpail-absent-volume-7f3a/code";
  const std::string run_media = "/run/media/dustpail-absent-user/disk";
  Settings s;
  // An absent root is kept only when it names a place below a folder where volumes are mounted.
  // Dropped are the existing folder outside home, the repeated entry, paths with .. that could
  // lead out of the volume, the bare mount folders, the name with a control character and the
  // absent folder elsewhere. The home folder itself is allowed.
  s.roots = {"~/code",
             outside.path().string(),
             "/Volumes/Backup/code",
             media,
             run_media,
             "/Volumes/Backup/code",
             "/Volumes/../etc",
             "/Volumes/Backup/../x",
             "/Volumes/",
             "/Volumes/./",
             "/mnt/",
             "/Volumes/Bad\x01Name",
             "/Elsewhere/absent",
             "~"};
  const Settings clean = s.sanitized(w.env());
  const std::vector<std::string> want = {"/Volumes/Backup/code", media, run_media, home, home + "/code"};
  std::vector<std::string> sorted = want;
  std::ranges::sort(sorted);
  EXPECT_EQ(clean.roots, sorted);
  // Roots that aren't there now stay in the record and are listed apart, so that a drive which is
  // unplugged doesn't lose its entry.
  EXPECT_EQ(clean.missing_roots(), (std::vector<std::string>{"/Volumes/Backup/code", media, run_media}));
  // Only the roots that can be reached are scanned. code lies inside home, yet both are returned:
  // nested roots aren't merged at this step.
  EXPECT_EQ(clean.scan_roots(w.env()), (std::vector<fs::path>{w.home(), w.home() / "code"}));

  // A saved record loads back the same, offline roots included.
  ASSERT_TRUE(state::save_settings(w.env(), s));
  EXPECT_EQ(state::load_settings(w.env()), clean);
}

TEST(Settings, RootsUnderAHomeReachedThroughALink) {
  World w;
  fs::create_directories(w.home() / "real" / "code");
  fs::create_symlink(w.home() / "real", w.home() / "link");
  // From here on the home path is the link. A root resolves to real/code, which doesn't begin with
  // the link's path, so it counts as inside home only when home is resolved as well. Both
  // spellings then become one entry.
  w.env().home = fs::path((w.home() / "link").string());
  Settings s;
  s.roots = {"~/code", (w.home() / "link" / "code").string()};
  EXPECT_EQ(s.sanitized(w.env()).roots, std::vector<std::string>{(w.home() / "real" / "code").string()});
}

TEST(Settings, ScanRootsWithoutConfiguredRoots) {
  World w;
  // With no roots configured, the home folder is the one place to scan.
  EXPECT_EQ(Settings{}.scan_roots(w.env()), std::vector<fs::path>{w.home()});
  w.env().home.reset();
  EXPECT_TRUE(Settings{}.scan_roots(w.env()).empty());
  Settings s;
  // The only root is offline and there is no home, so nothing can be scanned, but the root is
  // still reported as missing.
  s.roots = {"/Volumes/Backup/code"};
  EXPECT_TRUE(s.scan_roots(w.env()).empty());
  EXPECT_EQ(s.missing_roots(), s.roots);
}

TEST(Settings, CanonicalDir) {
  World w;
  const fs::path code = w.home() / "code";
  fs::create_directories(code);
  testing::write_file(w.home() / "file.txt", "x");
  fs::create_symlink(code, w.home() / "lnk");
  // A text must begin at / or ~ to name a folder, so plain "code" gives nothing. "~code" is read
  // as code inside home, not as the home of a user called code. Links and .. are resolved, and the
  // result has to be an existing folder: a file or a missing path gives nothing.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"", std::nullopt},
      {"code", std::nullopt},
      {"~", w.home().string()},
      {"~/code", code.string()},
      {"~//code", code.string()},
      {"~code", code.string()},
      {(w.home() / "code" / ".." / "code" / ".").string(), code.string()},
      {(w.home() / "lnk").string(), code.string()},
      {(w.home() / "file.txt").string(), std::nullopt},
      {(w.home() / "missing").string(), std::nullopt},
      // A NUL byte can't be part of a path: the text names no folder, not the part before it.
      {code.string() + std::string("\0x", 2), std::nullopt},
      {std::string("~/code\0", 7), std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(state::canonical_dir(w.env(), in), out) << in;
  // Without a home, ~ can't be expanded, while an absolute path needs no home and still resolves.
  w.env().home.reset();
  EXPECT_EQ(state::canonical_dir(w.env(), "~/code"), std::nullopt);
  EXPECT_EQ(state::canonical_dir(w.env(), code.string()), code.string());
}

TEST(Settings, SaveWritesAndReturnsTheSanitizedRecord) {
  World w;
  Settings s;
  s.disk_alert_percent = 10;
  const auto saved = state::save_settings(w.env(), s);
  ASSERT_TRUE(saved);
  // 10 is below the lowest percentage, 50. The returned record, the loaded one and the text of the
  // file must all carry the corrected value.
  EXPECT_EQ(saved->disk_alert_percent, 50);
  EXPECT_EQ(state::load_settings(w.env()).disk_alert_percent, 50);
  EXPECT_NE(testing::read_file(w.state() / "settings.json").find("\"disk_alert_percent\": 50,"), std::string::npos);
}

TEST(Settings, SaveWithoutAUsableStateFolderFails) {
  World w;
  testing::write_file(w.home() / "not-a-folder", "x");
  // The state folder is now an ordinary file, so settings.json can't be made inside it.
  w.env().state_dir = fs::path((w.home() / "not-a-folder").string());
  const auto saved = state::save_settings(w.env(), Settings{});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, FileError::Kind::Other);
  EXPECT_EQ(saved.error().text,
            (w.home() / "not-a-folder").string() + " isn't a real folder. Move it aside, then open DustPail again.");
  // Loading has no error to give here: the same unusable folder that makes saving fail simply
  // yields the defaults.
  EXPECT_EQ(state::load_settings(w.env()), Settings{});
  w.env().state_dir.reset();
  EXPECT_EQ(state::save_settings(w.env(), Settings{}).error().text, "DustPail couldn't find your home folder.");
}


// ---- Files that can't be read ---------------------------------------------------------------

// A home whose settings keep one project out of cleaning.
struct NeverClean {
  World w;
  TempDir outside;  // a place that isn't in the home folder
  // secret and file are computed from w, so w has to be declared before them: members are
  // initialised in the order of their declaration.
  fs::path secret = w.home() / "code" / "secret";
  fs::path file = w.state() / "settings.json";

  NeverClean() { fs::create_directories(secret); }
  // The settings text that excludes the project, with `extra` keys before the closing brace.
  std::string text(const std::string& extra = "") const {
    // extra has to bring its own leading comma, or the text stops being JSON and a case tests
    // something else than it means to.
    return "{\n  \"excluded\": [\"" + secret.string() + "\"]" + extra + "\n}";
  }
  // named is the path of the file, followed by the reason in brackets where the case has one.
  std::string sentence(const std::string& named) const {
    return "DustPail couldn't read your settings, " + named +
           ", so it doesn't know which folders you never want cleaned. Fix that file or move it aside, then try again.";
  }
};

TEST(SettingsFile, ANeverCleanListThatCantBeReadStopsCleaningAndChanges) {
  const struct {
    const char* what;
    bool needs_root;
    std::function<void(NeverClean&)> make;
    std::function<std::string(const NeverClean&)> sentence;
    bool copied;  // a copy beside it holds the file's bytes
  } cases[] = {
      {"one byte that isn't UTF-8 (a Latin-1 edit)", false,
       [](NeverClean& h) { testing::write_file(h.file, h.text(",\n  \"skip_apps\": [\"Caf\xe9\"]"), 0600); },
       [](const NeverClean& h) {
         // The name of the copy is known only once loading has made it. When there is no copy,
         // "(none)" avoids front() on an empty list and makes the comparison fail with readable
         // text.
         const auto copies = testing::bad_copies(h.file);
         return "DustPail couldn't read your settings, " + h.file.string() +
                ", so it doesn't know which folders you never want cleaned. A copy is kept in " +
                (copies.empty() ? std::string("(none)") : copies.front().filename().string()) +
                ". Fix the file or move it aside, then try again.";
       },
       true},
      {"a link that leads outside the home folder", false,
       [](NeverClean& h) {
         // The text is good and would load from its usual place; only where the link leads makes
         // it unreadable to the settings.
         const fs::path outside = h.outside / "dotfiles" / "settings.json";
         testing::write_file(outside, h.text(), 0600);
         fs::create_directories(h.w.state());
         fs::create_symlink(outside, h.file);
       },
       [](const NeverClean& h) {
         return h.sentence(h.file.string() + " (it's a link that leads outside your home folder)");
       },
       false},
      {"another user's file (an edit under sudo)", true,
       [](NeverClean& h) {
         testing::write_file(h.file, h.text(), 0644);
         ASSERT_EQ(::chown(h.file.c_str(), 65534, 65534), 0);
       },
       [](const NeverClean& h) { return h.sentence(h.file.string() + " (it belongs to another user)"); }, false},
      {"far too large", false,
       [](NeverClean& h) {
         testing::write_file(h.file, h.text(), 0600);
         fs::resize_file(h.file, 20'000'000);  // sparse: no disk is used
       },
       [](const NeverClean& h) {
         // The size is given in decimal units: 20,000,000 bytes are 20 MB.
         return h.sentence(h.file.string() + " (it's 20 MB, far more than DustPail ever writes there)");
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && !testing::is_root()) continue;  // only root can give a file away
    NeverClean h;
    c.make(h);
    const auto before = testing::read_file(h.file);
    const auto before_inode = testing::inode_of(h.file);

    const auto loaded = state::load_settings_checked(h.w.env());
    // Must come after loading, because the first case looks for the copy that loading writes. The
    // same sentence is then expected from loading, from cleaning and from a change.
    const std::string sentence = c.sentence(h);
    // The caller still gets a usable record, the plain defaults; problem is what tells it that the
    // list of excluded folders is unknown.
    EXPECT_EQ(loaded.settings, Settings{}.sanitized(h.w.env()));
    EXPECT_EQ(loaded.problem, sentence);
    EXPECT_EQ(testing::bad_copies(h.file).empty(), !c.copied);
    if (c.copied) {
      EXPECT_EQ(testing::only_bad_copy(h.file), before) << "byte for byte";
    }

    // Cleaning refuses rather than offering the project's folders.
    EXPECT_EQ(testing::error_of(clean::protected_folders(h.w.env())), sentence);
    // Neither a change nor a plain save writes the defaults over the person's file.
    EXPECT_EQ(testing::error_of(state::update_settings(h.w.env(), [](Settings s) -> Result<Settings> {
                s.menubar = false;
                return s;
              })),
              sentence);
    EXPECT_FALSE(state::save_settings(h.w.env(), Settings{}));
    EXPECT_EQ(testing::inode_of(h.file), before_inode) << "the file (or link) stays in its place";
    EXPECT_EQ(testing::read_file(h.file), before);
  }
}

// While the file can't be read, the record says that defaults stand in; the Never-clean folders
// of the last settings written stand in for the lost list when their copy is there.
TEST(SettingsFile, TheLastNeverCleanListStandsInWhileTheFileCantBeRead) {
  for (const bool kept : {true, false}) {
    SCOPED_TRACE(kept ? "with the copy of the last settings" : "without it");
    NeverClean h;
    Settings s;
    s.excluded = {h.secret.string()};
    s.menubar = false;
    ASSERT_TRUE(state::save_settings(h.w.env(), s));
    EXPECT_FALSE(state::load_settings_checked(h.w.env()).notice);
    // The save above left this copy of the settings. Removing it leaves no source for the lost
    // list.
    if (!kept) fs::remove(h.w.state() / "settings.json.last");
    testing::write_file(h.file, "{\n  \"excluded\": [", 0600);  // a hand edit cut short

    const auto loaded = state::load_settings_checked(h.w.env());
    Settings want;
    // Only the excluded folders are taken from the copy. menubar was saved as false as well, but
    // it returns to its default.
    if (kept) want.excluded = {h.secret.string()};
    EXPECT_EQ(loaded.settings, want.sanitized(h.w.env()));
    EXPECT_EQ(loaded.notice, "DustPail couldn't read your settings, " + h.file.string() +
                                 ", so defaults stand in for what it couldn't read" +
                                 (kept ? "; the folders it skips are those of your last change"
                                       : ", and it doesn't know which folders you want skipped") +
                                 ". Fix that file or move it aside.");
    EXPECT_TRUE(loaded.problem) << "cleaning and changes still wait for the file";
  }
}

TEST(SettingsFile, ALinkToTheUsersOwnFileInTheHomeFolderIsFollowed) {
  NeverClean h;
  // The link's target lies inside home and belongs to the user, the two things that were wrong in
  // the refused cases about links and owners.
  const fs::path kept = h.w.home() / "dotfiles" / "dustpail" / "settings.json";
  testing::write_file(kept, h.text(), 0600);
  fs::create_directories(h.w.state());
  fs::create_symlink(kept, h.file);

  const auto loaded = state::load_settings_checked(h.w.env());
  EXPECT_EQ(loaded.problem, std::nullopt);
  EXPECT_EQ(loaded.settings.excluded, std::vector<std::string>{h.secret.string()});
  const auto protected_set = clean::protected_folders(h.w.env());
  ASSERT_TRUE(protected_set) << protected_set.error();
  EXPECT_TRUE(protected_set->contains(h.secret.string()));

  // The change has to be written into the link's target. Renaming a new file over settings.json
  // would turn the link into a plain file and leave the one in dotfiles with the old text.
  const auto saved = state::update_settings(h.w.env(), [](Settings s) -> Result<Settings> {
    s.menubar = false;
    return s;
  });
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_TRUE(fs::is_symlink(h.file)) << "the dotfile manager's link stays";
  const auto through = state::settings_from_text(testing::read_file(kept));
  ASSERT_TRUE(through);
  EXPECT_FALSE(through->menubar);
  EXPECT_EQ(through->excluded, std::vector<std::string>{h.secret.string()});
  // The target keeps its private mode, although it was written by way of the link.
  EXPECT_EQ(testing::mode_of(kept), 0600u);
}

TEST(SettingsFile, OnlyALostNeverCleanListStopsCleaning) {
  const struct {
    const char* what;
    std::string text;
    bool stops;
  } cases[] = {
      {"the list itself is damaged", R"({"excluded": 5, "menubar": false})", true},
      {"the text isn't JSON", "excluded: everything", true},
      {"another key is damaged", "", false},  // filled in below with the real folder
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NeverClean h;
    const std::string text = c.text.empty() ? h.text(",\n  \"menubar\": 3") : c.text;
    testing::write_file(h.file, text, 0600);
    const auto loaded = state::load_settings_checked(h.w.env());
    // Damage leaves a copy in all three cases, also where cleaning may go on.
    EXPECT_EQ(testing::only_bad_copy(h.file), text);
    EXPECT_EQ(clean::protected_folders(h.w.env()).has_value(), !c.stops);
    EXPECT_EQ(loaded.problem.has_value(), c.stops);
    // The change returns the record as it got it, so success or failure depends on the state of
    // the file alone.
    const auto changed = state::update_settings(h.w.env(), [](Settings s) -> Result<Settings> { return s; });
    EXPECT_EQ(changed.has_value(), !c.stops);
    if (c.stops) {
      EXPECT_EQ(testing::read_file(h.file), text) << "not written over";
    } else {
      // The damaged menubar value didn't take the list with it: after the rewrite, secret is still
      // excluded.
      EXPECT_EQ(state::load_settings(h.w.env()).excluded, std::vector<std::string>{h.secret.string()});
    }
  }
}

TEST(SettingsFile, ADamagedFileIsNotReplacedWhenItsCopyCantBeKept) {
  NeverClean h;
  // A damaged key and a long note: the copy can't be written under the limit below, a fresh
  // settings file can.
  const std::string text = h.text(",\n  \"menubar\": 3,\n  \"notes\": \"" + std::string(4000, 'n') + "\"");
  testing::write_file(h.file, text, 0600);
  {
    // 2000 bytes are fewer than the note of 4000 alone, but more than a fresh settings file takes,
    // so the EFBIG can come only from writing the copy.
    testing::FileSizeLimit disk(2000);
    const auto changed = state::update_settings(h.w.env(), [](Settings s) -> Result<Settings> {
      s.update_check = false;
      return s;
    });
    EXPECT_EQ(testing::error_of(changed),
              "DustPail couldn't read your settings, " + h.file.string() + ", and couldn't keep a copy of them (" +
                  os_error_text(EFBIG) +
                  "), so it left the file as it is. Free some space or move the file aside, then try again.");
    // A plain save is held to the same rule as a change: without a copy, the damaged text isn't
    // replaced.
    EXPECT_FALSE(state::save_settings(h.w.env(), Settings{}));
  }
  EXPECT_EQ(testing::read_file(h.file), text);
  // The attempt that failed must not leave part of a copy behind either.
  EXPECT_TRUE(testing::bad_copies(h.file).empty());
}

// A save that the disk refuses says why, as the other saves do. The limit below is far under
// what either file needs (no file of this process may grow past it), as on a full disk.
TEST(SettingsFile, SaveFailuresNameTheSystemsReason) {
  World w;
  fs::create_directories(w.home() / "code");
  const std::string folder = (w.home() / "code").string();
  const struct {
    const char* what;
    // Makes one kind of save and returns its error text, or nothing when the save went through.
    std::function<std::optional<std::string>()> change;
    std::string sentence;
  } cases[] = {
      {"settings",
       [&]() -> std::optional<std::string> {
         auto r = state::update_settings(w.env(), [](Settings s) -> Result<Settings> {
           s.weekly_digest = true;
           return s;
         });
         if (r) return std::nullopt;
         return r.error();
       },
       "Couldn't save your settings (" + os_error_text(EFBIG) + ")."},
      {"protected list",
       [&]() -> std::optional<std::string> {
         auto r = state::update_protected(w.env(), [&](state::ProtectedSet& s) { s.insert(folder); });
         if (r) return std::nullopt;
         return r.error();
       },
       "Couldn't save the list (" + os_error_text(EFBIG) + ")."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<std::string> refused;
    {
      testing::FileSizeLimit disk(8);
      refused = c.change();
    }
    // A save that went through by mistake shows up as "saved" against the expected sentence.
    EXPECT_EQ(refused.value_or("saved"), c.sentence);
  }
  // Neither refused save left a trace: the old values are what loads afterwards.
  EXPECT_FALSE(state::load_settings(w.env()).weekly_digest);
  EXPECT_TRUE(state::load_protected(w.env())->empty());
}

// Two dpcore processes that add a folder each to the Never-clean list while this process holds
// the settings' lock and makes a change of its own: both wait for the lock, then each makes
// its change on top of the others'. One whose wait runs out says who holds the lock and
// changes nothing.
TEST(SettingsProcesses, TwoProcessesKeepEachOthersChanges) {
  World w;
  std::vector<std::string> folders;
  // p0 is added by this process, p1 and p2 by the two that wait, and p3 by the late one that has
  // to give up.
  for (int i = 0; i < 4; ++i) {
    const fs::path f = w.home() / "code" / ("p" + std::to_string(i));
    fs::create_directories(f);
    folders.push_back(f.string());
  }
  const fs::path lock_file = w.state() / "settings.json.lock";
  // Taken before the other processes start, so neither of them can make its change ahead of this
  // one.
  auto held = state::lock_settings(w.env());
  ASSERT_TRUE(held) << held.error();
  // They wait as long as this test may take to see them come, however loaded the machine.
  auto waiting_env = w.child_env();
  waiting_env.emplace_back("DUSTPAIL_LOCK_WAIT_SECS", "600");
  testing::DpcoreRun first({"settings-exclude", folders[1]}, waiting_env);
  testing::DpcoreRun second({"settings-exclude", folders[2]}, waiting_env);
  // Once both have the lock file open, the save below is sure to happen while they wait. A process
  // that had read the settings before it got the lock would write a list without p0.
  EXPECT_TRUE(testing::wait_until_open(first.pid(), lock_file)) << "the first one came to the lock";
  EXPECT_TRUE(testing::wait_until_open(second.pid(), lock_file)) << "the second one came to the lock";
  auto mine = state::load_settings(w.env());
  mine.excluded = {folders[0]};
  // Goes through while this process holds the lock, so save_settings itself must not wait for it;
  // the caller is the one who takes it.
  ASSERT_TRUE(state::save_settings(w.env(), mine));
  // Still running after the save: they are held back by the lock and haven't just been slow to
  // start.
  EXPECT_FALSE(first.ended()) << first.err();
  EXPECT_FALSE(second.ended()) << second.err();
  // Putting an error in place of the held lock destroys the lock object, which releases it and
  // lets the two go on in either order.
  held = std::unexpected(std::string("let go"));
  EXPECT_EQ(first.wait(), 0) << first.err();
  EXPECT_EQ(second.wait(), 0) << second.err();
  auto excluded = state::load_settings(w.env()).excluded;
  std::sort(excluded.begin(), excluded.end());
  EXPECT_EQ(excluded, (std::vector<std::string>{folders[0], folders[1], folders[2]}));

  held = state::lock_settings(w.env());
  ASSERT_TRUE(held) << held.error();
  auto child_env = w.child_env();
  // With a wait of 0 the process gives up as soon as it finds the lock taken.
  child_env.emplace_back("DUSTPAIL_LOCK_WAIT_SECS", "0");
  testing::DpcoreRun late({"settings-exclude", folders[3]}, child_env);
  EXPECT_EQ(late.wait(), 1) << "it gave up while the lock was held";
  const auto me = platform::process_look(static_cast<std::uint32_t>(::getpid()));
  ASSERT_TRUE(me);
  // The sentence has to name the holder of the lock, which is this test process, by name and
  // process number.
  EXPECT_EQ(late.err(), fmt::format("Another DustPail process ({}, process {}) is still saving a change. Try again in "
                                    "a moment.\n",
                                    me->name, ::getpid()));
  excluded = state::load_settings(w.env()).excluded;
  std::sort(excluded.begin(), excluded.end());
  // p3 is absent: the process that gave up changed nothing.
  EXPECT_EQ(excluded, (std::vector<std::string>{folders[0], folders[1], folders[2]}));
}

}  // namespace
}  // namespace dustpail
