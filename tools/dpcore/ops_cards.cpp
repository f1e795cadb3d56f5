// Operations over the share cards: their figures, documents, captions, PNGs and fonts.
#include <charconv>
#include <cmath>
#include <fstream>

#include <fmt/format.h>

#include "core/activity/aiweek.h"
#include "core/activity/card.h"
#include "core/activity/card_draw.h"
#include "core/activity/card_render.h"
#include "core/activity/card_svg.h"
#include "core/base/cache.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "core/base/util.h"
#include "tools/dpcore/ops.h"

using dustpail::Result;
using nlohmann::ordered_json;
namespace card = dustpail::card;
namespace aiweek = dustpail::aiweek;
namespace text = dustpail::text;

namespace {

// The options every card operation may take, taken out of the arguments.
struct CardArgs {
  // Stays false for operations that don't accept the option.
  bool hide_names = false;
  // Empty unless "--week" was given; the card functions receive it in that state and settle what
  // to do without a week.
  std::optional<aiweek::AiWeek> week;
  // The remaining arguments in their original order, for the operation to count and index.
  dpcore::Args rest;
};

// Three things can go wrong, and the sentence tells them apart: the file can't be read, its text
// isn't JSON, or the JSON doesn't describe a week. The last two carry the parser's own reason
// after the file name.
Result<aiweek::AiWeek> read_week(const std::string& file) {
  const auto content = dustpail::util::read_regular_file(file);
  if (!content) return dustpail::fail(fmt::format("Couldn't read the week file {}.", file));
  const auto doc = dustpail::json::parse(*content);
  if (!doc) return dustpail::fail(fmt::format("{} isn't an AI week: {}", file, doc.error()));
  auto week = aiweek::week_from_json(*doc);
  if (!week) return dustpail::fail(fmt::format("{} isn't an AI week: {}", file, week.error()));
  return week;
}

// Options may stand before, between or after the other arguments. With names_flag false,
// "--hide-names" is an ordinary argument, so "card-text --hide-names KIND" leaves two and fails
// the count there. If "--week" is repeated, each file must be readable and the last one counts.
Result<CardArgs> card_args(const dpcore::Args& a, bool names_flag) {
  CardArgs out;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (names_flag && a[i] == "--hide-names") {
      out.hide_names = true;
    } else if (a[i] == "--week") {
      if (i + 1 == a.size()) return dustpail::fail("--week needs a file with an AI week.");
      // The increment steps over the file name, so the loop doesn't take it for a positional
      // argument. The test above guarantees that it exists.
      auto week = read_week(a[++i]);
      if (!week) return dustpail::fail(week.error());
      out.week = std::move(*week);
    } else {
      out.rest.push_back(a[i]);
    }
  }
  return out;
}

// Parses without regard to the locale, so the decimal sign is a point everywhere. Zero and
// negative numbers pass this check and go on to the renderer.
Result<double> scale_arg(const std::string& s) {
  double v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // All three tests are needed: "1e999" is out of range, "2x" stops before the x, and "inf" parses
  // completely but isn't finite.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v)) {
    return dustpail::fail(fmt::format("\"{}\" isn't a scale like 1 or 2.", s));
  }
  return v;
}

// The pixel size a PNG's header gives.
std::pair<std::uint32_t, std::uint32_t> png_size(std::string_view png) {
  // A PNG starts with an 8-byte signature, then the first chunk's 4-byte length and 4-byte type,
  // so the width sits at byte 16 and the height at byte 20. Both need 24 bytes; shorter data gives
  // 0 by 0. The signature itself isn't checked.
  if (png.size() < 24) return {0, 0};
  auto be32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    // Most significant byte first: 00 00 04 B0 gives 4 * 256 + 176 = 1200. The cast matters where
    // char is signed, since B0 would otherwise be negative and set all the higher bits.
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(png[at + i]);
    return v;
  };
  return {be32(16), be32(20)};
}

// Replaces a file that is already at this path. The reported width and height come from the bytes
// in memory, so they show the size the renderer really produced, not one worked out from the
// scale.
Result<std::string> write_png(const std::string& out, const std::string& png) {
  std::ofstream f(out, std::ios::binary | std::ios::trunc);
  f.write(png.data(), static_cast<std::streamsize>(png.size()));
  f.close();
  // Tested after close, which flushes, so one check covers a failed open, a failed write and a
  // disk that filled up at the end.
  if (!f) return dustpail::fail(fmt::format("Couldn't write {}.", out));
  const auto [w, h] = png_size(png);
  return dpcore::json_text(ordered_json{{"path", out}, {"width", w}, {"height", h}});
}

