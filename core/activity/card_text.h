// The captions that go with the share cards: plain text (nothing escaped), never a project
// name, each ending with a question and the site address.
//
// Pure functions; safe for concurrent use.
#pragma once

#include <string>

#include "core/activity/aiweek.h"
#include "core/activity/card.h"
#include "core/clean/review.h"

namespace dustpail::card {

// The graveyard and certificate caption.
std::string post_text(const CardData& d);
// The cooked caption (the leak figure stays out of it).
std::string cooked_text(const CardData& d);
// The weekly review caption.
std::string week_text(const review::Week& w);
// The AI captions: clock for ai_clock, ratio for ai_ratio, the verdict's (`ai_week_text`)
// for any other kind.
std::string ai_card_text(const aiweek::AiWeek& w, Layout kind);
std::string ai_week_text(const aiweek::AiWeek& w);

}  // namespace dustpail::card
