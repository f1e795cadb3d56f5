/*
 * Builds the weekly notification in two stages. show_digest gathers facts from the cached AI week,
 * the scan cache and the leak report, and leaves a fact unset when its source can't be loaded.
 * digest_note then turns those facts into a title and body without touching the app, or fails when
 * no fact is worth a line. Only a finished note reaches the notifier, whose refusal becomes an
 * error sentence.
 */
#include "app/commands/digest.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "app/app.h"
#include "app/commands/texts.h"
#include "app/commands/share.h"
#include "core/activity/names.h"
#include "core/base/cache.h"
#include "core/base/util.h"
#include "core/platform/words.h"
#include "core/safety/leaks.h"

namespace dustpail::app {

std::string notification_refused() {
  const auto& words = platform::words();
  return fmt::format("{} didn't show the notification. Check DustPail in {} → Notifications.", words.notifier,
                     words.settings_app);
}

Result<DigestNote> digest_note(const DigestFacts& facts) {
  std::vector<std::string> lines;
  // One flag decides both the first line and the title: at 59 minutes the time is left out and the
  // verdict with it, even when other lines fill the body.
  const bool ai = facts.active_minutes >= 60;
  if (ai) lines.push_back(aiweek::duration_label(facts.active_minutes) + " with AI");
  // The bound is strict: 999,999,999 bytes add nothing, 1,000,000,000 do.
  if (facts.dead_bytes && *facts.dead_bytes > 999'999'999) {
    lines.push_back(util::human_bytes(*facts.dead_bytes) + " nobody will miss");
  }
  // At most one key line appears. With 1 public project and 4 high-severity ones, only the public
  // count is told.
  if (facts.keys) {
    if (facts.keys->public_projects > 0) {
      lines.push_back(std::to_string(facts.keys->public_projects) + " public repo with keys in it");
    } else if (facts.keys->high_projects > 0) {
      lines.push_back(std::to_string(facts.keys->high_projects) + " projects with keys in git");
    }
  }
  if (lines.empty()) return fail(std::string(kNothingToTell));
  DigestNote note;
  note.title = ai ? "Your week: " + facts.verdict : "Your week with DustPail";
  for (std::size_t i = 0; i < lines.size(); ++i) note.body += (i ? " · " : "") + lines[i];
  return note;
}

Result<void> show_digest(App& app) {
  const auto week = ai_week_cached(app);
  DigestFacts facts{week.active_minutes, week.verdict, std::nullopt, std::nullopt};
  if (const auto report = state::read_cache(app.env)) facts.dead_bytes = report->summary.reclaimable_dead_bytes;
  if (const auto leaks = leaks::load(app.env)) {
    DigestFacts::Keys keys;
    keys.public_projects = static_cast<std::uint64_t>(std::count_if(
        leaks->projects.begin(), leaks->projects.end(), [](const auto& p) { return p.is_public == true; }));
    keys.high_projects = static_cast<std::uint64_t>(
        std::count_if(leaks->projects.begin(), leaks->projects.end(), [](const auto& p) { return p.high() > 0; }));
    facts.keys = keys;
  }
  auto note = digest_note(facts);
  if (!note) return fail(std::move(note.error()));
  if (!app.services.notifier.notify(note->title, note->body)) return fail(notification_refused());
  return {};
}

Result<void> digest_now(App& app) { return show_digest(app); }

Result<void> open_accessibility_settings(App&) { return fail(no_settings_app()); }

}  // namespace dustpail::app
