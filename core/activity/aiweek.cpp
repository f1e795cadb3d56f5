/*
 * Turns the session logs of Claude Code and Codex into a summary of the last seven local days.
 * week() finds the log folders and hands them to week_within(), which lists recent .jsonl files,
 * reads them in parallel and joins the results in one Pool on the calling thread. Each session's
 * instants are sorted and given time credit, and the resulting intervals are clipped to the week
 * and merged into minutes per day, hour, app and project. Day limits come from one table of local
 * midnights that must be set before any file is read. The finished figures choose a verdict, and
 * to_json() writes the whole result out.
 */
#include "core/activity/aiweek.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>
#include <map>
#include <unordered_map>

#include <fmt/format.h>

#include "core/activity/names.h"
#include "core/base/pool.h"
#include "core/base/text.h"
#include "core/base/util.h"
#include "core/scan/bulk.h"

namespace dustpail::aiweek {

using namespace std::chrono;

namespace {

constexpr Millis kHour = 3'600'000;
constexpr Millis kGapCap = 300'000;
constexpr Millis kLoneCredit = 60'000;
constexpr int kMaxDepth = 6;
constexpr std::size_t kMaxProjects = 8;

// Rounds to the nearest minute: 29,999 ms gives 0 and 30,000 ms gives 1. Activity shorter than
// half a minute therefore disappears from the figures built on this.
std::uint32_t minutes(Millis ms) { return static_cast<std::uint32_t>(std::round(static_cast<double>(ms) / 60'000.0)); }

std::string iso_date(year_month_day d) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                     static_cast<unsigned>(d.day()));
}

std::string_view weekday_label(year_month_day d) {
  static constexpr std::string_view labels[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  return labels[weekday{sys_days{d}}.c_encoding()];
}

// The local offset at a Unix second, or nothing when the time zone can't say.
std::optional<long> offset_at(std::time_t t) {
  std::tm tm{};
  if (!::localtime_r(&t, &tm)) return std::nullopt;
  return tm.tm_gmtoff;
}

// The earliest instant (Unix seconds) whose local wall time is the date at `hour`:00:00, found
// by probing the offsets in force within a day either side.
std::optional<std::int64_t> wall_instant(year_month_day date, int hour) {
  // The wall time is first counted as if it were UTC; taking away an offset then gives a candidate
  // for the real instant.
  const std::int64_t wall = sys_days{date}.time_since_epoch().count() * 86'400 + hour * 3'600;
  std::optional<std::int64_t> best;
  std::vector<long> tried;
  // Probes every three hours, 27 hours each way, so that the offsets on both sides of a clock
  // change are met. Each distinct offset is tried once.
  for (std::int64_t probe = wall - 27 * 3'600; probe <= wall + 27 * 3'600; probe += 3 * 3'600) {
    const auto offset = offset_at(static_cast<std::time_t>(probe));
    if (!offset || std::find(tried.begin(), tried.end(), *offset) != tried.end()) continue;
    tried.push_back(*offset);
    const std::int64_t candidate = wall - *offset;
    // A candidate counts only if its own offset is the one used to compute it. A wall time skipped
    // by a clock change has no such candidate and yields nothing; one that occurs twice has two,
    // and the earlier wins.
    if (offset_at(static_cast<std::time_t>(candidate)) == offset && (!best || candidate < *best)) best = candidate;
  }
  return best;
}

int local_hour(Millis at) {
  return static_cast<int>(time::local(time::Timestamp{milliseconds{at}}).hour);
}

// Expects intervals that don't overlap, as merge() returns them; otherwise shared time would be
// counted twice.
Millis total(const std::vector<Interval>& merged) {
  Millis sum = 0;
  for (const auto& i : merged) sum += i.end - i.start;
  return sum;
}

// The path's components as Rust-like parts: no empty parts from doubled or trailing slashes
// and no "." parts after the first.
std::vector<std::string> components(const fs::path& p) {
  std::vector<std::string> out;
  for (const auto& part : p) {
    const std::string& s = part.native();
    // "/home//a/" gives "/", "home" and "a". A ".." is kept as a part and isn't resolved.
    if (s.empty() || (s == "." && !out.empty())) continue;
    out.push_back(s);
  }
  return out;
}

// One folder, however it is named: the same file system object when both are there (a link
// to the other, a bind mount), else the same components.
bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (const bool same = fs::equivalent(a, b, ec); !ec) return same;
  return components(a) == components(b);
}

// Compares whole parts, so /w/app doesn't lead /w/apple as a plain string prefix would. An empty
// prefix leads everything.
bool leads(const std::vector<std::string>& prefix, const std::vector<std::string>& whole) {
  return prefix.size() <= whole.size() && std::equal(prefix.begin(), prefix.end(), whole.begin());
}

FileOut read_file(const LogFile& file, App app, const Context& ctx) {
  return app == App::ClaudeCode ? claude_file(file.path, ctx) : codex_file(file.path, ctx);
}

// Everything the files gave, pooled.
struct Pool {
  // Folder paths in order of first appearance. folder_index maps a path to its position here, and
  // pooled Moments store that position.
  std::vector<std::string> folders;
  std::unordered_map<std::string, std::uint32_t> folder_index;
  // Keyed by app and session, so several log files of one session join into one list. The lists
  // are unsorted until week_within() sorts them.
  std::map<std::pair<App, std::string>, std::vector<Moment>> sessions;
  std::map<std::pair<App, std::string>, std::vector<Millis>> prev_sessions;
  std::vector<Moment> prompts;
  // Keyed by reply id so that a reply found in several files counts once. The copy added last is
  // kept.
  std::unordered_map<std::string, Reply> replies;
  std::map<std::string, std::uint32_t> model_tally;
  std::set<std::string> edited;
  // One bit per day, with bit 59 for today and bit 58 for yesterday; streak() reads it.
  std::uint64_t days = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t total_tokens = 0;

  void add(FileOut&& f) {
    // Each file numbers its folders on its own, so this table maps the file's numbers to the
    // pooled ones before any Moment is stored.
    std::vector<std::uint32_t> to_table(f.cwds.size());
    for (std::size_t i = 0; i < f.cwds.size(); ++i) {
      auto [it, fresh] = folder_index.try_emplace(f.cwds[i], static_cast<std::uint32_t>(folders.size()));
      if (fresh) folders.push_back(f.cwds[i]);
      to_table[i] = it->second;
    }
    auto translate = [&](Moment m) {
      // kNoFolder marks a missing folder and isn't an index, so it must not be looked up.
      if (m.folder != kNoFolder) m.folder = to_table[m.folder];
      return m;
    };
    const auto key = std::make_pair(f.app, f.session);
    if (!f.events.empty()) {
      auto& list = sessions[key];
      for (const auto& m : f.events) list.push_back(translate(m));
    }
    if (!f.prev.empty()) {
      auto& list = prev_sessions[key];
      list.insert(list.end(), f.prev.begin(), f.prev.end());
    }
    for (const auto& m : f.prompts) prompts.push_back(translate(m));
    for (auto& [id, reply] : f.replies) replies.insert_or_assign(id, std::move(reply));
    for (const auto& [model, count] : f.models) model_tally[friendly_model(model)] += count;
    edited.merge(f.edited);
    days |= f.days;
    output_tokens += f.output_tokens;
    total_tokens += f.total_tokens;
  }
};

std::vector<FileOut> read_all(const std::vector<std::pair<LogFile, App>>& files, const Context& ctx) {
  // One slot per file, sized in advance. Each worker writes only the slot whose number it drew, so
  // no lock is needed and the results keep the order of the list.
  std::vector<FileOut> results(files.size());
  std::atomic<std::size_t> next{0};
  // Workers take files in list order, so a short budget loses the oldest files.
  auto worker = [&] {
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < files.size();) {
      results[i] = read_file(files[i].first, files[i].second, ctx);
    }
  };
  // Never more workers than files; an empty list starts none.
  const std::size_t workers = std::min(pool::concurrency(), files.size());
  pool::scope([&](tbb::task_group& group) {
    for (std::size_t w = 0; w < workers; ++w) group.run(worker);
  });
  return results;
}

std::uint32_t streak(std::uint64_t mask) {
  // A day without activity so far doesn't break the streak: if today's bit is clear, counting
  // starts at yesterday. With bits 56 to 58 set and 59 clear the result is 3; with 58 and 59 both
  // clear it is 0.
  const int start = (mask >> 59) & 1 ? 59 : 58;
  int d = start;
  while (d >= 0 && ((mask >> d) & 1)) --d;
  return static_cast<std::uint32_t>(start - d);
}

}  // namespace

json::Json to_json(const AiWeek& w) {
  using json::Json;
  auto tally = [](const Tally& t) { return Json::array({t.first, t.second}); };
  Json days = Json::array();
  for (const auto& d : w.days) {
    days.push_back(Json{{"date", iso_date(d.date)}, {"label", d.label}, {"minutes", d.minutes}, {"prompts", d.prompts}});
  }
  Json models = Json::array(), tools = Json::array(), projects = Json::array();
  for (const auto& m : w.models) models.push_back(tally(m));
  for (const auto& t : w.tools) tools.push_back(tally(t));
  for (const auto& p : w.projects) projects.push_back(Json{{"name", p.name}, {"minutes", p.minutes}, {"prompts", p.prompts}});
  // Missing values are written as null rather than left out, so readers find the same keys in each
  // result.
  auto local = [](const std::optional<time::Timestamp>& t) { return t ? Json(time::rfc3339_local(*t)) : Json(nullptr); };
  Json out = Json::object();
  out["start"] = iso_date(w.start);
  out["end"] = iso_date(w.end);
  out["active_minutes"] = w.active_minutes;
  out["agent_minutes"] = w.agent_minutes;
  out["prev_active_minutes"] = w.prev_active_minutes;
  out["days"] = std::move(days);
  out["hours"] = w.hours;
  out["prompts"] = w.prompts;
  out["sessions"] = w.sessions;
  out["files_touched"] = w.files_touched;
  out["output_tokens"] = w.output_tokens;
  out["total_tokens"] = w.total_tokens;
  out["models"] = std::move(models);
  out["tools"] = std::move(tools);
  out["projects"] = std::move(projects);
  out["busiest_day"] = w.busiest_day ? tally(*w.busiest_day) : Json(nullptr);
  out["peak_hour"] = w.peak_hour ? Json(*w.peak_hour) : Json(nullptr);
  out["late_night_minutes"] = w.late_night_minutes;
  out["streak_days"] = w.streak_days;
  out["first_at"] = local(w.first_at);
  out["last_at"] = local(w.last_at);
  out["verdict"] = w.verdict;
  out["verdict_line"] = w.verdict_line;
  out["partial"] = w.partial;
  out["elapsed_ms"] = w.elapsed_ms;
  return out;
}

Roots log_roots(const Env& env) {
  Roots roots;
  if (const auto config = env.var("CLAUDE_CONFIG_DIR")) roots.claude.push_back(fs::path(*config) / "projects");
  if (env.home) {
    fs::path own = *env.home / ".claude" / "projects";
    // Both folders may hold logs, so both are read, unless they are the same folder, whose
    // sessions would then be counted twice.
    if (roots.claude.empty() || !same_folder(roots.claude.front(), own)) roots.claude.push_back(own);
  }
  std::optional<fs::path> codex_home;
  // Unlike the Claude setting above, CODEX_HOME replaces the folder under home instead of adding
  // to it.
  if (const auto v = env.var("CODEX_HOME")) codex_home = fs::path(*v);
  else if (env.home) codex_home = *env.home / ".codex";
  if (codex_home) {
    std::error_code ec;
    fs::path sessions = *codex_home / "sessions";
    if (fs::is_directory(sessions, ec)) roots.codex = std::move(sessions);
  }
  return roots;
}

AiWeek week(const Env& env, const std::vector<ProjectPath>& projects) {
  const Roots roots = log_roots(env);
  return week_within(roots.claude, roots.codex, projects, env.now());
}

void jsonl_files(const fs::path& folder, Millis cut, std::vector<LogFile>& out, int depth) {
  std::vector<bulk::Entry> entries;
  auto want = [](std::string_view name, bulk::Kind kind) { return kind == bulk::Kind::file && name.ends_with(".jsonl"); };
  // A folder that can't be listed adds nothing, which is why log_roots() needn't check that the
  // Claude folders exist.
  if (!bulk::list_into(folder, entries, want)) return;
  const auto cut_time = time::Timestamp{milliseconds{cut}};
  for (const auto& e : entries) {
    const fs::path path = folder / e.name;
    if (e.kind == bulk::Kind::folder) {
      // At kMaxDepth the files of a folder are still taken, but its subfolders aren't entered.
      if (depth < kMaxDepth) jsonl_files(path, cut, out, depth + 1);
    } else if (e.kind == bulk::Kind::file && e.has_status && path.extension() == ".jsonl") {
      const auto mtime = time::from_unix(e.mtime, e.mtime_nsec);
      // Files last changed before the cut are dropped here, without being opened.
      if (mtime >= cut_time) out.push_back(LogFile{path, mtime});
    }
  }
}

// Where a clock change skips 00:00, the day starts at 01:00. If the offset goes from -3 to -2
// hours at midnight, neither offset gives a valid 00:00, while 01:00 at -2 is exactly the moment
// of the change. 0 stands for no answer.
Millis midnight(year_month_day date) {
  for (const int hour : {0, 1}) {
    if (const auto t = wall_instant(date, hour)) return *t * 1'000;
  }
  return 0;
}

// Entry j is the start of day j: entry 0 is 59 days ago, 59 is today and 60 is tomorrow, which
// closes the last day. Each midnight is looked up separately because a day with a clock change
// isn't 24 hours long.
Bounds day_bounds(year_month_day today) {
  Bounds b{};
  const sys_days first = sys_days{today} - days{59};
  for (std::size_t j = 0; j < b.size(); ++j) {
    year_month_day d{first + days{static_cast<int>(j)}};
    if (!d.ok()) d = today;
    b[j] = midnight(d);
  }
  return b;
}

year_month_day local_date(time::Timestamp t) {
  const time::LocalDate d = time::local(t);
  return year_month_day{year{d.year}, month{d.month}, day{d.day}};
}

// Gives each instant the time until the next one, capped at five minutes, plus a minute if it
// stands alone. `t` must be ascending. Instants at 0, 2 and 10 minutes get 2, 5 and 1 minutes: the
// second is capped, and the last has no successor and follows an 8-minute gap. A single instant
// gets one minute.
std::vector<Millis> credits(const std::vector<Millis>& t) {
  std::vector<Millis> out(t.size(), 0);
  for (std::size_t i = 0; i < t.size(); ++i) {
    const bool has_after = i + 1 < t.size();
    const Millis after = has_after ? t[i + 1] - t[i] : 0;
    const Millis before = i > 0 ? t[i] - t[i - 1] : 0;
    out[i] = has_after ? std::min(after, kGapCap) : 0;
    // Apart from what follows when the next instant is more than five minutes away, and from
    // what went before when the last one is five minutes or more back.
    const bool lone = (!has_after || after > kGapCap) && (i == 0 || before >= kGapCap);
    if (lone) out[i] += kLoneCredit;
  }
  return out;
}

// Sorting by start means only the last output interval can meet the next one. Touching intervals
// join as well: 0-5, 3-8, 8-9 and 10-12 become 0-9 and 10-12.
std::vector<Interval> merge(std::vector<Interval> in) {
  std::sort(in.begin(), in.end(), [](const Interval& a, const Interval& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
  std::vector<Interval> out;
  for (const auto& i : in) {
    if (!out.empty() && i.start <= out.back().end) out.back().end = std::max(out.back().end, i.end);
    else out.push_back(i);
  }
  return out;
}

std::string project_of(const fs::path& folder, const std::vector<ProjectPath>& projects) {
  const auto parts = components(folder);
  const ProjectPath* best = nullptr;
  std::size_t best_len = 0;
  for (const auto& p : projects) {
    // An empty path has no parts and would lead every folder.
    if (p.path.empty()) continue;
    const auto own = components(fs::path(p.path));
    // The deepest matching project wins: /w/app/src belongs to /w/app even if /w is a project too.
    // Between equally long matches, the later one in the list is taken.
    if (leads(own, parts) && (!best || own.size() >= best_len)) {
      best = &p;
      best_len = own.size();
    }
  }
  if (best) return util::printable(best->name);
  // Outside the known projects the folder's own last part serves as the name, unless it is the
  // root or "..", which name nothing useful.
  if (!parts.empty()) {
    const std::string& last = parts.back();
    if (last != "/" && last != "..") return util::printable(text::lossy(last));
  }
  return "Unknown";
}

std::vector<Slot> hour_slots(const Bounds& b) {
  // Usually 168 hours, but 167 or 169 in a week with a one-hour clock change, so the count comes
  // from the bounds and is rounded up.
  const Millis span = b[60] - b[kWeekFirstDay];
  const Millis count = span > 0 ? (span + kHour - 1) / kHour : 0;
  std::vector<Slot> slots(static_cast<std::size_t>(count));
  for (std::size_t k = 0; k < slots.size(); ++k) {
    const Millis s = b[kWeekFirstDay] + static_cast<Millis>(k) * kHour;
    const int d = day_of(b, s);
    // -1 marks a slot that starts outside the week; its time still counts for the hour of day.
    slots[k].day = d >= kWeekFirstDay ? d - kWeekFirstDay : -1;
    slots[k].hour = local_hour(s);
  }
  return slots;
}

std::pair<std::string, std::string> verdict(const Figures& f) {
  const double a = f.active;
  const double p = f.prompts;
  const auto rounded = [](double x) { return static_cast<std::uint64_t>(std::round(x)); };
  // The tests run in order and the first match wins, so moving one changes results. This one must
  // stay first, as later ones divide by the active minutes.
  if (f.active == 0) return {"Touching grass", "No AI this week. Respect."};
  // Needs at least an hour that is also a fifth of the total: with 600 active minutes, 120 late
  // ones are just enough.
  if (f.late_night > 59 && 0.2 * a <= f.late_night) {
    return {"Night owl", fmt::format("{} after midnight", duration_label(f.late_night))};
  }
  if (f.weekend > 119 && 0.4 * a <= f.weekend) {
    return {"Weekend warrior", fmt::format("{}% of it on the weekend", rounded(f.weekend / a * 100.0))};
  }
  // Requires two active hours, so a short burst doesn't qualify. 80 prompts in 180 minutes are
  // 26.7 an hour, shown as 27.
  if (a / 60.0 >= 2.0 && p / (a / 60.0) >= 25.0) {
    return {"Prompt machine", fmt::format("{} prompts an hour", rounded(p / (a / 60.0)))};
  }
  if (f.active_days == 7 && f.streak > 6) return {"Never logs off", fmt::format("{}-day streak", f.streak)};
  // Whole-number division: 599 minutes over 60 prompts give 9 and fail, 600 give 10 and pass. The
  // test on prompts keeps it from dividing by zero.
  if (f.prompts > 0 && f.active / f.prompts > 9) {
    return {"Lets the agents cook", fmt::format("{} min of work per prompt", f.active / f.prompts)};
  }
  if (f.projects < 6) return {"Pair programmer", fmt::format("{} side by side with AI", duration_label(f.active))};
  return {"Project hopper", fmt::format("{} projects in one week", f.projects)};
}

AiWeek week_within(const std::vector<fs::path>& claude_roots, const std::optional<fs::path>& codex_root,
                   const std::vector<ProjectPath>& projects, time::Timestamp now, milliseconds budget) {
  const auto started = steady_clock::now();
  const year_month_day today = local_date(now);

  Context ctx;
  ctx.bounds = day_bounds(today);
  ctx.deadline = steady_clock::now() + budget;
  const Bounds& b = ctx.bounds;
  const Millis week_start = b[kWeekFirstDay], week_end = b[60];

  // Find the logs, newest first.
  const Millis cut = std::max<Millis>(b[0], 0);
  std::vector<std::pair<LogFile, App>> files;
  {
    std::vector<LogFile> found;
    for (const auto& root : claude_roots) jsonl_files(root, cut, found);
    // Claude files come first in the list, so this count alone tells the app of each file below.
    const std::size_t claude_count = found.size();
    if (codex_root) jsonl_files(*codex_root, cut, found);
    files.reserve(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
      files.emplace_back(std::move(found[i]), i < claude_count ? App::ClaudeCode : App::Codex);
    }
    std::stable_sort(files.begin(), files.end(),
                     [](const auto& x, const auto& y) { return x.first.mtime > y.first.mtime; });
  }

  Pool pooled;
  // Added in list order on one thread, so the outcome for the same file results doesn't depend on
  // which worker finished first.
  for (auto& out : read_all(files, ctx)) pooled.add(std::move(out));

  // Replies are tallied only now, after repeated ids have been collapsed; counting them file by
  // file would add the same tokens again. Absent token fields count as 0.
  for (const auto& [id, reply] : pooled.replies) {
    ++pooled.model_tally[friendly_model(reply.model)];
    const CcUsage& u = reply.usage;
    pooled.output_tokens += u.output_tokens.value_or(0);
    pooled.total_tokens += u.input_tokens.value_or(0) + u.output_tokens.value_or(0) +
                           u.cache_creation_input_tokens.value_or(0) + u.cache_read_input_tokens.value_or(0);
  }

  // Each folder's project, and the project names as indices.
  std::vector<std::string> names;
  std::unordered_map<std::string, std::size_t> name_index;
  std::vector<std::size_t> project_of_folder(pooled.folders.size());
  for (std::size_t i = 0; i < pooled.folders.size(); ++i) {
    std::string name = project_of(fs::path(pooled.folders[i]), projects);
    // Folders that resolve to the same name share one index, so their time and prompts end up in
    // one project.
    auto [it, fresh] = name_index.try_emplace(name, names.size());
    if (fresh) names.push_back(std::move(name));
    project_of_folder[i] = it->second;
  }

  // This week's time per session.
  std::vector<Interval> week_list;
  std::vector<std::vector<Interval>> project_lists(names.size());
  std::map<App, std::vector<Interval>> app_lists;
  Millis agent_time = 0;
  std::optional<Millis> first, last;
  for (auto& [key, events] : pooled.sessions) {
    // A session's events may come from several files, and credits() needs them in time order.
    std::sort(events.begin(), events.end());
    std::vector<Millis> instants(events.size());
    for (std::size_t i = 0; i < events.size(); ++i) instants[i] = events[i].at;
    const auto credit = credits(instants);
    // Events without a folder take the one last seen, and those before the first known folder take
    // that one. Folders of none, A, none, B are read as A, A, A, B.
    std::uint32_t current = kNoFolder;
    for (const auto& e : events) {
      if (e.folder != kNoFolder) {
        current = e.folder;
        break;
      }
    }
    for (std::size_t i = 0; i < events.size(); ++i) {
      const Millis t = events[i].at;
      if (events[i].folder != kNoFolder) current = events[i].folder;
      // Taken before clipping, so the first and last times include events whose interval is
      // dropped below.
      first = first ? std::min(*first, t) : t;
      last = last ? std::max(*last, t) : t;
      // Clipping keeps credit from reaching outside the week. Intervals left empty are skipped,
      // including those with no credit because the next event has the same instant.
      const Interval iv{std::max(t, week_start), std::min(t + credit[i], week_end)};
      if (iv.start >= iv.end) continue;
      week_list.push_back(iv);
      if (current != kNoFolder) project_lists[project_of_folder[current]].push_back(iv);
      app_lists[key.first].push_back(iv);
      // Summed per session without merging, unlike the active time: two sessions side by side for
      // an hour make two agent hours but one active hour.
      agent_time += iv.end - iv.start;
    }
  }
  const auto merged_week = merge(std::move(week_list));

  // Minutes per week day and local hour, cut at the hour slots.
  const auto slots = hour_slots(b);
  std::array<Millis, 7> day_time{};
  std::array<Millis, 24> hour_time{};
  for (const auto& iv : merged_week) {
    // Starts at the slot holding the interval's start, which clipping has put at or after
    // week_start. An interval from minute 50 to minute 130 gives 10, 60 and 10 minutes to slots 0,
    // 1 and 2.
    for (auto k = static_cast<std::size_t>((iv.start - week_start) / kHour); k < slots.size(); ++k) {
      const Millis s = week_start + static_cast<Millis>(k) * kHour;
      if (s >= iv.end) break;
      const Millis piece = std::min(iv.end, s + kHour) - std::max(iv.start, s);
      if (piece <= 0) continue;
      if (slots[k].day >= 0) day_time[static_cast<std::size_t>(slots[k].day)] += piece;
      hour_time[static_cast<std::size_t>(slots[k].hour)] += piece;
    }
  }

  // The week before.
  std::vector<Interval> prev_list;
  for (auto& [key, instants] : pooled.prev_sessions) {
    std::sort(instants.begin(), instants.end());
    const auto credit = credits(instants);
    for (std::size_t i = 0; i < instants.size(); ++i) {
      const Millis t = instants[i];
      // Credit stops at the start of this week, so time across the boundary isn't counted for both
      // weeks.
      const Interval iv{t, std::min(t + credit[i], week_start)};
      if (t < iv.end && t >= b[kPrevFirstDay]) prev_list.push_back(iv);
    }
  }

  // Prompts per week day and project.
  std::array<std::uint32_t, 7> day_prompts{};
  std::vector<std::uint32_t> project_prompts(names.size(), 0);
  for (const auto& p : pooled.prompts) {
    const int d = day_of(b, p.at);
    if (d >= kWeekFirstDay) ++day_prompts[static_cast<std::size_t>(d - kWeekFirstDay)];
    if (p.folder != kNoFolder) ++project_prompts[project_of_folder[p.folder]];
  }

  AiWeek w;
  w.start = year_month_day{sys_days{today} - days{6}};
  w.end = today;
  w.active_minutes = minutes(total(merged_week));
  w.agent_minutes = minutes(agent_time);
  w.prev_active_minutes = minutes(total(merge(std::move(prev_list))));
  std::uint32_t weekend = 0, active_days = 0;
  for (std::size_t i = 0; i < 7; ++i) {
    // Index 0 is six days ago and 6 is today, the same order in which day_time and day_prompts
    // were filled.
    const year_month_day date{sys_days{today} - days{6 - static_cast<int>(i)}};
    DayStat d{date, std::string(weekday_label(date)), minutes(day_time[i]), day_prompts[i]};
    const unsigned wd = weekday{sys_days{date}}.c_encoding();
    // Weekday codes 0 and 6 are Sunday and Saturday. The rounded minutes are added, in line with
    // the figures shown per day.
    if (wd == 0 || wd == 6) weekend += d.minutes;
    if (d.minutes > 0) ++active_days;
    // Only a strictly larger value replaces the current one, so the earliest day wins a tie. The
    // peak hour below follows the same rule.
    if (d.minutes > 0 && (!w.busiest_day || d.minutes > w.busiest_day->second)) w.busiest_day = Tally{d.label, d.minutes};
    w.days.push_back(std::move(d));
  }
  for (std::size_t h = 0; h < 24; ++h) {
    w.hours[h] = minutes(hour_time[h]);
    if (w.hours[h] > 0 && (!w.peak_hour || w.hours[h] > w.hours[*w.peak_hour])) w.peak_hour = static_cast<std::uint8_t>(h);
  }
  w.prompts = static_cast<std::uint32_t>(pooled.prompts.size());
  w.sessions = static_cast<std::uint32_t>(pooled.sessions.size());
  w.files_touched = static_cast<std::uint32_t>(pooled.edited.size());
  w.output_tokens = pooled.output_tokens;
  w.total_tokens = pooled.total_tokens;

  for (const auto& [name, count] : pooled.model_tally) w.models.emplace_back(name, count);
  // The tally comes out of the map sorted by name, and the stable sort keeps that order among
  // equal counts.
  std::stable_sort(w.models.begin(), w.models.end(), [](const Tally& x, const Tally& y) { return x.second > y.second; });

  for (const auto& [app, list] : app_lists) {
    // Merged within each app only. Time when both apps were active counts for each, so the tools
    // can add up to more than the active minutes.
    const std::uint32_t m = minutes(total(merge(list)));
    if (m > 0) w.tools.emplace_back(std::string(display_name(app)), m);
  }
  std::sort(w.tools.begin(), w.tools.end(), [](const Tally& x, const Tally& y) {
    return x.second != y.second ? x.second > y.second : x.first < y.first;
  });

  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::uint32_t m = minutes(total(merge(std::move(project_lists[i]))));
    // A project with prompts but no full minute is still listed.
    if (m > 0 || project_prompts[i] > 0) w.projects.push_back(ProjectStat{names[i], m, project_prompts[i]});
  }
  // The name settles remaining ties, so both the order and the choice of projects that survive the
  // cut below are fixed.
  std::sort(w.projects.begin(), w.projects.end(), [](const ProjectStat& x, const ProjectStat& y) {
    if (x.minutes != y.minutes) return x.minutes > y.minutes;
    if (x.prompts != y.prompts) return x.prompts > y.prompts;
    return x.name < y.name;
  });
  // Must follow the sort, so that the least active projects are the ones dropped. The verdict gets
  // the count after this cut.
  if (w.projects.size() > kMaxProjects) w.projects.resize(kMaxProjects);

  // Hours 0 to 4, that is from midnight until 5 in the morning, added from the rounded hourly
  // minutes.
  for (std::size_t h = 0; h < 5; ++h) w.late_night_minutes += w.hours[h];
  w.streak_days = streak(pooled.days);
  if (first) w.first_at = time::Timestamp{milliseconds{*first}};
  if (last) w.last_at = time::Timestamp{milliseconds{*last}};

  std::tie(w.verdict, w.verdict_line) =
      verdict(Figures{w.active_minutes, w.late_night_minutes, weekend, active_days, w.streak_days, w.prompts,
                      static_cast<std::uint32_t>(w.projects.size())});
  w.partial = ctx.partial.load(std::memory_order_relaxed);
  w.elapsed_ms = static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now() - started).count());
  return w;
}

}  // namespace dustpail::aiweek
