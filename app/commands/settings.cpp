#include "app/commands/settings.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/app.h"
#include "app/commands/preview_run.h"
#include "app/commands/texts.h"
#include "app/config.h"
#include "app/picker/picker.h"
#include "app/state/guards.h"
#include "app/tray/tray.h"
#include "app/update/section.h"
#include "core/base/settings.h"
#include "core/base/util.h"
#include "core/base/autostart.h"
#include "core/platform/words.h"

namespace dustpail::app {
namespace {

constexpr std::size_t kSettingNamesShown = 6;

// The entries of `current` that the patch's new list for `key` leaves out, in list order;
// nothing when the patch doesn't hold that key as an array of strings. `read` takes an entry of
// the patch as the settings hold it (a folder's record text as its bytes).
std::vector<std::string> leaving(const json::Json& patch, std::string_view key, const std::vector<std::string>& current,
                                 Result<std::string> (*read)(const json::Json&)) {
  if (!patch.is_object()) return {};
  const auto it = patch.find(key);
  if (it == patch.end() || !it->is_array()) return {};
  std::set<std::string, std::less<>> kept;
  for (const auto& v : *it) {
    auto entry = read(v);
    if (!entry) return {};
    kept.insert(std::move(*entry));
  }
  std::vector<std::string> out;
  for (const auto& entry : current) {
    if (!kept.contains(entry)) out.push_back(entry);
  }
  return out;
}

struct Leaving {
  std::vector<std::string> folders;  // leaving `excluded`
  std::vector<std::string> apps;     // leaving `skip_apps`
  bool empty() const { return folders.empty() && apps.empty(); }
};

Leaving leaving_of(const json::Json& patch, const state::Settings& settings) {
  return {leaving(patch, "excluded", settings.excluded, json::read_path),
          leaving(patch, "skip_apps", settings.skip_apps, json::read_text)};
}

constexpr std::string_view kStillAsking =
    "DustPail is still asking about another change to your settings. Answer that first, then try again.";

// Holds the flag of the settings' open question, when no other save holds it.
class AskingHold {
 public:
  explicit AskingHold(std::atomic<bool>& flag) : flag_(flag), held_(!flag.exchange(true)) {}
  AskingHold(const AskingHold&) = delete;
  AskingHold& operator=(const AskingHold&) = delete;
  ~AskingHold() {
    if (held_) flag_ = false;
  }
  bool held() const { return held_; }

