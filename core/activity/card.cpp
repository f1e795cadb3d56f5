/*
 * Turns saved state and a week of AI activity into share cards: a PNG, its SVG source or its
 * caption. The three share calls go through `prepare`, which picks the data for the kind, applies
 * the refusals and returns drawing, caption and count together; only `share` goes on to render.
 * For the cleaning kinds `history` runs first and its result feeds `data`, which falls back to
 * cleaned projects when the scan holds no dead ones. The names of the kinds, in both directions,
 * come from one table whose row order must match the enum. Nothing is kept here between calls.
 */
#include "core/activity/card.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>

#include <fmt/format.h>

#include "core/activity/card_draw.h"
#include "core/activity/card_render.h"
#include "core/activity/card_svg.h"
#include "core/activity/card_text.h"
#include "core/base/cache.h"
#include "core/base/state.h"
#include "core/base/util.h"
#include "core/clean/cache_run.h"
#include "core/clean/journal.h"
#include "core/clean/review.h"
#include "core/clean/undo.h"
#include "core/safety/leaks.h"

namespace dustpail::card {

namespace {

// One kind in three spellings, such as `ai_week` for JSON, `ai-week` for file names and "The
// verdict" for people. The views point at string literals, so they can be returned without any
// lifetime concern.
struct Names {
  Layout layout;
  std::string_view json;
  std::string_view file;
  std::string_view label;
};

// Rows must follow the declaration order of `Layout`, because `names_of` uses the enum value as
// the index: `Cooked` is 4 and must sit in row 4. A swapped pair would still compile and give both
// kinds the wrong names.
constexpr Names kNames[] = {
    {Layout::Graveyard, "graveyard", "graveyard", "Graveyard"},
    {Layout::Certificate, "certificate", "certificate", "Death certificate"},
    {Layout::Week, "week", "week", "This week"},
    {Layout::AiWeek, "ai_week", "ai-week", "The verdict"},
    {Layout::Cooked, "cooked", "cooked", "How cooked"},
    {Layout::AiClock, "ai_clock", "ai-clock", "The clock"},
    {Layout::AiRatio, "ai_ratio", "ai-ratio", "The ratio"},
};

const Names& names_of(Layout l) { return kNames[static_cast<std::size_t>(l)]; }

std::string expected_names() {
  std::string out;
  for (const auto& n : kNames) {
    if (!out.empty()) out += ", ";
    out += fmt::format("`{}`", n.json);
  }
  return out;
}

// `floor` rounds towards the past, so a moment before 1970 stays on its own day. The year is that
// of UTC: 23:00 on 31 December 2025 at UTC−5 counts as 2026.
std::int32_t utc_year(time::Timestamp t) {
  const std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(t)};
  return static_cast<std::int32_t>(static_cast<int>(ymd.year()));
}

}  // namespace

std::string_view json_name(Layout l) { return names_of(l).json; }
std::string_view file_word(Layout l) { return names_of(l).file; }
std::string_view label(Layout l) { return names_of(l).label; }

json::Json to_json(Layout l) { return json::Json(std::string(json_name(l))); }

// The match is exact and uses the JSON spelling only: "ai_week" is found, while the file word
// "ai-week" is refused.
Result<Layout> layout_from_text(std::string_view name) {
  for (const auto& n : kNames) {
    if (n.json == name) return n.layout;
  }
  return fail(fmt::format("unknown variant `{}` of Layout, expected one of {}", valid_text(name), expected_names()));
}

Result<Layout> layout_from_json(const json::Json& v) {
  // The type is tested first because `get_ref` throws when the value is not a string.
  if (!v.is_string()) return fail(fmt::format("Layout must be text, one of {}", expected_names()));
  return layout_from_text(v.get_ref<const std::string&>());
}

json::Json to_json(const Stone& s) {
  json::Json out = json::Json::object();
  out["name"] = s.name;
  out["cause"] = s.cause;
  out["born"] = json::nullable(s.born);
  out["lifespan_days"] = s.lifespan_days;
  out["bytes"] = s.bytes;
  out["died"] = s.died;
  return out;
}

json::Json to_json(const History& h) {
  json::Json stones = json::Json::array();
  for (const auto& s : h.stones) stones.push_back(to_json(s));
  return json::Json{{"stones", std::move(stones)}, {"freed", h.freed}};
}

