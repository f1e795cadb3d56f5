/*
 * Turns the figures behind a share card into a short caption that can be posted beside it. Each
 * builder starts with a fixed sentence, adds a clause only where its figure is large enough to be
 * worth a mention, and closes through `ending`, which supplies the blank line itself. Thresholds,
 * levels and ratios come from the helpers the drawings also use, so caption and picture agree. The
 * builders keep no state and only read their argument.
 */
#include "core/activity/card_text.h"

#include <vector>

#include <fmt/format.h>

#include "core/activity/card_draw.h"
#include "core/activity/card_svg.h"
#include "core/activity/names.h"
#include "core/base/plural.h"
#include "core/platform/words.h"

namespace dustpail::card {

namespace {

// The blank line, the question and the site address every caption ends with.
std::string ending(std::string_view question) { return fmt::format("\n\n{} {}", question, kSite); }

}  // namespace

std::string post_text(const CardData& d) {
  // Tested first because a dug-up machine has no dead project, and the count below would call it a
  // graveyard with 0 of them.
  if (dug_up(d)) {
    return fmt::format("My {} was a graveyard. Dug up {} of dead side projects and caches. 🪦", platform::words().machine,
                       size_text(d.freed)) +
           ending("What's buried on yours?");
  }
  std::string out = d.dead == 1 ? fmt::format("My {} is a graveyard: 1 dead project", platform::words().machine)
                                : fmt::format("My {} is a graveyard: {} dead projects", platform::words().machine, d.dead);
  // At most one size is named, and space already freed wins: with 3 GB freed and 5 GB still dead,
  // only the 3 GB appears.
  if (d.freed >= kGigabyte) {
    out += fmt::format(", {} dug up so far", size_text(d.freed));
  } else if (d.dead_bytes >= kGigabyte) {
    out += fmt::format(", {} of node_modules in the ground", size_text(d.dead_bytes));
  }
  out += fmt::format(". Hoarder score {} ({}). 🪦", d.hoarder_score, valid_text(d.hoarder_label));
  return out + ending("What's buried on yours?");
}

std::string cooked_text(const CardData& d) {
  // Only the level is taken from `cooked`; the caption gives the raw counts in place of its
  // percentage.
  std::string out =
      fmt::format("How cooked is my {}? {}. {} of {} projects dead", platform::words().machine, level_name(cooked(d).level), d.dead,
                  d.projects);
  if (d.dead_bytes >= kGigabyte) out += fmt::format(", {} nobody will miss", size_text(d.dead_bytes));
  return out + ". 🔥" + ending("How cooked is yours?");
}

std::string week_text(const review::Week& w) {
  // Only the sizes of the lists are used, which keeps project names out. Two to finish, one
  // cleaned and none snoozed give ": finishing 2, buried 1"; with no parts the colon goes too.
  std::vector<std::string> parts;
  if (!w.finish.empty()) parts.push_back(fmt::format("finishing {}", w.finish.size()));
  if (!w.cleaned.empty()) parts.push_back(fmt::format("buried {}", w.cleaned.size()));
  if (w.snoozed > 0) parts.push_back(fmt::format("snoozed {}", w.snoozed));
  const std::string detail = parts.empty() ? std::string() : fmt::format(": {}", fmt::join(parts, ", "));
  // Carries its own leading space, so leaving it out leaves no double space before the emoji.
  const std::string freed = w.freed >= kGigabyte ? fmt::format(" Freed {}.", size_text(w.freed)) : std::string();
  return fmt::format("Weekly review: I made the call on {} side projects{}.{} 🪦", w.reviewed, detail, freed) +
         ending("What's buried on yours?");
}

std::string ai_week_text(const aiweek::AiWeek& w) {
  std::string out = fmt::format("My AI week: {} with AI this week", aiweek::duration_label(w.active_minutes));
  std::vector<std::string> parts;
  if (w.prompts > 0) parts.push_back(text::count(w.prompts, "prompt"));
  if (w.sessions > 0) parts.push_back(text::count(w.sessions, "session"));
  // Totals up to 999 are left out, so a tokens part starts at 1,000.
  if (w.total_tokens > 999) parts.push_back(fmt::format("{} tokens", short_number(w.total_tokens)));
  if (!parts.empty()) out += fmt::format(", {}", fmt::join(parts, ", "));
  return out + fmt::format(". Verdict: {}. 🤖", valid_text(w.verdict)) + ending("How cooked is yours?");
}

std::string ai_card_text(const aiweek::AiWeek& w, Layout kind) {
  if (kind == Layout::AiClock) {
    std::string out = fmt::format("My AI week peaks at {}: {} with AI", w.peak_hour ? hour_word(*w.peak_hour) : "",
                                  aiweek::duration_label(w.active_minutes));
    // 29 late minutes add nothing; 30 add the clause.
    if (w.late_night_minutes >= 30) out += fmt::format(", {} of it after midnight", aiweek::duration_label(w.late_night_minutes));
    return out + "." + ending("When do you code?");
  }
  if (kind == Layout::AiRatio) {
    return fmt::format("My agents worked {} this week. I worked {}. That's {}× 🤖", aiweek::duration_label(w.agent_minutes),
                       aiweek::duration_label(w.active_minutes), ratio_text(w.agent_minutes, w.active_minutes)) +
           ending("What's your ratio?");
  }
  return ai_week_text(w);
}

}  // namespace dustpail::card
