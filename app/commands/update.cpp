/*
 * Asks the update site for a release newer than `kVersion` and, after a question, installs it and
 * restarts. The check and the install each ask the site anew, so an install depends neither on an
 * earlier check nor on the pending release, which is only read here.
 */
#include "app/commands/update.h"

#include "app/app.h"
#include "app/commands/preview_run.h"
#include "app/commands/texts.h"
#include "app/config.h"
#include "app/update/pending.h"
#include "app/update/updater.h"

namespace dustpail::app {

Result<json::Json> update_check(App& app) {
  if (!app.updater) return to_json(update::UpdateInfo{false, std::string(kVersion), std::nullopt, std::nullopt});
  // The result has two layers: the outer one is empty when the site couldn't be asked, the inner
  // one when it has nothing newer. `**found` is valid only after both tests.
  const auto found = update::check(*app.updater, kVersion);
  if (!found) return fail("Couldn't reach " + update::site(*app.updater) + " to check for updates.");
  if (!*found) return to_json(update::UpdateInfo{true, std::string(kVersion), std::nullopt, std::nullopt});
  return to_json(update::info_from(kVersion, **found));
}

namespace {

Confirmation install_confirmation(const update::Manifest& release) {
  return {"Install DustPail " + release.version + "?",
          "DustPail downloads the update, checks its signature, and restarts. Your settings, snippets and history "
          "stay.",
          "Install and restart"};
}

Result<json::Json> install_now(App& app, const update::Manifest& release) {
  if (!update::install(app.env, *app.updater, release)) {
    return fail("The update didn't install. Nothing changed; try again later.");
  }
  // The new version is already in place here, so a failed restart gets its own answer instead of
  // "Nothing changed".
  if (auto restarted = app.services.restarter.restart(); !restarted) {
    return fail("The update is installed. Quit DustPail and open it again to use it.");
  }
  return json::Json(nullptr);
}

// The busy flag is held through the install and the restart: a restart in the middle of a
// clean, an undo, a backup or a cache clearing would cut it short, and two installs never run
// at once.
constexpr HereSpec<update::Manifest, json::Json> kInstallRun{true, ask_with<install_confirmation>,
                                                            kCancelledNothingChanged, install_now};

}  // namespace

Outcome<json::Json> update_install(App& app) {
  // `install_now` and the lambda below dereference `app.updater` without testing it, so this test
  // has to come first.
  if (!app.updater) return fail("This build doesn't update itself.");
  return act_here(app, kInstallRun, [&]() -> Result<update::Manifest> {
    const auto found = update::check(*app.updater, kVersion);
    if (!found) return fail("Couldn't reach " + update::site(*app.updater) + ".");
    if (!*found) return fail("You're on the latest version.");
    return **found;
  });
}

Result<json::Json> update_pending(App& app) {
  const auto pending = app.pending_update.get();
  return pending ? to_json(*pending) : json::Json(nullptr);
}

}  // namespace dustpail::app
