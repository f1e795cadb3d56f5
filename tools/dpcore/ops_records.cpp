// Operations over the settings, the scan cache and the protected list.
#include "core/base/cache.h"
#include "core/base/json.h"
#include "core/base/settings.h"
#include "tools/dpcore/ops.h"

using dustpail::Result;
namespace state = dustpail::state;
namespace json = dustpail::json;
namespace model = dustpail::model;

// load_settings is used without an error check, so the only failure this operation reports itself
// is a wrong argument count.
DPCORE_OP("settings-load", "", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  if (!a.empty()) return dpcore::usage("settings-load");
  return json::compact(state::to_json(state::load_settings(env)));
});

DPCORE_OP("settings-save", "JSON", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  if (a.size() != 1) return dpcore::usage("settings-save");
  // The text is parsed before the lock is taken, so invalid settings are turned away without
  // holding up another holder of the lock.
  auto settings = state::settings_from_text(a[0]);
  if (!settings) return dustpail::fail("Those settings aren't valid: " + settings.error());
  // The lock result is kept in a named variable so that it lives until the return and spans the
  // save below.
  const auto held = state::lock_settings(env);
  if (!held) return dustpail::fail(held.error());
  auto saved = state::save_settings(env, *settings);
  if (!saved) return dustpail::fail(saved.error().text);
  // Prints what save_settings handed back, not the settings parsed from the argument.
  return json::compact(state::to_json(*saved));
});

DPCORE_OP("settings-exclude", "FOLDER...", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  if (a.empty()) return dpcore::usage("settings-exclude");
  // One change per folder, each a load-change-save of its own.
  Result<state::Settings> saved = state::load_settings(env);
  // With folders A and B there are two saves. If the second fails, the operation reports the error
  // and A stays excluded. The list isn't empty here, so the value loaded above is replaced in the
  // first round.
  for (const auto& folder : a) {
    // The callback gets the settings as update_settings passes them in, not the copy loaded above,
    // so each folder is added on top of the one before.
    saved = state::update_settings(env, [&](state::Settings s) -> Result<state::Settings> {
      s.excluded.push_back(folder);
      return s;
    });
    if (!saved) return dustpail::fail(saved.error());
  }
  return json::compact(state::to_json(*saved));
});

DPCORE_OP("cache-read", "", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  if (!a.empty()) return dpcore::usage("cache-read");
  const auto report = state::read_cache(env);
  // Without a cached report the output is the JSON literal null and the operation still succeeds.
  return report ? model::report_text(*report) : std::string("null");
});

DPCORE_OP("protected-load", "", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  if (!a.empty()) return dpcore::usage("protected-load");
  auto folders = state::load_protected(env);
  if (!folders) return dustpail::fail(folders.error());
  return json::compact(json::Json(*folders));
});

DPCORE_OP("protected-save", "JSON", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  if (a.size() != 1) return dpcore::usage("protected-save");
  auto folders = state::protected_from_text(a[0]);
  // The parser's own error is dropped here in favour of one fixed hint about the expected shape.
  if (!folders) return dustpail::fail("Give the folders as a JSON array of texts.");
  if (auto saved = state::save_protected(env, *folders); !saved) return dustpail::fail(saved.error().text);
  return json::compact(json::Json(*folders));
});