json::Json to_json(const CardData& d) {
  json::Json stones = json::Json::array();
  for (const auto& s : d.stones) stones.push_back(to_json(s));
  json::Json out = json::Json::object();
  out["leaks"] = json::nullable(d.leaks);
  out["hoarder_label"] = d.hoarder_label;
  out["hoarder_score"] = d.hoarder_score;
  out["stones"] = std::move(stones);
  out["top_cause"] = json::nullable(d.top_cause);
  out["projects"] = d.projects;
  out["dead"] = d.dead;
  out["dead_bytes"] = d.dead_bytes;
  out["freed"] = d.freed;
  out["history_count"] = d.history_count;
  out["was_graveyard"] = d.was_graveyard;
  return out;
}

// Goes over the journal twice. The runs come first, to total the freed bytes and collect the
// undone runs; the entries follow, to build the stones. The set of undone runs must be complete
// before the second pass, or folders that were restored would still get a stone.
History history(const Env& env) {
  History h;
  std::vector<clean::JournalEntry> entries;
  if (const auto path = state::file(env, "journal.jsonl")) entries = clean::read_journal(*path);

  std::set<std::string> undone;
  for (const auto& r : clean::runs(entries)) {
    if (r.undone) {
      undone.insert(r.run);
    } else {
      h.freed = util::add_capped(h.freed, r.bytes);
    }
  }
  h.freed = util::add_capped(h.freed, caches::freed_total(env));

  // Maps a project path to its index in `h.stones`. An index survives the reallocation a
  // `push_back` may cause, where a pointer would not, and keying by path keeps two projects of the
  // same name apart.
  std::map<std::string, std::size_t> by_path;
  for (const auto& e : entries) {
    if (e.status != clean::kDone || undone.contains(e.run)) continue;
    // The current size is the index a new stone is about to get. The first path gets 0, the second
    // 1, and a later entry for the first finds 0 again and adds to that stone.
    auto [it, fresh] = by_path.try_emplace(e.item.project_path, h.stones.size());
    // Bytes start at 0 because the lines below add this first entry like any later one.
    if (fresh) h.stones.push_back(Stone{stone_name(e.item.project_name), "", std::nullopt, 0, 0, utc_year(e.ts)});
    Stone& s = h.stones[it->second];
    s.bytes = util::add_capped(s.bytes, e.item.bytes);
    s.died = std::max(s.died, utc_year(e.ts));
  }
  // Sorting has to wait until the loop is done, since `by_path` refers to the unsorted positions.
  // Equal sizes fall back to the name.
  std::stable_sort(h.stones.begin(), h.stones.end(), [](const Stone& a, const Stone& b) {
    if (a.bytes != b.bytes) return a.bytes > b.bytes;
    return a.name < b.name;
  });
  return h;
}

CardData data(const model::ScanReport& report, const History& history) {
  std::vector<const model::Project*> dead;
  for (const auto& p : report.projects) {
    if (p.state == model::State::Dead) dead.push_back(&p);
  }
  std::stable_sort(dead.begin(), dead.end(), [](const model::Project* a, const model::Project* b) {
    if (a->total_bytes != b->total_bytes) return a->total_bytes > b->total_bytes;
    return a->name < b->name;
  });

  CardData d;
  std::map<std::string, std::uint64_t> causes;
  for (const auto* p : dead) {
    if (p->tombstone) ++causes[p->tombstone->cause];
    d.dead_bytes = util::add_capped(d.dead_bytes, p->reclaimable_bytes);
  }
  std::uint64_t best = 0;
  for (const auto& [cause, count] : causes) {
    // The map runs in alphabetical order and only a strictly higher count replaces the leader, so
    // two causes with 3 projects each give the alphabetically first. Without tombstones
    // `top_cause` stays absent.
    if (count > best) {
      best = count;
      d.top_cause = cause;
    }
  }
  // Cleaned projects stand in only when the scan has no dead ones; the two sorts of stone are
  // never mixed on a card. With neither, the other branch runs and leaves `stones` empty.
  d.was_graveyard = dead.empty() && !history.stones.empty();
  if (d.was_graveyard) {
    const auto n = std::min<std::size_t>(history.stones.size(), 5);
    d.stones.assign(history.stones.begin(), history.stones.begin() + static_cast<std::ptrdiff_t>(n));
  } else {
    for (std::size_t i = 0; i < dead.size() && i < 5; ++i) {
      const auto& p = *dead[i];
      Stone s;
      s.name = stone_name(p.name);
      s.cause = p.tombstone ? p.tombstone->cause : "";
      if (p.born_at) s.born = utc_year(*p.born_at);
      s.lifespan_days = p.tombstone ? p.tombstone->lifespan_days : 0;
      s.bytes = p.reclaimable_bytes;
      s.died = utc_year(p.last_activity_at);
      d.stones.push_back(std::move(s));
    }
  }
  // Totals come from the report's summary, not from the stones, so a card can state 40 dead
  // projects while showing five.
  d.projects = report.summary.projects;
  d.dead = report.summary.dead;
  d.hoarder_score = report.summary.hoarder.score;
  d.hoarder_label = report.summary.hoarder.label;
  d.freed = history.freed;
  d.history_count = history.stones.size();
  return d;
}

