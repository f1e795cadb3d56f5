// The drawings of the share cards as SVG documents: the three cleaning cards (graveyard,
// death certificate, how cooked), the three AI cards (verdict, clock, ratio) and the weekly
// review card. Each function returns the finished document (`finish_svg`).
//
// Pure functions; safe for concurrent use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/activity/aiweek.h"
#include "core/activity/card.h"
#include "core/clean/review.h"

namespace dustpail::card {

// A cleaning card: certificate, cooked, or (for any other kind) the graveyard.
std::string svg(const CardData& d, Layout kind, bool hide_names);

// The AI cards. `ai_card_svg` draws the clock for ai_clock, the ratio for ai_ratio and the
// verdict for any other kind.
std::string ai_week_svg(const aiweek::AiWeek& w);
std::string ai_clock_svg(const aiweek::AiWeek& w);
std::string ai_ratio_svg(const aiweek::AiWeek& w);
std::string ai_card_svg(const aiweek::AiWeek& w, Layout kind);

// One listed line of a weekly column.
struct Line {
  bool always_shown = false;  // not a project name: drawn also when names are hidden
  std::string text;

  bool operator==(const Line&) const = default;
};

// One column of the weekly card with its left edge at `x`.
std::string week_column(std::string_view colour, std::uint64_t count, std::string_view label,
                        const std::vector<Line>& lines, int x, bool hide_names);
std::string week_svg(const review::Week& w, bool hide_names);

// ---- Pieces the captions share -------------------------------------------------------------

// The machine was a graveyard and has been dug up: no dead project and at least 1 GB freed.
bool dug_up(const CardData& d);

// How cooked: the level (0 "Lightly toasted" … 3 "Charcoal") and the dead percentage.
struct Cooked {
  int level = 0;
  std::int64_t percent = 0;
};
Cooked cooked(const CardData& d);
std::string_view level_name(int level);

// The agents' minutes over the user's, one decimal without a trailing ".0".
std::string ratio_text(std::uint32_t agent_minutes, std::uint32_t active_minutes);

// A tombstone's cause packed into at most two lines of at most 17 characters.
std::vector<std::string> cause_lines(std::string_view cause);

// The weekly card's column lines: names listed with a limit, "+{} more" for the rest.
std::vector<Line> listed(const std::vector<std::string>& names, std::size_t limit);

}  // namespace dustpail::card
