/*
 * Reports memory and speed figures and carries out the changes offered beside them: folders left
 * out of Time Machine backups, the undo of that, and unloading an Ollama model. The reading
 * commands answer directly. The changing ones first look at the present state, return early when
 * there is nothing to do, then ask the person and act only after a yes. Their closing sentences
 * are built from what was done or measured during the same call.
 */
#include "app/commands/speed.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "app/app.h"
#include "app/commands/preview_run.h"
#include "app/commands/texts.h"
#include "app/state/guards.h"
#include "core/base/cache.h"
#include "core/base/plural.h"
#include "core/base/util.h"
#include "core/platform/words.h"
#include "core/scan/scan.h"

namespace dustpail::app {
namespace {

using json::Json;

}  // namespace

json::Json to_json(const SpeedView& v) {
  Json out = speed::to_json(v.speed);
  // The leftovers are added to the same object as the speed figures, so the page reads one flat
  // record.
  out["leftovers"] = v.leftovers;
  out["leftover_bytes"] = v.leftover_bytes;
  return out;
}

Result<json::Json> memory_get(App&) { return speed::to_json(speed::memory()); }

Result<SpeedView> speed_get(App& app) {
  const auto report = state::read_cache(app.env);
  // Null when there is no readable scan, and the figures are then gathered without one. The
  // pointer refers into `report`, which has to outlive both uses below.
  const model::ScanReport* saved = report ? &*report : nullptr;
  SpeedView out;
  for (const auto& p : scan::running(app.env, saved)) {
    // Only processes flagged as zombies count as leftovers; the others are passed over.
    if (!p.zombie) continue;
    ++out.leftovers;
    out.leftover_bytes += p.rss_bytes;
  }
  out.speed = speed::speed(app.env, saved);
  return out;
}

Outcome<json::Json> speed_tm_skip(App& app) {
  const auto report = last_scan(app.env);
  // Unlike speed_get, this can't go on without a scan, since the folders to skip are picked from
  // it.
  if (!report) return fail(report.error());
  if (!speed::time_machine_on(app.env)) return fail("Time Machine has no backup disk set up.");
  const auto candidates = speed::tm_candidates(app.env, *report, true);
  // An answer, not a refusal: the wished state is already there, so no question is asked.
  if (candidates.empty()) return Json("Time Machine already skips every rebuildable folder.");
  std::uint64_t total = 0;
  std::vector<std::string> paths;
  for (const auto& c : candidates) {
    total += c.bytes;
    // A candidate's `name` is what tm_skip takes as the folder's path.
    paths.push_back(c.name);
  }
  const std::string size = util::human_bytes(total);
  if (auto yes = ask_first(app, {fmt::format("Skip {} in backups?", size),
      fmt::format("{} like node_modules, .next and target, {} in all. They come back with one install or "
                  "build, so backing them up only slows Time Machine down.\n\nYour code, .env files and git history "
                  "are still backed up. Undo in DustPail backs these folders up again.",
                  text::count(candidates.size(), "folder"), size),
      "Skip them"}, kCancelledNothingChanged); !yes) {
    return fail(std::move(yes.error()));
  }
  const auto skipped = speed::tm_skip(app.env, paths);
  if (!skipped) return fail(skipped.error());
  // The number is the one tm_skip returned, not the number asked about, so the two sentences may
  // differ.
  return Json(fmt::format("Time Machine now skips {}.", text::count(*skipped, "rebuildable folder")));
}

Outcome<json::Json> speed_tm_undo(App& app) {
  const std::size_t n = speed::skipped(app.env).size();
  // Checked first, so the person isn't asked about zero folders.
  if (n == 0) return Json("Nothing to undo.");
  if (auto yes = ask_first(app, {"Back these folders up again?",
                                  fmt::format("{} DustPail asked Time Machine to skip will be backed up again.",
                                              text::count(n, "folder")),
                                  "Back them up"}, kCancelledNothingChanged); !yes) {
    return fail(std::move(yes.error()));
  }
  const auto undone = speed::tm_unskip(app.env);
  if (!undone) return fail(undone.error());
  return Json(fmt::format("Time Machine backs up {} again.", text::count(*undone, "folder")));
}

Outcome<json::Json> speed_ollama_unload(App& app, std::string name) {
  // The list is read anew, because a model may have been unloaded since the page last showed it.
  const auto loaded = speed::ollama_loaded(app.env);
  const auto model = std::ranges::find(loaded, name, &speed::AppUse::name);
  if (model == loaded.end()) return fail("That model isn't loaded any more.");
  // The cleaned name is for the texts only. The unload below gets the name as it came, which is
  // the one that matched the list.
  const std::string shown = util::printable(name);
  const std::string size = util::human_bytes(model->bytes);
  if (auto yes = ask_first(app, {fmt::format("Unload {}?", shown),
      fmt::format("Frees about {} of memory. The model stays downloaded; Ollama loads it again the next time "
                  "something uses it.",
                  size),
      "Unload"}, kCancelledNothingChanged); !yes) {
    return fail(std::move(yes.error()));
  }
  const auto unloaded = speed::ollama_unload(app.env, name);
  if (!unloaded) return fail(unloaded.error());
  // The size was read before the unload and isn't measured again, hence "about".
  return Json(fmt::format("Unloaded {}. About {} of memory is free again.", shown, size));
}

// There is no System Settings pane to open on this system.
Result<json::Json> open_spotlight_settings(App&) { return fail(no_settings_app()); }

}  // namespace dustpail::app
