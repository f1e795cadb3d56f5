// Share cards: the seven kinds, the figures of the cleaning cards (from the last scan and the
// cleaning history), which AI cards suit a week, and the share step that turns a kind into a
// PNG and its caption.
//
// `history` and `data` never fail and keep nothing between calls. `share` reads the state
// folder and renders; several may run at once on different threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/activity/aiweek.h"
#include "core/base/cache.h"
#include "core/base/env.h"
#include "core/base/json.h"
#include "core/base/model.h"
#include "core/base/result.h"

namespace dustpail::card {

// The card kinds, in the order the interface lists them.
enum class Layout { Graveyard, Certificate, Week, AiWeek, Cooked, AiClock, AiRatio };

inline constexpr Layout kLayouts[] = {Layout::Graveyard, Layout::Certificate, Layout::Week,   Layout::AiWeek,
                                      Layout::Cooked,    Layout::AiClock,     Layout::AiRatio};

// "graveyard", "certificate", "week", "ai_week", "cooked", "ai_clock", "ai_ratio".
std::string_view json_name(Layout l);
// The word a saved file carries: "graveyard", …, "ai-week", "cooked", "ai-clock", "ai-ratio".
std::string_view file_word(Layout l);
// "Graveyard", "Death certificate", "This week", "The verdict", "How cooked", "The clock",
// "The ratio".
std::string_view label(Layout l);

json::Json to_json(Layout l);
// Exactly the seven JSON names; anything else fails with the unknown-variant sentence that
// names `Layout` and lists them.
Result<Layout> layout_from_json(const json::Json& v);
Result<Layout> layout_from_text(std::string_view name);

// One tombstone of a cleaning card: a dead project, or a project cleaning removed folders of.
struct Stone {
  std::string name;              // control characters as "?"
  std::string cause;             // empty when there is none
  std::optional<std::int32_t> born;  // UTC year
  std::int64_t lifespan_days = 0;
  std::uint64_t bytes = 0;       // reclaimable, or freed by cleaning
  std::int32_t died = 0;         // UTC year of the last activity, or of the latest cleaning

  bool operator==(const Stone&) const = default;
};

// What cleaning has done so far.
struct History {
  std::vector<Stone> stones;  // one per cleaned project, most bytes first
  std::uint64_t freed = 0;    // runs not undone, plus tool-cache clearing

  bool operator==(const History&) const = default;
};

// The figures of the three cleaning cards.
struct CardData {
  std::optional<std::uint64_t> leaks;  // the cooked card only
  std::string hoarder_label;
  std::uint32_t hoarder_score = 0;
  std::vector<Stone> stones;  // at most five
  std::optional<std::string> top_cause;
  std::uint64_t projects = 0;
  std::uint64_t dead = 0;
  std::uint64_t dead_bytes = 0;
  std::uint64_t freed = 0;
  std::uint64_t history_count = 0;
  bool was_graveyard = false;

  bool operator==(const CardData&) const = default;
};

json::Json to_json(const Stone& s);
json::Json to_json(const History& h);
json::Json to_json(const CardData& d);

// The cleaning history from the journal and the cache-clearing log; no journal, no stones.
History history(const Env& env);

// The cleaning cards' figures from a scan report and the history (`leaks` absent).
CardData data(const model::ScanReport& report, const History& history);

// The AI card kinds that suit the week, in the order the interface offers them.
std::vector<Layout> ai_week_layouts(const aiweek::AiWeek& week);

// A card ready to share.
struct Shared {
  std::string png;
  std::string caption;
  // Dead projects in the scan (cleaning cards), projects reviewed this week (week), prompts
  // (AI cards).
  std::uint64_t count = 0;
};

using state::kScanFirst;
inline constexpr std::string_view kNoAiTime = "No AI time this week yet, so there's no card to make.";
inline constexpr std::string_view kDoesNotFit = "That card doesn't fit this week. Pick another style.";

// The share step: the card of the kind rendered at `scale`, and its caption. The cleaning
// kinds read the last scan, the history and (cooked) the leak report; week the weekly review;
// the AI kinds take `week`, which the caller computed (absent counts as a week without AI
// time). The error is a sentence for the user.
Result<Shared> share(const Env& env, Layout layout, bool hide_names, double scale,
                     const std::optional<aiweek::AiWeek>& week);

// The SVG document the share step would render, under the same rules and refusals.
Result<std::string> share_svg(const Env& env, Layout layout, bool hide_names,
                              const std::optional<aiweek::AiWeek>& week);

// The caption alone, under the same rules and refusals.
Result<std::string> share_text(const Env& env, Layout layout, const std::optional<aiweek::AiWeek>& week);

}  // namespace dustpail::card