std::vector<Layout> ai_week_layouts(const aiweek::AiWeek& week) {
  const auto a = static_cast<float>(week.active_minutes);
  const auto g = static_cast<float>(week.agent_minutes);
  bool ratio_fits = false;
  // The 60-minute floor also keeps `g / a` from dividing by zero. With 120 active minutes, 180
  // agent minutes are just enough for the ratio card, placed last; from 240 on it leads.
  if (week.active_minutes >= 60 && a * 1.5f <= g) {
    if (g / a >= 2.0f) return {Layout::AiRatio, Layout::AiWeek, Layout::AiClock};
    ratio_fits = true;
  }
  // An hour or more of late-night work moves the clock to the front. The verdict and the clock are
  // in every result, so only the ratio can be missing.
  std::vector<Layout> out = week.late_night_minutes < 60 ? std::vector{Layout::AiWeek, Layout::AiClock}
                                                         : std::vector{Layout::AiClock, Layout::AiWeek};
  if (ratio_fits) out.push_back(Layout::AiRatio);
  return out;
}

namespace {

struct Prepared {
  std::string svg;
  std::string caption;
  std::uint64_t count = 0;
};

// The card's document and caption under the share step's rules; `draw` false skips the
// drawing when only the caption is wanted.
Result<Prepared> prepare(const Env& env, Layout layout, bool hide_names, const std::optional<aiweek::AiWeek>& week,
                         bool draw) {
  switch (layout) {
    case Layout::Week: {
      const auto w = review::week_with_freed(env, review::load(env), env.now());
      return Prepared{draw ? week_svg(w, hide_names) : "", week_text(w), w.reviewed};
    }
    case Layout::Graveyard:
    case Layout::Certificate:
    case Layout::Cooked: {
      const auto report = state::read_cache(env);
      if (!report) return fail(std::string(kScanFirst));
      CardData d = data(*report, history(env));
      if (layout == Layout::Cooked) {
        // Without a leak report `d.leaks` stays absent, which differs from a count of 0. The
        // variable may share the namespace's name because lookup before `::` ignores variables.
        if (const auto leaks = leaks::load(env)) {
          // Counts projects, not findings: one with three high findings adds 1.
          d.leaks = static_cast<std::uint64_t>(std::ranges::count_if(
              leaks->projects, [](const leaks::ProjectLeaks& p) { return p.high() > 0; }));
        }
      }
      return Prepared{draw ? svg(d, layout, hide_names) : "", layout == Layout::Cooked ? cooked_text(d) : post_text(d),
                      report->summary.dead};
    }
    case Layout::AiWeek:
    case Layout::AiClock:
    case Layout::AiRatio: {
      // This test must come first: `ai_week_layouts` offers the verdict and the clock even for a
      // week of zero minutes, and `*week` needs a value.
      if (!week || week->active_minutes == 0) return fail(std::string(kNoAiTime));
      if (const auto fits = ai_week_layouts(*week); std::ranges::find(fits, layout) == fits.end()) return fail(std::string(kDoesNotFit));
      return Prepared{draw ? ai_card_svg(*week, layout) : "", ai_card_text(*week, layout), week->prompts};
    }
  }
  return fail(std::string(kScanFirst));
}

}  // namespace

Result<Shared> share(const Env& env, Layout layout, bool hide_names, double scale,
                     const std::optional<aiweek::AiWeek>& week) {
  auto p = prepare(env, layout, hide_names, week, true);
  if (!p) return fail(p.error());
  auto png_bytes = render(p->svg, scale);
  if (!png_bytes) return fail(png_bytes.error());
  return Shared{std::move(*png_bytes), std::move(p->caption), p->count};
}

Result<std::string> share_svg(const Env& env, Layout layout, bool hide_names,
                              const std::optional<aiweek::AiWeek>& week) {
  auto p = prepare(env, layout, hide_names, week, true);
  if (!p) return fail(p.error());
  // A member of a local is not moved implicitly on return; without `std::move` the whole document
  // would be copied.
  return std::move(p->svg);
}

Result<std::string> share_text(const Env& env, Layout layout, const std::optional<aiweek::AiWeek>& week) {
  // `hide_names` reaches only the drawing functions, so with `draw` false the value passed here
  // changes nothing.
  auto p = prepare(env, layout, false, week, false);
  if (!p) return fail(p.error());
  return std::move(p->caption);
}

}  // namespace dustpail::card