// Figures for the gallery: a plausible machine, week and review.
card::CardData sample_data() {
  // Fixed figures, so differences between two galleries come from the drawing and not from the
  // data.
  card::CardData d;
  d.hoarder_label = "Digital packrat";
  d.hoarder_score = 73;
  d.top_cause = "Lost interest after the demo";
  d.projects = 24;
  d.dead = 7;
  d.dead_bytes = 14'600'000'000;
  d.freed = 2'300'000'000;
  d.history_count = 3;
  d.leaks = 2;
  // The entries vary on purpose-relevant points: one name holds &, angle brackets and quotes,
  // which must be escaped in SVG, and that same entry has no value in its third place. There are
  // five stones against seven dead projects, so the list is shorter than the count.
  d.stones = {{"todo-app", "Lost interest after the demo", 2021, 412, 1'900'000'000, 2023},
              {"crypto-bot", "Market went sideways", 2022, 130, 860'000'000, 2022},
              {"portfolio-v3", "Replaced by portfolio-v4", 2020, 700, 420'000'000, 2024},
              {"Tiny & <Odd> \"name\"", "Abandoned", std::nullopt, 45, 60'000'000, 2024},
              {"weekend-hack", "Weekend ended", 2024, 2, 12'000'000, 2024}};
  return d;
}

aiweek::AiWeek sample_week() {
  aiweek::AiWeek w;
  w.active_minutes = 754;
  w.agent_minutes = 2'130;
  // One value for each hour, counted from midnight. The figures below agree with it: the largest
  // value, 110, is at index 15, the peak hour, and the first three, 14 + 22 + 12, make the 48
  // late-night minutes. Keep them in step when changing either.
  w.hours = {14, 22, 12, 4, 0, 0, 0, 0, 5, 30, 64, 80, 40, 62, 90, 110, 96, 60, 30, 20, 34, 44, 28, 19};
  w.prompts = 412;
  w.sessions = 37;
  w.total_tokens = 18'400'000;
  w.files_touched = 160;
  w.busiest_day = aiweek::Tally{"Tue", 212};
  w.peak_hour = 15;
  w.late_night_minutes = 48;
  w.verdict = "Certified night owl";
  w.verdict_line = "three nights past midnight, two projects at once";
  return w;
}

dustpail::review::Week sample_review() {
  dustpail::review::Week w;
  w.week = 24;
  // The total matches the lists: 2 to finish, 4 cleaned and 3 snoozed make 9.
  w.reviewed = 9;
  w.finish = {"landing-page", "cli-notes"};
  w.cleaned = {"old-blog", "react-sandbox", "gpt-wrapper", "fiddle"};
  w.snoozed = 3;
  w.freed = 6'200'000'000;
  w.streak = 4;
  return w;
}

}  // namespace

// Needs no saved scan, unlike card-data, because the history is read through the environment
// alone.
DPCORE_OP("card-history", "", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  if (!a.empty()) return dpcore::usage("card-history");
  return dpcore::json_text(card::to_json(card::history(env)));
});

DPCORE_OP("card-data", "", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  if (!a.empty()) return dpcore::usage("card-data");
  const auto report = dustpail::state::read_cache(env);
  // The figures are built from the saved scan, so without one there is nothing to show, and the
  // shared kScanFirst sentence is returned.
  if (!report) return dustpail::fail(std::string(card::kScanFirst));
  return dpcore::json_text(card::to_json(card::data(*report, card::history(env))));
});

// The week file is a required argument here, not the "--week" option, so the answer depends on
// that file and not on this machine's logs.
DPCORE_OP("card-layouts", "WEEK", [](const dustpail::Env&, const dpcore::Args& a) -> Result<std::string> {
  if (a.size() != 1) return dpcore::usage("card-layouts");
  const auto week = read_week(a[0]);
  if (!week) return dustpail::fail(week.error());
  ordered_json out = ordered_json::array();
  for (const auto l : card::ai_week_layouts(*week)) out.push_back(card::to_json(l));
  return dpcore::json_text(out);
});

// Returns the document inside a JSON object, so its quotes and line breaks are escaped; a caller
// must decode the JSON before using the SVG.
DPCORE_OP("card-svg", "[--hide-names] [--week WEEK] KIND",
          [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  auto args = card_args(a, true);
  if (!args) return dustpail::fail(args.error());
  if (args->rest.size() != 1) return dpcore::usage("card-svg");
  const auto kind = card::layout_from_text(args->rest[0]);
  if (!kind) return dustpail::fail(kind.error());
  const auto doc = card::share_svg(env, *kind, args->hide_names, args->week);
  if (!doc) return dustpail::fail(doc.error());
  return dpcore::json_text(ordered_json{{"svg", *doc}});
});

DPCORE_OP("card-text", "[--week WEEK] KIND", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  // Passes false, so "--hide-names" isn't an option for captions.
  auto args = card_args(a, false);
  if (!args) return dustpail::fail(args.error());
  if (args->rest.size() != 1) return dpcore::usage("card-text");
  const auto kind = card::layout_from_text(args->rest[0]);
  if (!kind) return dustpail::fail(kind.error());
  const auto caption = card::share_text(env, *kind, args->week);
  if (!caption) return dustpail::fail(caption.error());
  return dpcore::json_text(*caption);
});

