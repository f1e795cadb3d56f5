/*
 * Keeps the weekly review: what was decided about each project and what was marked done, stored
 * together in one JSON file. A change takes the lock, loads the file strictly, alters the state in
 * memory and saves it whole; plain reads accept an empty state instead of failing. The queue, the
 * list of projects to finish and the week's figures are never stored but worked out from the state
 * and a given time. `view` joins them with the cached scan report and the journal.
 */
#include "core/clean/review.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>

#include <fmt/format.h>

#include "core/base/state.h"
#include "core/base/text.h"
#include "core/base/util.h"
#include "core/clean/journal.h"
#include "core/clean/plan.h"
#include "core/clean/undo.h"

namespace dustpail::review {
namespace {

using std::chrono::seconds;

constexpr seconds kThirtyDays{2'592'000};
constexpr seconds kWeek{604'800};
constexpr seconds kKeep{31'622'400};  // 366 days
// Sizes must be above this, so a project counts as worth cleaning from 1,000,000 bytes up.
constexpr std::uint64_t kWorthCleaning = 999'999;
// Far above any review a year of weekly decisions writes; a larger file is not read at all.
constexpr std::uint64_t kMaxFileBytes = 16u << 20;

// The week is that of the UTC date, whatever the local zone: 23:30 on a Sunday five hours behind
// UTC already belongs to the week that starts on Monday.
time::IsoWeek utc_week(time::Timestamp t) {
  const std::chrono::year_month_day ymd(std::chrono::floor<std::chrono::days>(t));
  return time::iso_week(static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                        static_cast<unsigned>(ymd.day()));
}

bool same_week(time::Timestamp a, time::Timestamp b) {
  const auto wa = utc_week(a);
  const auto wb = utc_week(b);
  // Week numbers come round again each year, so the years must match too. They are the years of
  // the weeks, under which the last days of December can belong to week 1 of the next year.
  return wa.year == wb.year && wa.week == wb.week;
}

// The latest decision other than skip for the path: by time, the later in file order on ties.
const Decision* latest_decision(const ReviewState& s, std::string_view path) {
  const Decision* best = nullptr;
  for (const auto& d : s.decisions) {
    // A skip is passed over, so a finish followed by a skip still reads as a finish.
    if (d.path != path || d.choice == Choice::Skip) continue;
    if (!best || d.at >= best->at) best = &d;
  }
  // Points into `s.decisions`, so it must not be kept across a change to that vector.
  return best;
}

std::optional<time::Timestamp> latest_done(const ReviewState& s, std::string_view path) {
  std::optional<time::Timestamp> best;
  for (const auto& d : s.done) {
    if (d.path == path && (!best || d.at > *best)) best = d.at;
  }
  return best;
}

Result<Decision> decision_from_json(const json::Json& v) {
  json::Fields f(v, "Decision");
  Decision d;
  d.path = f.required("path", json::read_path);
  d.name = f.required("name", json::read_text);
  d.choice = f.required("choice", read_choice);
  d.at = f.required("at", json::read_time);
  d.until = f.optional("until", json::read_time);
  d.bytes = f.or_default("bytes", json::read_integer<std::uint64_t>, std::uint64_t{0});
  if (auto r = f.result(); !r) return fail(r.error());
  return d;
}

// Builds a reader for two shapes of done mark, a bare path or an object with path and time. A bare
// path has no time of its own and takes `read_at`, so each load dates it afresh until a save
// writes it as an object.
auto done_reader(time::Timestamp read_at) {
  return [read_at](const json::Json& v) -> Result<Done> {
    if (v.is_string()) return Done{text::path_from_record(v.get<std::string>()), read_at};
    json::Fields f(v, "Done");
    Done d;
    d.path = f.required("path", json::read_path);
    d.at = f.required("at", json::read_time);
    if (auto r = f.result(); !r) return fail(r.error());
    return d;
  };
}

}  // namespace

Result<Choice> read_choice(const json::Json& v) {
  if (!v.is_string()) return fail("Expected a name.");
  if (auto c = choice_from_text(v.get_ref<const json::Json::string_t&>())) return *c;
  return fail("Unknown choice.");
}

std::string_view to_text(Choice c) {
  switch (c) {
    case Choice::Finish: return "finish";
    case Choice::Snooze: return "snooze";
    case Choice::Clean: return "clean";
    case Choice::Skip: return "skip";
  }
  // Reached only by a value outside the enum, since each choice has returned above.
  return "skip";
}

std::optional<Choice> choice_from_text(std::string_view text) {
  // Searching through `to_text` keeps one set of names for both directions. A new choice must be
  // added to this list as well, or its text won't read back.
  for (const Choice c : {Choice::Finish, Choice::Snooze, Choice::Clean, Choice::Skip}) {
    if (to_text(c) == text) return c;
  }
  return std::nullopt;
}

json::Json to_json(const Decision& d) {
  json::Json j = json::Json::object();
  j["path"] = json::path_value(d.path);
  j["name"] = d.name;
  j["choice"] = std::string(to_text(d.choice));
  j["at"] = json::time_value(d.at);
  if (d.until) j["until"] = json::time_value(*d.until);
  j["bytes"] = d.bytes;
  return j;
}

json::Json to_json(const Done& d) {
  json::Json j = json::Json::object();
  j["path"] = json::path_value(d.path);
  j["at"] = json::time_value(d.at);
  return j;
}

json::Json to_json(const ReviewState& s) {
  json::Json decisions = json::Json::array();
  for (const auto& d : s.decisions) decisions.push_back(to_json(d));
  json::Json done = json::Json::array();
  for (const auto& d : s.done) done.push_back(to_json(d));
  json::Json j = json::Json::object();
  j["decisions"] = std::move(decisions);
  j["done"] = std::move(done);
  return j;
}

json::Json to_json(const Week& w) {
  json::Json j = json::Json::object();
  j["week"] = w.week;
  j["reviewed"] = w.reviewed;
  j["finish"] = w.finish;
  j["cleaned"] = w.cleaned;
  j["snoozed"] = w.snoozed;
  j["bytes"] = w.bytes;
  j["freed"] = w.freed;
  j["streak"] = w.streak;
  return j;
}

std::string state_text(const ReviewState& s) { return json::pretty(to_json(s)); }

Result<ReviewState> state_from_text(std::string_view text, time::Timestamp read_at) {
  auto doc = json::parse(text);
  if (!doc) return fail(doc.error());
  json::Fields f(*doc, "Review");
  ReviewState s;
  // Decisions are required and done marks are not: `{}` fails, while `{"decisions": []}` reads as
  // an empty review.
  s.decisions = f.required("decisions", json::list_of(decision_from_json));
  s.done = f.or_default("done", json::list_of(done_reader(read_at)), std::vector<Done>{});
  if (auto r = f.result(); !r) return fail(r.error());
  return s;
}

// The file's path, or why there is none: "No place to save the review." without any state
// folder, the folder's own sentence when it is refused.
Result<fs::path> where(const Env& env) {
  auto p = state::locate(env, "review.json");
  if (!p && !state::dir(env)) return fail("No place to save the review.");
  return p;
}

std::optional<fs::path> path(const Env& env) {
  auto dir = state::secure_dir(env);
  if (!dir) return std::nullopt;
  return *dir / "review.json";
}

// Each failure, from a missing folder to damaged text, comes back as an empty state with no reason
// given. Saving a change built on that would overwrite the earlier decisions, which is why changes
// start from `load_to_change`.
ReviewState load(const Env& env) {
  const auto p = path(env);
  if (!p) return {};
  const auto text = state::read_private(*p, kMaxFileBytes);
  if (!text) return {};
  auto s = state_from_text(*text, env.now());
  return s ? std::move(*s) : ReviewState{};
}

namespace {

// The file at `p` read whole, or the sentence that says it can't be: `consequence` follows its
// path (what the person sees meanwhile), and a damaged file's bytes, also ones that aren't
// UTF-8, are kept byte for byte in a dated copy first. No file reads as the empty state.
Result<ReviewState> read_review_file(const Env& env, const fs::path& p, std::string_view consequence) {
  const auto file = state::read_state_file(env, p, kMaxFileBytes, state::LinkRule::Refuse);
  if (file.state == state::FileState::Absent) return ReviewState{};
  const std::string shown = text::path_text(p);
  // Serves two cases: the file can't be read at all, or it is damaged and no copy could be kept.
  // In the second the message must not promise a copy.
  const auto unreadable = [&] {
    const std::string why = file.why.empty() ? std::string() : fmt::format(" ({})", file.why);
    return fail(fmt::format("DustPail couldn't read its weekly review, {}{}{}. Fix that file or move it aside, then try again.",
                            shown, why, consequence));
  };
  if (file.state == state::FileState::Unreadable) return unreadable();
  // Bytes that aren't UTF-8 and text that isn't a review both fall through to the copy below.
  if (text::valid_utf8(file.bytes)) {
    if (auto s = state_from_text(file.bytes, env.now())) return std::move(*s);
  }
  const auto kept = state::keep_bad_copy(env, p, file.bytes);
  if (!kept) return unreadable();
  return fail(fmt::format("DustPail couldn't read its weekly review, {}{}. A copy is kept in {}. Fix the file or move "
                          "it aside, then try again.",
                          shown, consequence, text::path_text(kept->filename())));
}

}  // namespace

Loaded load_checked(const Env& env) {
  const auto p = where(env);
  // Having no place for the file is not reported as a problem here; the result is simply empty.
  // `load_to_change` makes an error of the same case.
  if (!p) return {};
  auto read = read_review_file(env, *p, ", so the review shows none of your earlier decisions");
  if (!read) return Loaded{ReviewState{}, std::move(read.error())};
  return Loaded{std::move(*read), std::nullopt};
}

Result<ReviewState> load_to_change(const Env& env) {
  const auto p = where(env);
  if (!p) return fail(p.error());
  return read_review_file(env, *p, "");
}

Result<void> save(const Env& env, const ReviewState& s) {
  const auto p = where(env);
  if (!p) return fail(p.error());
  // Entries exactly 366 days old go as well. They are dropped from the copy only, so the state
  // that `decide` and `mark_done` return can still hold them until the next load.
  const auto cutoff = env.now() - kKeep;
  ReviewState copy = s;
  std::erase_if(copy.decisions, [&](const Decision& d) { return d.at <= cutoff; });
  std::erase_if(copy.done, [&](const Done& d) { return d.at <= cutoff; });
  if (auto w = state::write_private(*p, state_text(copy)); !w) return fail(w.error().text);
  return {};
}

Result<ReviewState> decide(const Env& env, const model::Project& project, Choice choice,
                           std::optional<std::uint64_t> snooze_days, time::Timestamp now) {
  // `held` has to last until after the save. If the lock were let go sooner, another change could
  // come between the load and the save and be overwritten.
  const auto held = state::lock_change(env, "review.json");
  // Without any state folder the load below says there's no place for the review.
  if (!held && state::dir(env)) return fail(held.error());
  if (choice == Choice::Clean) {
    // A clean decision leads to cleaning, which refuses to run without a readable list of
    // protected folders; the decision refuses for the same reason.
    if (auto protected_set = clean::protected_folders(env); !protected_set) return fail(protected_set.error());
  }
  auto loaded = load_to_change(env);
  if (!loaded) return fail(loaded.error());
  ReviewState s = std::move(*loaded);
  std::optional<time::Timestamp> until;
  if (choice == Choice::Snooze) {
    // A snooze lasts 1 to 90 days: 0 becomes 1, 200 becomes 90, and no number at all means 7.
    const std::uint64_t days = snooze_days ? std::clamp<std::uint64_t>(*snooze_days, 1, 90) : 7;
    until = now + seconds(static_cast<std::int64_t>(days) * 86'400);
  }
  // Decisions are added, not replaced. `latest_decision` picks the one in force by its time, and
  // older ones still count towards the streak. The freeable bytes are fixed at this moment, and
  // `week` adds up these figures, not later ones.
  s.decisions.push_back(Decision{project.path, util::printable(project.name), choice, now, until, freeable(project)});
  if (auto r = save(env, s); !r) return fail(r.error());
  return s;
}

Result<ReviewState> mark_done(const Env& env, std::string_view done_path) {
  const auto held = state::lock_change(env, "review.json");
  // Without any state folder the load below says there's no place for the review.
  if (!held && state::dir(env)) return fail(held.error());
  auto loaded = load_to_change(env);
  if (!loaded) return fail(loaded.error());
  ReviewState s = std::move(*loaded);
  // Only a project with an open finish decision can be marked, so a second call for the same path
  // fails unless it was chosen for finishing again in between.
  const auto list = on_list(s, env.now());
  if (std::none_of(list.begin(), list.end(), [&](const Decision& d) { return d.path == done_path; })) {
    return fail("That project isn't on your list.");
  }
  // Removing older marks leaves one per path. The new mark hides the finish decision because it
  // isn't earlier than it; a finish decision made later puts the project back on the list.
  std::erase_if(s.done, [&](const Done& d) { return d.path == done_path; });
  s.done.push_back(Done{std::string(done_path), env.now()});
  if (auto r = save(env, s); !r) return fail(r.error());
  return s;
}

// Adds up the sizes recorded by the scan without looking at the disk, using the same detector and
// tier that `plan_with` looks for.
std::uint64_t freeable(const model::Project& project) {
  std::uint64_t sum = 0;
  for (const auto& f : project.findings) {
    if (f.detector == "regenerable_dir" && f.tier == model::Tier::Regenerable) sum += f.bytes;
  }
  return sum;
}

std::vector<model::Project> queue(const model::ScanReport& report, const ReviewState& s,
                                  const state::ProtectedSet& protected_set, time::Timestamp now) {
  std::set<std::string> decided;
  for (const auto& d : s.decisions) {
    // A decision of any kind counts here, a skip too. That hides a skipped project for the rest of
    // this week only, since `latest_decision` ignores skips afterwards.
    if (same_week(d.at, now)) decided.insert(d.path);
  }
  const auto eligible = [&](const model::Project& p) {
    // A project git couldn't read may hold recent or unpushed work.
    if (p.state == model::State::Alive || p.flags.git_unknown) return false;
    for (const auto& f : protected_set) {
      // Projects below a protected folder are refused too. The slash test keeps names that merely
      // begin alike apart: with "/a/b" protected, "/a/b/c" is refused and "/a/bc" is not.
      if (p.path == f || (p.path.size() > f.size() && p.path.starts_with(f) && p.path[f.size()] == '/')) return false;
    }
    if (decided.contains(p.path)) return false;
    // A done mark keeps the project away for 30 days whatever its latest decision says, even if
    // that is a snooze that has already run out.
    if (const auto done = latest_done(s, p.path); done && now - *done <= kThirtyDays) return false;
    if (const Decision* d = latest_decision(s, p.path)) {
      switch (d->choice) {
        case Choice::Finish:
          if (now - d->at <= kThirtyDays) return false;
          break;
        case Choice::Snooze:
          // A snooze with no end recorded hides nothing beyond the week it was made in.
          if (d->until && now < *d->until) return false;
          break;
        case Choice::Clean:
          // The project is offered again as long as the report shows enough to free, whether the
          // folders grew back or were never cleaned.
          if (freeable(p) <= kWorthCleaning) return false;
          break;
        case Choice::Skip:
          break;
      }
    }
    return true;
  };

  std::vector<const model::Project*> dormant;
  std::vector<const model::Project*> dead;
  for (const auto& p : report.projects) {
    if (!eligible(p)) continue;
    // Active projects were refused above, so whatever isn't dormant is handled as dead. A dead one
    // needs enough to free, or commits without a remote, which may exist nowhere else.
    if (p.state == model::State::Dormant) {
      dormant.push_back(&p);
    } else if (freeable(p) > kWorthCleaning || (!p.flags.has_remote && p.commit_count > 0)) {
      dead.push_back(&p);
    }
  }
  std::stable_sort(dormant.begin(), dormant.end(),
                   [](const auto* a, const auto* b) { return a->last_activity_at > b->last_activity_at; });
  std::stable_sort(dead.begin(), dead.end(), [](const auto* a, const auto* b) {
    const auto fa = freeable(*a);
    const auto fb = freeable(*b);
    if (fa != fb) return fa > fb;
    return a->last_activity_at > b->last_activity_at;
  });
  std::vector<model::Project> out;
  // Dormant projects take the seven places first. With five dormant and four dead, the two dead
  // ones with the most to free get in.
  for (const auto* list : {&dormant, &dead}) {
    for (const auto* p : *list) {
      if (out.size() == 7) return out;
      out.push_back(*p);
    }
  }
  return out;
}

std::vector<Decision> on_list(const ReviewState& s, time::Timestamp now) {
  std::vector<Decision> out;
  for (const auto& d : s.decisions) {
    if (d.choice != Choice::Finish || now - d.at > kThirtyDays) continue;
    // A mark made at or after the decision settles it, while a finish decided after the mark stays
    // open.
    if (const auto done = latest_done(s, d.path); done && *done >= d.at) continue;
    // A later snooze or clean takes the project off the list; a later skip doesn't.
    if (const Decision* latest = latest_decision(s, d.path); !latest || latest->choice != Choice::Finish) continue;
    // Several open finish decisions for one path give a single entry, the first in file order.
    if (std::any_of(out.begin(), out.end(), [&](const Decision& o) { return o.path == d.path; })) continue;
    out.push_back(d);
  }
  std::stable_sort(out.begin(), out.end(), [](const Decision& a, const Decision& b) { return a.at > b.at; });
  return out;
}

Week week(const ReviewState& s, time::Timestamp now) {
  // One entry per path: the place of its first decision this week, the content of its latest.
  std::vector<Decision> kept;
  std::map<std::string, std::size_t> index;
  for (const auto& d : s.decisions) {
    if (d.choice == Choice::Skip || !same_week(d.at, now)) continue;
    // The size before the push is the index the new entry will have. A project snoozed on Monday
    // and cleaned on Wednesday keeps its one entry, which then counts as a clean.
    const auto [it, fresh] = index.try_emplace(d.path, kept.size());
    if (fresh) kept.push_back(d);
    else if (d.at >= kept[it->second].at) kept[it->second] = d;
  }
  Week w;
  w.week = utc_week(now).week;
  w.reviewed = kept.size();
  for (const auto& d : kept) {
    if (d.choice == Choice::Finish) w.finish.push_back(d.name);
    if (d.choice == Choice::Clean) {
      w.cleaned.push_back(d.name);
      w.bytes += d.bytes;
    }
    if (d.choice == Choice::Snooze) ++w.snoozed;
  }
  auto cursor = now;
  const auto reviewed_in = [&](time::Timestamp t) {
    return std::any_of(s.decisions.begin(), s.decisions.end(),
                       [&](const Decision& d) { return d.choice != Choice::Skip && same_week(d.at, t); });
  };
  // Counts back from the current week and stops at the first one without a decision other than
  // skip, so the streak is 0 until something is decided this week. Steps of seven days land in
  // each earlier week once. Saving drops old decisions, so the streak levels off at about a year.
  while (reviewed_in(cursor)) {
    ++w.streak;
    cursor -= kWeek;
  }
  return w;
}

Week week_with_freed(const Env& env, const ReviewState& s, time::Timestamp now) {
  Week w = week(s, now);
  const auto journal = state::journal_path(env);
  if (!journal) return w;
  for (const auto& r : clean::runs(clean::read_journal(*journal))) {
    // Runs that were undone don't count as freed. This figure comes from the journal and `bytes`
    // from the decisions, so the two can differ when a clean was decided but not run, or run
    // without a decision.
    if (!r.undone && same_week(r.when, now)) w.freed += r.bytes;
  }
  return w;
}

View view(const Env& env, const ReviewState& s, time::Timestamp now) {
  View out;
  // Without a cached report the queue stays empty, but the week and the list are still filled, as
  // they don't need one.
  if (const auto report = state::read_cache(env)) {
    const auto protected_set = clean::protected_folders(env).value_or(state::ProtectedSet{});
    out.queue = queue(*report, s, protected_set, now);
  }
  out.week = week_with_freed(env, s, now);
  out.on_list = on_list(s, now);
  return out;
}

json::Json to_json(const View& v) {
  json::Json queue = json::Json::array();
  for (const auto& p : v.queue) queue.push_back(model::to_json(p));
  json::Json list = json::Json::array();
  for (const auto& d : v.on_list) list.push_back(to_json(d));
  json::Json out = json::Json::object();
  out["queue"] = std::move(queue);
  out["week"] = to_json(v.week);
  out["on_list"] = std::move(list);
  return out;
}

}  // namespace dustpail::review
