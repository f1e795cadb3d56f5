// Operations over the week of AI activity: the week, one session log, and the two name helpers.
#include <chrono>

#include <fmt/format.h>

#include "core/activity/aiweek.h"
#include "core/activity/names.h"
#include "core/base/cache.h"
#include "core/base/json.h"
#include "core/base/time.h"
#include "tools/dpcore/ops.h"

using dustpail::Result;
using nlohmann::ordered_json;
namespace aiweek = dustpail::aiweek;
namespace time_ = dustpail::time;

namespace {

// Takes "--now TIME" out of the arguments; the current time when it isn't there.
Result<time_::Timestamp> take_now(dpcore::Args& args, const dustpail::Env& env) {
  // The option may stand anywhere among the arguments. Only the first "--now" is taken; a second
  // one stays in the list for the caller's own argument check to meet.
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--now") continue;
    if (i + 1 == args.size()) return dustpail::fail("--now needs a date and time like 2026-06-14T08:00:00Z.");
    const auto t = time_::parse_rfc3339(args[i + 1]);
    if (!t) return dustpail::fail(fmt::format("\"{}\" isn't a date and time like 2026-06-14T08:00:00Z.", args[i + 1]));
    // Removes the option and its value together, so the caller can count and index what remains:
    // {"codex", "--now", TIME, "log"} becomes {"codex", "log"}. Returning straight after means the
    // shortened list is never walked on with the old index.
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
    return *t;
  }
  return env.now();
}

// Writes each moment as a two-element list, [at, folder]. The kNoFolder marker becomes null, so a
// reader of the JSON can't take it for a real folder.
ordered_json moments(const std::vector<aiweek::Moment>& list) {
  ordered_json out = ordered_json::array();
  for (const auto& m : list) {
    out.push_back(ordered_json::array({m.at, m.folder == aiweek::kNoFolder ? ordered_json(nullptr) : ordered_json(m.folder)}));
  }
  return out;
}

// The keys come out in the order written here, because ordered_json keeps insertion order.
ordered_json usage_json(const aiweek::CcUsage& u) {
  using dustpail::json::nullable;
  return ordered_json{{"input_tokens", nullable(u.input_tokens)},
                      {"output_tokens", nullable(u.output_tokens)},
                      {"cache_creation_input_tokens", nullable(u.cache_creation_input_tokens)},
                      {"cache_read_input_tokens", nullable(u.cache_read_input_tokens)}};
}

ordered_json file_json(const aiweek::FileOut& f) {
  ordered_json replies = ordered_json::object();
  // Sorting by reply id makes the output independent of the order in which f.replies is walked, so
  // two runs over the same log can be compared as text. The map holds pointers into f rather than
  // copies; f outlives it, as it belongs to the caller.
  std::map<std::string, const aiweek::Reply*> sorted;
  for (const auto& [id, reply] : f.replies) sorted.emplace(id, &reply);
  for (const auto& [id, reply] : sorted) replies[id] = ordered_json{{"model", reply->model}, {"usage", usage_json(reply->usage)}};
  ordered_json models = ordered_json::object();
  for (const auto& [model, count] : f.models) models[model] = count;
  return ordered_json{{"session", f.session},
                      {"cwds", f.cwds},
                      {"events", moments(f.events)},
                      {"prompts", moments(f.prompts)},
                      {"prev", f.prev},
                      {"replies", std::move(replies)},
                      {"models", std::move(models)},
                      {"edited", f.edited},
                      {"days", f.days},
                      {"output_tokens", f.output_tokens},
                      {"total_tokens", f.total_tokens},
                      {"app", aiweek::display_name(f.app)}};
}

}  // namespace

// The projects of the last scan name the working folders; without a saved scan there are none.
DPCORE_OP("ai-week", "[--now TIME]", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  // Operations receive their arguments as const, and take_now erases from the list, so it works on
  // a copy.
  dpcore::Args args = a;
  const auto now = take_now(args, env);
  if (!now) return dustpail::fail(now.error());
  // Once the time is taken out nothing may remain, so a stray word gives the usage sentence rather
  // than being ignored.
  if (!args.empty()) return dpcore::usage("ai-week");
  std::vector<aiweek::ProjectPath> projects;
  if (const auto report = dustpail::state::read_cache(env)) {
    for (const auto& p : report->projects) projects.push_back({p.name, p.path});
  }
  const auto roots = aiweek::log_roots(env);
  return dpcore::json_text(aiweek::to_json(aiweek::week_within(roots.claude, roots.codex, projects, *now)));
});

// Reads a single log with the parser its first argument names and prints all that the parser
// gathered, without merging it into a week. "--now" moves the day bounds, so an old log can be
// read as if it were current.
DPCORE_OP("ai-file", "claude|codex FILE [--now TIME]",
          [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  dpcore::Args args = a;
  const auto now = take_now(args, env);
  if (!now) return dustpail::fail(now.error());
  if (args.size() != 2 || (args[0] != "claude" && args[0] != "codex")) return dpcore::usage("ai-file");
  aiweek::Context ctx;
  ctx.bounds = aiweek::day_bounds(aiweek::local_date(*now));
  // The deadline runs on the steady clock from the real present, not from "--now". A pretended
  // date therefore changes which days count but not how long the reading may take.
  ctx.deadline = std::chrono::steady_clock::now() + aiweek::kBudget;
  // The check above let only "claude" and "codex" through, so the second branch can only mean
  // codex.
  const auto out = args[0] == "claude" ? aiweek::claude_file(args[1], ctx) : aiweek::codex_file(args[1], ctx);
  return dpcore::json_text(file_json(out));
});

// Answers in the order of the ids given, duplicates included; with no ids the result is an empty
// list.
DPCORE_OP("ai-model", "ID...", [](const dustpail::Env&, const dpcore::Args& a) -> Result<std::string> {
  ordered_json out = ordered_json::array();
  for (const auto& id : a) out.push_back(aiweek::friendly_model(id));
  return dpcore::json_text(out);
});

DPCORE_OP("ai-duration", "MINUTES...", [](const dustpail::Env&, const dpcore::Args& a) -> Result<std::string> {
  ordered_json out = ordered_json::array();
  for (const auto& text : a) {
    const auto m = dpcore::number_arg(text);
    if (!m) return dustpail::fail(m.error());
    // number_arg accepts up to 19 digits, but duration_label takes 32 bits. 4294967295 is the
    // largest value let through; without this check 4294967296 would turn into 0 in the cast
    // below. One refused value ends the operation, and no labels are printed for the values before
    // it.
    if (*m > UINT32_MAX) return dustpail::fail(fmt::format("{} minutes is more than DustPail counts.", text));
    out.push_back(aiweek::duration_label(static_cast<std::uint32_t>(*m)));
  }
  return dpcore::json_text(out);
});