// Kind and scale are both checked before the card is drawn, and the file is opened only after
// drawing succeeded. A bad argument or a failed render therefore leaves an existing OUT as it was.
DPCORE_OP("card-png", "[--hide-names] [--week WEEK] KIND SCALE OUT",
          [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  auto args = card_args(a, true);
  if (!args) return dustpail::fail(args.error());
  if (args->rest.size() != 3) return dpcore::usage("card-png");
  const auto kind = card::layout_from_text(args->rest[0]);
  if (!kind) return dustpail::fail(kind.error());
  const auto scale = scale_arg(args->rest[1]);
  if (!scale) return dustpail::fail(scale.error());
  const auto shared = card::share(env, *kind, args->hide_names, *scale, args->week);
  if (!shared) return dustpail::fail(shared.error());
  return write_png(args->rest[2], shared->png);
});

// Takes a folder rather than a file: save_png settles the file name from what it is given and
// returns the full path, which is what gets printed. The scale is fixed at 2.0, so there is no
// SCALE argument; use card-png for another size.
DPCORE_OP("card-save", "[--hide-names] [--week WEEK] KIND FOLDER",
          [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  auto args = card_args(a, true);
  if (!args) return dustpail::fail(args.error());
  if (args->rest.size() != 2) return dpcore::usage("card-save");
  const auto kind = card::layout_from_text(args->rest[0]);
  if (!kind) return dustpail::fail(kind.error());
  const auto shared = card::share(env, *kind, args->hide_names, 2.0, args->week);
  if (!shared) return dustpail::fail(shared.error());
  const auto path = card::save_png(env, args->rest[1], *kind, shared->png);
  if (!path) return dustpail::fail(path.error());
  return dpcore::json_text(ordered_json{{"path", text::path_text(*path)}});
});

// Draws an SVG body from a file without the environment, a scan or a week, which allows the
// renderer to be tried alone. finish_svg must come before render, as the file holds only the body.
DPCORE_OP("card-render", "BODY_FILE SCALE OUT", [](const dustpail::Env&, const dpcore::Args& a) -> Result<std::string> {
  if (a.size() != 3) return dpcore::usage("card-render");
  const auto body = dustpail::util::read_regular_file(a[0]);
  if (!body) return dustpail::fail(fmt::format("Couldn't read {}.", a[0]));
  const auto scale = scale_arg(a[1]);
  if (!scale) return dustpail::fail(scale.error());
  const auto png = card::render(card::finish_svg(*body), *scale);
  if (!png) return dustpail::fail(png.error());
  return write_png(a[2], *png);
});

DPCORE_OP("card-fonts", "[FAMILY...]", [](const dustpail::Env&, const dpcore::Args& a) -> Result<std::string> {
  // The cards' own families come first and the requested ones after them. Nothing is merged, so a
  // family named twice gets two rows.
  std::vector<std::string> asked = card::face_families();
  asked.insert(asked.end(), a.begin(), a.end());
  ordered_json out = ordered_json::array();
  for (const auto& family : asked) {
    const auto pick = card::pick_font(family);
    out.push_back(ordered_json{{"asked", pick.asked},
                               {"family", pick.family},
                               {"style", pick.style},
                               {"weight", pick.weight},
                               {"file", pick.file}});
  }
  return dpcore::json_text(out);
});

// Draws each layout in kLayouts from the sample figures, so the result doesn't depend on this
// machine's projects. The folder isn't created here; if it is missing, the first write fails. The
// first failure ends the operation, and files written before it stay.
DPCORE_OP("card-gallery", "FOLDER", [](const dustpail::Env&, const dpcore::Args& a) -> Result<std::string> {
  if (a.size() != 1) return dpcore::usage("card-gallery");
  const std::filesystem::path folder = a[0];
  const auto data = sample_data();
  const auto week = sample_week();
  ordered_json out = ordered_json::array();
  // Takes the render's result unopened, so a failed render and a failed write reach the caller the
  // same way. A path joins the printed list only after its file was written.
  auto save = [&](const std::string& name, const Result<std::string>& png) -> Result<void> {
    if (!png) return dustpail::fail(png.error());
    const auto written = write_png(text::path_text(folder / name), *png);
    if (!written) return dustpail::fail(written.error());
    out.push_back(text::path_text(folder / name));
    return {};
  };
  for (const auto kind : card::kLayouts) {
    const std::string name = std::string(card::file_word(kind)) + ".png";
    Result<void> r;
    // Three sources feed the cards: the review for Week, the AI week for the three Ai layouts, and
    // the general figures for the rest. A layout newly added to kLayouts falls to the default, so
    // it needs its own case if it draws on other data.
    switch (kind) {
      case card::Layout::Week: r = save(name, card::week_png(sample_review(), false, 1.0)); break;
      case card::Layout::AiWeek:
      case card::Layout::AiClock:
      case card::Layout::AiRatio: r = save(name, card::ai_card_png(week, kind, 1.0)); break;
      default: r = save(name, card::png(data, kind, false, 1.0));
    }
    if (!r) return dustpail::fail(r.error());
  }
  // The loop drew every card with names shown. This draws the graveyard once more with them
  // hidden, under its own file name so that both versions can be compared.
  if (auto r = save("graveyard-hidden.png", card::png(data, card::Layout::Graveyard, true, 1.0)); !r) {
    return dustpail::fail(r.error());
  }
  return dpcore::json_text(out);
});