 private:
  std::atomic<bool>& flag_;
  const bool held_;
};

Outcome<void> confirm_leaving(App& app, const Leaving& out) {
  std::vector<std::string> all = out.folders;
  all.insert(all.end(), out.apps.begin(), out.apps.end());
  const auto shown = fmt::format("{}", fmt::join(first_names(all, kSettingNamesShown).shown, ", "));
  if (!out.folders.empty()) {
    return ask_first(app,
                     {"Scan and clean these folders again?", fmt::format("{} come off the Never clean list.", shown),
                      std::string(kRemoveFromList)},
                     kCancelledNothingChanged);
  }
  return ask_first(app,
                   {"Expand snippets in these apps again?",
                    fmt::format("{} come off the skip list, so shortcuts expand there again.", shown),
                    std::string(kRemoveFromList)},
                   kCancelledNothingChanged);
}

// True when everything in `now` was in `confirmed`.
bool covered(const std::vector<std::string>& now, const std::vector<std::string>& confirmed) {
  return std::ranges::all_of(now, [&](const auto& e) { return std::ranges::find(confirmed, e) != confirmed.end(); });
}

// The merge of a patch into the settings under the settings lock.
Result<state::Settings> patch_settings(const Env& env, const json::Json& patch, const Leaving& confirmed) {
  return state::update_settings(env, [&](state::Settings current) -> Result<state::Settings> {
    if (!patch.is_object()) return fail("Nothing to save.");
    // Entries that leave are those of this load: another writer may have added some since the
    // person confirmed, and those must not go unasked.
    const auto now = leaving_of(patch, current);
    if (!covered(now.folders, confirmed.folders) || !covered(now.apps, confirmed.apps)) {
      return fail("Your settings changed in the meantime, so nothing was saved. Try again.");
    }
    auto merged = state::to_json(current);
    for (const auto& [key, value] : patch.items()) {
      if (key == "expand_snippets" || !merged.contains(key)) continue;
      merged[key] = value;
    }
    auto settings = state::settings_from_json(merged);
    if (!settings) return fail("That setting isn't valid.");
    return std::move(*settings);
  });
}

// What lives outside the settings file follows it again: the expander's matcher, the icon and,
// when asked, the picker's shortcut (its result).
Result<void> reapply(App& app, bool shortcut) {
  app.state.expander()->reload();
  tray::apply(app);
  if (!shortcut) return {};
  return picker::register_shortcut(app);
}

}  // namespace

Result<json::Json> settings_get(App& app) {
  const auto loaded = state::load_settings_checked(app.env);
  auto out = state::to_json(loaded.settings);
  json::put_if(out, "notice", loaded.notice);
  return out;
}

Outcome<json::Json> settings_save(App& app, json::Json patch) {
  // This load only serves the question; the patch is merged into a fresh load under the lock.
  const auto before = state::load_settings(app.env);
  const auto out = leaving_of(patch, before);
  if (!out.empty()) {
    // Saves take their turns one at a time (an ordered command), so the next one waits for this
    // answer; a save that reaches here while a question is open all the same is refused, never
    // asked over the first.
    const AskingHold asking(app.state.settings_asking());
    if (!asking.held()) return fail(std::string(kStillAsking));
    if (auto yes = confirm_leaving(app, out); !yes) return fail(std::move(yes.error()));
  }
  const bool names_shortcut = patch.is_object() && patch.contains("picker_shortcut");
  auto saved = patch_settings(app.env, patch, out);
  if (!saved) return fail(std::move(saved.error()));
  auto registered = reapply(app, names_shortcut);
  if (registered) return state::to_json(*saved);
  // The key can't be had: the setting goes back to no shortcut, and the other keys stay saved.
  (void)patch_settings(app.env, json::Json{{"picker_shortcut", ""}}, Leaving{});
  (void)picker::register_shortcut(app);
  if (saved->picker_shortcut != before.picker_shortcut) {
    return fail(fmt::format("{} The search key is off.", registered.error()));
  }
  return fail(std::move(registered.error()));
}

Outcome<json::Json> settings_reset(App& app) {
  if (auto yes = ask_first(app,
                           {"Reset settings?",
                            "Folders to scan, skipped folders and snippet options go back to how they came. Your "
                            "snippets, protected folders and history stay.",
                            "Reset"},
                           kCancelledNothingChanged);
      !yes) {
    return fail(std::move(yes.error()));
  }
  auto saved = state::update_settings(app.env, [](state::Settings current) -> Result<state::Settings> {
    state::Settings defaults;
    defaults.expand_snippets = current.expand_snippets;
    return defaults;
  });
  if (!saved) return fail(std::move(saved.error()));
  (void)reapply(app, true);
  return state::to_json(*saved);
}

Result<json::Json> login_item_get(App& app) { return json::Json(autostart::enabled(app.env, kAppId)); }

Result<json::Json> login_item_set(App& app, bool on) {
  // The file as it was at start: after an update that couldn't restart, the kernel names the
  // running one "… (deleted)", while the path names the new program.
  const std::string program = update::running_program();
  if (program.empty() || !autostart::set(app.env, kAppId, kName, program, on)) {
    const auto& words = platform::words();
    return fail(fmt::format("{} didn't allow that. Try again, or add DustPail in {}.", words.system, words.login_items));
  }
  return json::Json(autostart::enabled(app.env, kAppId));
}

}  // namespace dustpail::app
