/*
 * Checks the weekly AI activity summary from its small parts up to the finished command. Tables
 * with hand-worked values pin down credits, interval merging, project names, verdicts, log
 * discovery and local time. Further tests write agent logs into temporary folders and read them
 * in-process through `week` and `week_within`, or through the driver's "ai-week" command in a
 * child process. Time zones are set only in children, so the expected local times don't depend on
 * the machine's own zone.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/activity/aiweek.h"
#include "core/base/model.h"
#include "core/base/cache.h"
#include "core/scan/kept.h"
#include "tests/activity/fixture.h"
#include "tests/support/support.h"
#include "tests/support/zone.h"

namespace dustpail::aiweek {
namespace {

namespace t = dustpail::testing;
using namespace fixture;
using std::chrono::year_month_day;
using std::chrono::year;
using std::chrono::month;
using std::chrono::day;

year_month_day date(int y, unsigned m, unsigned d) { return year_month_day{year{y}, month{m}, day{d}}; }

// In these cases an instant earns the gap to the next one, capped at five minutes, plus one minute
// if it stands alone. For 0 and 600'000 the first earns 300'000 + 60'000 and the last, with no gap
// after it, just the 60'000. For 0 and 120'000 the last earns nothing, because the gap before it
// already covers the time.
TEST(Credits, WorkedExamples) {
  struct Case {
    std::vector<Millis> instants;
    std::vector<Millis> credits;
  };
  // The two directions differ at exactly five minutes: a next instant 300'000 ahead still counts
  // as near, while a previous one 300'000 back doesn't. That is why 299'999 and 300'000 both
  // appear.
  const Case cases[] = {
      {{}, {}},
      {{0}, {60'000}},
      {{0, 120'000}, {120'000, 0}},
      {{0, 600'000}, {360'000, 60'000}},
      {{0, 300'000, 900'000}, {300'000, 360'000, 60'000}},
      {{0, 300'001}, {360'000, 60'000}},
      {{0, 3'600'000}, {360'000, 60'000}},          // two lone instants an hour apart: seven minutes
      {{0, 300'000, 600'000}, {300'000, 300'000, 60'000}},  // five minutes back is apart, as in the example above
      {{0, 100'000, 700'000}, {100'000, 300'000, 60'000}},
      {{0, 299'999, 900'000}, {299'999, 300'000, 60'000}},
      {{0, 0, 0}, {0, 0, 0}},
  };
  // The number of instants is printed to help tell the failing row.
  for (const auto& c : cases) EXPECT_EQ(credits(c.instants), c.credits) << c.instants.size();
}

// Input may come in any order and the result is sorted. Intervals that share an end point join,
// but a gap of one unit, as between 10 and 11, keeps them apart.
TEST(Merge, JoinsOverlapsAndTouches) {
  using V = std::vector<Interval>;
  EXPECT_EQ(merge({}), V{});
  EXPECT_EQ(merge({{5, 10}, {0, 5}}), (V{{0, 10}}));                    // touching intervals join
  EXPECT_EQ(merge({{8, 20}, {0, 10}, {30, 40}}), (V{{0, 20}, {30, 40}}));
  EXPECT_EQ(merge({{0, 100}, {10, 20}, {50, 60}}), (V{{0, 100}}));       // contained
  EXPECT_EQ(merge({{0, 10}, {11, 12}}), (V{{0, 10}, {11, 12}}));
}

TEST(ProjectOf, DeepestKnownProjectElseTheFolderName) {
  // "/w/twin" and "/w/twin/" are the same folder, and the later entry wins. The project with an
  // empty path must not match anything, and the bell character tests how control characters are
  // shown.
  const std::vector<ProjectPath> projects = {
      {"shop", "/w/shop"},  {"api", "/w/shop/api"}, {"proj", "/w/proj"}, {"empty", ""},
      {"first", "/w/twin"}, {"second", "/w/twin/"}, {"bell\a", "/w/bell"},
  };
  // Matching works on whole path components, so "/w/proj2" isn't inside "/w/proj" and is named
  // after itself. Control characters come out as "?", an invalid byte as the UTF-8 replacement
  // character, and a path without a usable last component as "Unknown".
  const std::pair<const char*, const char*> cases[] = {
      {"/w/shop", "shop"},        {"/w/shop/src/x", "shop"},  {"/w/shop/api", "api"},
      {"/w/shop/api/v2", "api"},  {"/w/proj2", "proj2"},       {"/w/proj/", "proj"},
      {"/w/twin/a", "second"},    {"/w/bell", "bell?"},        {"/elsewhere/tab\there", "tab?here"},
      {"/", "Unknown"},           {"", "Unknown"},             {"/x/..", "Unknown"},
      {"/w/shop/..", "shop"},  // paths are compared as written, not resolved
      {"/other/\xff", "\xEF\xBF\xBD"},
  };
  for (const auto& [folder, want] : cases) EXPECT_EQ(project_of(folder, projects), want) << folder;
}

TEST(Verdict, RulesAtTheirBoundaries) {
  struct Case {
    Figures f;
    const char* title;
    const char* line;
  };
  // Rows come in pairs around a limit, and figures a row leaves out keep their defaults. Night owl
  // needs 60 minutes and a fifth of the active time, Weekend warrior 120 minutes and 40%: 119 of
  // 296 is over 40% but under 120 minutes, so it fails. Minutes per prompt are cut to a whole
  // number, so 99 / 10 counts as 9. The row without prompts also covers the division by zero.
  const Case cases[] = {
      {{.active = 0}, "Touching grass", "No AI this week. Respect."},
      {{.active = 400, .late_night = 90}, "Night owl", "1.5 h after midnight"},
      {{.active = 300, .late_night = 60}, "Night owl", "1 h after midnight"},                 // 0.2 × 300 = 60
      {{.active = 301, .late_night = 60, .projects = 7}, "Project hopper", "7 projects in one week"},
      {{.active = 100, .late_night = 59}, "Pair programmer", "1.7 h side by side with AI"},   // 59 is not enough
      {{.active = 300, .weekend = 120}, "Weekend warrior", "40% of it on the weekend"},
      {{.active = 296, .weekend = 119}, "Pair programmer", "4.9 h side by side with AI"},
      {{.active = 301, .weekend = 120}, "Pair programmer", "5 h side by side with AI"},        // 0.4 × 301 > 120
      {{.active = 190, .weekend = 123}, "Weekend warrior", "65% of it on the weekend"},       // 64.7 rounds up
      {{.active = 120, .prompts = 50}, "Prompt machine", "25 prompts an hour"},
      {{.active = 119, .prompts = 500}, "Pair programmer", "2 h side by side with AI"},       // under two hours
      {{.active = 120, .prompts = 49}, "Pair programmer", "2 h side by side with AI"},       // 24.5 an hour
      {{.active = 150, .prompts = 63}, "Prompt machine", "25 prompts an hour"},               // 25.2
      {{.active = 700, .active_days = 7, .streak = 7, .prompts = 100}, "Never logs off", "7-day streak"},
      {{.active = 700, .active_days = 7, .streak = 6, .prompts = 100}, "Pair programmer", "12 h side by side with AI"},
      {{.active = 700, .active_days = 6, .streak = 9, .prompts = 100}, "Pair programmer", "12 h side by side with AI"},
      {{.active = 100, .prompts = 10}, "Lets the agents cook", "10 min of work per prompt"},
      {{.active = 99, .prompts = 10}, "Pair programmer", "1.7 h side by side with AI"},       // 9 is not more than 9
      {{.active = 100, .prompts = 0, .projects = 6}, "Project hopper", "6 projects in one week"},
      {{.active = 45, .projects = 5}, "Pair programmer", "45 min side by side with AI"},
  };
  for (const auto& c : cases) {
    // Title and line are checked separately, each message showing the other's expected text to
    // identify the row.
    const auto [title, line] = verdict(c.f);
    EXPECT_EQ(title, c.title) << c.f.active << " " << c.line;
    EXPECT_EQ(line, c.line) << c.f.active << " " << c.title;
  }
}

// Regular files ending in ".jsonl" are found down to six folders below the root, if modified at or
// after the cut.
TEST(JsonlFiles, DepthLinksTypesAndTheCut) {
  t::TempDir dir;
  const fs::path root = dir / "root";
  const std::int64_t cut_s = 1'741'000'000;
  // File times are set in seconds, but the search takes its cut in milliseconds.
  const Millis cut = cut_s * 1000;
  auto file = [&](const fs::path& rel, std::int64_t mtime) {
    t::write_file(root / rel, "{}\n");
    t::set_mtime(root / rel, mtime);
  };
  file("a.jsonl", cut_s);                                 // exactly at the cut: kept
  file("old.jsonl", cut_s - 1);                           // before it: never opened
  // The ending is matched with its case, so this one is left out.
  file("A.JSONL", cut_s);
  file("b.jsonl.bak", cut_s);
  // The whole name is the ending here, with nothing before the dot, and it isn't found either.
  file(".jsonl", cut_s);
  file("1/2/3/4/5/6/six.jsonl", cut_s + 10);              // six levels down
  file("1/2/3/4/5/6/7/seven.jsonl", cut_s + 10);          // seven: not found
  // The target lies outside the root, so it could only be reached through one of the two links,
  // and neither is followed.
  fs::create_directories(dir / "elsewhere");
  t::write_file(dir / "elsewhere" / "linked.jsonl", "{}\n");
  fs::create_symlink(dir / "elsewhere" / "linked.jsonl", root / "link.jsonl");
  fs::create_symlink(dir / "elsewhere", root / "linked-folder");
  std::vector<LogFile> found;
  jsonl_files(root, cut, found);
  std::vector<std::string> names;
  for (const auto& f : found) names.push_back(f.path.lexically_relative(root).string());
  // The order of a directory walk isn't fixed, so the names are sorted before comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"1/2/3/4/5/6/six.jsonl", "a.jsonl"}));
  found.clear();
  // A root that doesn't exist gives an empty result, not an error.
  jsonl_files(dir / "missing", cut, found);
  EXPECT_TRUE(found.empty());
}

TEST(LogRoots, FromTheEnvironment) {
  t::TempDir dir;
  const fs::path home = dir / "home";
  fs::create_directories(home / ".codex");
  Env env = Env::for_home(home, scan::fresh_readings());
  // With its trailing slash this still names the default folder, so a single root is expected.
  // That folder was not created either: a Claude root is listed whether or not it exists, while
  // the Codex root needs a real folder.
  env.vars["CLAUDE_CONFIG_DIR"] = (home / ".claude").string() + "/";
  Roots r = log_roots(env);
  EXPECT_EQ(r.claude, (std::vector<fs::path>{home / ".claude" / "projects"}));
  EXPECT_FALSE(r.codex);  // the Codex home has no sessions folder

  t::write_file(home / ".codex" / "sessions", "a file, not a folder");
  EXPECT_FALSE(log_roots(env).codex);

  // The configured Claude folder comes first and the one under home is still added, while
  // CODEX_HOME replaces the Codex default.
  env.vars["CLAUDE_CONFIG_DIR"] = (dir / "cfg").string();
  env.vars["CODEX_HOME"] = (dir / "codex").string();
  fs::create_directories(dir / "codex" / "sessions");
  r = log_roots(env);
  EXPECT_EQ(r.claude, (std::vector<fs::path>{dir / "cfg" / "projects", home / ".claude" / "projects"}));
  EXPECT_EQ(r.codex, dir / "codex" / "sessions");

  // With neither a home nor the variables there is nothing to derive a root from.
  env.home.reset();
  env.vars.erase("CLAUDE_CONFIG_DIR");
  env.vars.erase("CODEX_HOME");
  r = log_roots(env);
  EXPECT_TRUE(r.claude.empty());
  EXPECT_FALSE(r.codex);
}

// The same Claude Code folder named twice is read once; the week is taken up to Env's clock.
TEST(Week, RootsFromEnvAndNowFromItsClock) {
  t::TempDir dir;
  const fs::path home = dir / "home";
  const auto now = time::parse_rfc3339("2025-03-12T12:00:00Z").value();
  const std::string earlier = "2025-03-11T12:00:00Z";
  // A prompt at 12:00 and an event at 12:03 give one session, one prompt and three active minutes.
  t::write_file(home / ".claude" / "projects" / "-w" / "s1.jsonl",
                lines({cc_user(earlier, "/w", R"("hello")"), cc_system("2025-03-11T12:03:00Z")}));
  Env env = Env::for_home(home, scan::fresh_readings());
  env.vars["CLAUDE_CONFIG_DIR"] = (home / ".claude").string();
  // A fixed clock keeps the log inside the week whatever day the test runs.
  env.clock = [now] { return now; };
  const AiWeek w = week(env, {});
  EXPECT_EQ(w.sessions, 1u);
  EXPECT_EQ(w.prompts, 1u);
  EXPECT_EQ(w.active_minutes, 3u);
  EXPECT_EQ(w.end, local_date(now));
  EXPECT_FALSE(w.partial);

  // The same folder reached through links is still one folder: the configuration folder a
  // link to ~/.claude, or its "projects" a link to ~/.claude/projects.
  fs::create_directory_symlink(home / ".claude", dir / "config-link");
  fs::create_directories(dir / "cfg");
  fs::create_directory_symlink(home / ".claude" / "projects", dir / "cfg" / "projects");
  // In both setups the default folder under home leads to the same logs. The root that stays is
  // the configured path as written, not its resolved target.
  for (const fs::path& config : {dir / "config-link", dir / "cfg"}) {
    env.vars["CLAUDE_CONFIG_DIR"] = config.string();
    EXPECT_EQ(log_roots(env).claude, (std::vector<fs::path>{config / "projects"})) << config;
    // Still one session and one prompt, which shows that the log wasn't counted a second time.
    const AiWeek linked = week(env, {});
    EXPECT_EQ(linked.sessions, 1u) << config;
    EXPECT_EQ(linked.prompts, 1u) << config;
  }

  // With a limit of zero milliseconds no log is read. The result is marked partial but is still
  // complete in form, with seven days and the verdict for an empty week.
  const AiWeek none = week_within({home / ".claude" / "projects"}, std::nullopt, {}, now, std::chrono::milliseconds(0));
  EXPECT_TRUE(none.partial);
  EXPECT_EQ(none.sessions, 0u);
  EXPECT_EQ(none.verdict, "Touching grass");
  EXPECT_EQ(none.days.size(), 7u);
}

// Sessions side by side: once in active time, in full in agent time; per project they count
// once within a project and in full in each of two projects. Lines written out of order count
// as if in order. (Two days before "now" lies inside the week in every time zone.)
TEST(Week, SessionsSideBySide) {
  t::TempDir dir;
  const fs::path root = dir / "projects";
  const auto now = time::parse_rfc3339("2025-03-12T12:00:00Z").value();
  auto session = [&](const std::string& name, const std::string& cwd, bool reversed) {
    std::vector<std::string> list;
    // Gaps of 4, 4 and 2 minutes are all under five, so each session earns exactly 10.
    for (int m : {0, 4, 8, 10}) list.push_back(cc_system(fmt::format("2025-03-10T12:{:02}:00Z", m), cwd));
    if (reversed) std::reverse(list.begin(), list.end());
    t::write_file(root / "p" / (name + ".jsonl"), lines(list));
  };
  session("one", "/w/a", false);
  session("two", "/w/b", true);
  // A subfolder of "/w/b", so project b has two sessions at the same time and must still show 10
  // minutes.
  session("three", "/w/b/src", false);
  const std::vector<ProjectPath> projects = {{"a", "/w/a"}, {"b", "/w/b"}};
  const AiWeek w = week_within({root}, std::nullopt, projects, now);
  // All three sessions cover the same ten minutes: 10 once merged, 3 × 10 = 30 when added up.
  EXPECT_EQ(w.active_minutes, 10u);
  EXPECT_EQ(w.agent_minutes, 30u);
  EXPECT_EQ(w.sessions, 3u);
  EXPECT_EQ(w.projects, (std::vector<ProjectStat>{{"a", 10, 0}, {"b", 10, 0}}));
  EXPECT_EQ(w.tools, (std::vector<Tally>{{"Claude Code", 10}}));

  // A single event: one minute.
  t::TempDir lone;
  // With no neighbour on either side the event earns only the lone minute, which is enough to
  // leave the verdict for an empty week.
  t::write_file(lone / "p" / "s.jsonl", lines({cc_system("2025-03-10T12:00:00Z")}));
  const AiWeek one = week_within({lone.path()}, std::nullopt, {}, now);
  EXPECT_EQ(one.active_minutes, 1u);
  EXPECT_EQ(one.agent_minutes, 1u);
  EXPECT_EQ(one.sessions, 1u);
  EXPECT_NE(one.verdict, "Touching grass");
}

// ---- Local time: run in children whose time zone is set for them alone ----------------

std::string slot_text(const std::vector<Slot>& slots) {
  std::string out;
  for (const auto& s : slots) out += fmt::format("{}/{} ", s.day, s.hour);
  return out;
}

TEST(Midnight, SkippedRepeatedAndEastOfUtc) {
  const auto havana = t::in_zone("America/Havana", [] {
    // The results leave the child process as text, so the numbers are formatted there. From the
    // 9th to the 10th only 82'800'000 ms pass, which is 23 hours.
    return fmt::format("{} {} {} {}", midnight(date(2025, 3, 8)), midnight(date(2025, 3, 9)),
                       midnight(date(2025, 3, 10)), midnight(date(2025, 11, 2)));
  });
  // 00:00 CST; skipped, so 01:00 CDT; 00:00 CDT; twice, the first (CDT) taken.
  EXPECT_EQ(havana, "1741410000000 1741496400000 1741579200000 1762056000000");
  // Kolkata is five and a half hours ahead, so its midnight falls at 18:30 UTC on the day before.
  EXPECT_EQ(t::in_zone("Asia/Kolkata", [] { return std::to_string(midnight(date(2025, 3, 10))); }), "1741545000000");
  // A rule that jumps from 00:00 to 02:00: neither midnight nor one o'clock exists.
  EXPECT_EQ(t::in_zone("AAA5BBB3,M3.2.0/0,M11.1.0/1",
                       [] { return fmt::format("{} {}", midnight(date(2025, 3, 9)), midnight(date(2025, 3, 10))); }),
            "0 1741575600000");
}

TEST(HourSlots, AcrossClockChanges) {
  // Takes the last day of a week and lists the hour slots of the seven days ending with it.
  auto week_of = [](int y, unsigned m, unsigned d) { return slot_text(hour_slots(day_bounds(date(y, m, d)))); };
  std::string plain, spring, autumn, east;
  // Without a clock change there are 7 × 24 = 168 slots.
  for (int k = 0; k < 7; ++k) {
    for (int h = 0; h < 24; ++h) plain += fmt::format("{}/{} ", k, h);
  }
  // Thursday 6 to Wednesday 12 March 2025: Sunday the 9th starts at 01:00 and has 23 slots.
  for (int k = 0; k < 7; ++k) {
    // Index 3 is Sunday the 9th, whose hour 0 doesn't exist, so the week has 167 slots.
    for (int h = k == 3 ? 1 : 0; h < 24; ++h) spring += fmt::format("{}/{} ", k, h);
  }
  // Thursday 30 October to Wednesday 5 November: Sunday the 2nd has its midnight hour twice.
  for (int k = 0; k < 7; ++k) {
    // The repeated hour is a slot of its own with the same label, which makes 169.
    if (k == 3) autumn += "3/0 ";
    for (int h = 0; h < 24; ++h) autumn += fmt::format("{}/{} ", k, h);
  }
  // The child computes the slots in its own zone, while the expected text was built here without
  // any time zone rules.
  EXPECT_EQ(t::in_zone("America/Havana", [&] { return week_of(2025, 3, 12); }), spring);
  EXPECT_EQ(t::in_zone("America/Havana", [&] { return week_of(2025, 11, 5); }), autumn);
  EXPECT_EQ(t::in_zone("Asia/Kolkata", [&] { return week_of(2025, 3, 12); }), plain);
  EXPECT_EQ(t::in_zone("UTC", [&] { return week_of(2025, 3, 12); }), plain);
}

TEST(AiWeekJson, CompactWithLocalTimes) {
  // The figures don't have to agree with each other, since only the writing is tested. Fields that
  // aren't set show how zeros, empty lists and nulls come out.
  AiWeek w;
  w.start = date(2025, 3, 8);
  w.end = date(2025, 3, 14);
  w.days.push_back(DayStat{date(2025, 3, 8), "Sat", 2, 1});
  w.hours[23] = 2;
  // The token counts go past 32 bits, and the second is the largest unsigned 64-bit value. It
  // would come out wrong if it passed through a signed integer or a double.
  w.output_tokens = 5'000'000'000;
  w.total_tokens = 18'446'744'073'709'551'615u;
  // Quotes and backslashes in names have to be escaped.
  w.models = {{"Say \"hi\" \\ now", 2}};
  w.projects = {{"a\"b", 2, 1}};
  // One time has a fraction and the other none, so the text must keep ".250" and add no zeros to
  // the second.
  w.first_at = time::parse_rfc3339("2025-03-08T12:00:00.250Z");
  w.last_at = time::parse_rfc3339("2025-03-08T13:00:00Z");
  w.verdict = "Touching grass";
  w.verdict_line = "No AI this week. Respect.";
  auto text = [&] { return json::compact(to_json(w)); };
  const std::string hours = "[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,2]";
  const std::string want =
      R"({"start":"2025-03-08","end":"2025-03-14","active_minutes":0,"agent_minutes":0,"prev_active_minutes":0,)"
      R"("days":[{"date":"2025-03-08","label":"Sat","minutes":2,"prompts":1}],"hours":)" + hours +
      R"(,"prompts":0,"sessions":0,"files_touched":0,"output_tokens":5000000000,"total_tokens":18446744073709551615,)"
      R"("models":[["Say \"hi\" \\ now",2]],"tools":[],"projects":[{"name":"a\"b","minutes":2,"prompts":1}],)"
      R"("busiest_day":null,"peak_hour":null,"late_night_minutes":0,"streak_days":0,)"
      R"("first_at":"{first}","last_at":"{last}","verdict":"Touching grass",)"
      R"("verdict_line":"No AI this week. Respect.","partial":false,"elapsed_ms":0})";
  // Only the two timestamps depend on the zone, so the rest of the expected text is shared. The
  // lengths 7 and 6 are those of the placeholders.
  auto expect = [&](const std::string& first, const std::string& last) {
    std::string s = want;
    s.replace(s.find("{first}"), 7, first);
    s.replace(s.find("{last}"), 6, last);
    return s;
  };
  EXPECT_EQ(t::in_zone("UTC", text), expect("2025-03-08T12:00:00.250Z", "2025-03-08T13:00:00Z"));
  EXPECT_EQ(t::in_zone("Europe/Berlin", text), expect("2025-03-08T13:00:00.250+01:00", "2025-03-08T14:00:00+01:00"));
  // On 8 March Havana is still on winter time, hence -05:00.
  EXPECT_EQ(t::in_zone("America/Havana", text), expect("2025-03-08T07:00:00.250-05:00", "2025-03-08T08:00:00-05:00"));
  // The text above has null for both values; once set, a tally is written as a pair of name and
  // number.
  w.busiest_day = Tally{"Sat", 2};
  w.peak_hour = 23;
  const auto j = to_json(w);
  EXPECT_EQ(json::compact(j["busiest_day"]), R"(["Sat",2])");
  EXPECT_EQ(j["peak_hour"], 23);
}

// ---- Whole weeks through the driver, in a fixed time zone --------------------------------

// A test world whose home holds agents' logs; its weeks are read through the driver.
struct Home {
  t::World world;
  fs::path home() const { return world.home(); }

  // The time is set after writing, because writing would leave the current time on the file and
  // the modification time decides whether a log is opened.
  void write(const fs::path& rel, const std::string& text, const char* mtime) {
    t::write_file(home() / rel, text);
    t::set_mtime(home() / rel, time::unix_seconds(*time::parse_rfc3339(mtime)));
  }

  // Saves a scan that knows these projects.
  void scan(const std::vector<std::pair<std::string, std::string>>& projects) {
    // The report goes into this world's own state, where the driver's child process finds it. The
    // name also serves as the id.
    model::ScanReport report;
    for (const auto& [name, path] : projects) report.projects.push_back(model::Project{.id = name, .name = name, .path = path});
    state::save_cache(world.env(), report);
  }

  json::Json week(const std::string& zone, const std::string& now) const {
    auto env = world.child_env();
    // Both agent folders are named explicitly and the zone is set only for the child.
    env.insert(env.end(), {{"CLAUDE_CONFIG_DIR", (home() / ".claude").string()},
                           {"CODEX_HOME", (home() / ".codex").string()},
                           {"TZ", zone}});
    const auto r = t::run_command({DUSTPAIL_DPCORE, "ai-week", "--now", now}, std::nullopt, env);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    auto j = json::parse(r.out);
    EXPECT_TRUE(j) << r.out;
    // Without valid output an empty value is returned, so the caller's comparisons fail instead of
    // reading a missing result.
    if (!j) return {};
    // The elapsed time differs from run to run, so only its type is checked. It is then set to
    // zero so that whole outputs can be compared.
    EXPECT_TRUE((*j)["elapsed_ms"].is_number_unsigned());
    (*j)["elapsed_ms"] = 0;
    return *j;
  }
};

// Both agents over one week in Berlin (UTC+1): a session with a sub-agent log that interleaves
// with it and repeats one of its replies, a session across midnight with activity the week
// before, Codex working beside Claude Code, and a streak of two days.
TEST(WeekDriver, BothAgentsAgainstAHandWorkedRecord) {
  Home h;
  // The nested "/w/shop/api" is a project of its own, so time spent there must not go to shop.
  h.scan({{"shop", "/w/shop"}, {"shop-api", "/w/shop/api"}, {"blog", "/w/blog"}});
  // The two edits touch different files, which gives the expected count of two files touched.
  const std::string edit = R"([{"type":"tool_use","id":"t1","name":"Edit","input":{"file_path":"/w/shop/cart.js"}}])";
  const std::string write = R"([{"type":"tool_use","id":"t2","name":"Write","input":{"file_path":"/w/shop/api/server.js"}}])";
  const std::string text = R"([{"type":"text","text":"Done."}])";
  const std::string mon = "2025-03-10T09:";
  // With the sub-agent's lines, Monday has events from 09:00 to 09:06 without a long gap, so 6
  // minutes plus the capped 5 go to shop. The pair at 09:20 and 09:21 adds 1 for shop-api, 12 in
  // all. Only "add a cart" and "now the api" are prompts; the tool result and the slash command
  // aren't. The first reply appears twice under one id and counts as one.
  h.write(".claude/projects/-w-shop/sess-a.jsonl",
          lines({
              cc_user(mon + "00:00+01:00", "/w/shop", R"("add a cart")"),
              cc_reply(mon + "02:00+01:00", "/w/shop", "msg_A1", "claude-sonnet-4-5-20250929", edit,
                       {10, 100, 1000, 5000}),
              cc_reply(mon + "02:00+01:00", "/w/shop", "msg_A1", "claude-sonnet-4-5-20250929", text,
                       {10, 120, 1000, 5000}),
              cc_user(mon + "04:00+01:00", "/w/shop", R"([{"tool_use_id":"t1","type":"tool_result","content":"ok"}])"),
              cc_user(mon + "06:00+01:00", "/w/shop", R"("<command-name>/clear</command-name>")"),
              cc_user(mon + "20:00+01:00", "/w/shop/api", R"("now the api")"),
              cc_reply(mon + "21:00+01:00", "/w/shop/api", "msg_A2", "claude-opus-4-1-20250805", write,
                       {5, 200, 0, 3000}),
          }),
          "2025-03-10T08:30:00Z");
  // The log belongs to the same session, so the session count stays at four, and its opening user
  // message isn't a prompt. The copy of msg_A1 here has 130 output tokens, and the expected total
  // of 670 is 130 + 200 + 10 + 30 + 300.
  h.write(".claude/projects/-w-shop/sess-a/subagents/agent-1.jsonl",
          lines({
              cc_user(mon + "03:00+01:00", "/w/shop", R"("look at the cart code")"),
              cc_reply(mon + "05:00+01:00", "/w/shop", "msg_S1", "claude-haiku-4-5-20251001", text, {1, 10, 0, 0}),
              cc_reply(mon + "05:30+01:00", "/w/shop", "msg_A1", "claude-sonnet-4-5-20250929", text,
                       {10, 130, 1000, 5000}),
          }),
          "2025-03-10T08:06:00Z");  // older than the main log, so its copy of msg_A1 counts
  // The first two lines fall in the week before and make up its 4 active minutes. The other two
  // cross midnight: 2 minutes go to Saturday and 1 to Sunday, the latter being the single
  // late-night minute.
  h.write(".claude/projects/-w-blog/sess-b.jsonl",
          lines({
              cc_user("2025-03-05T10:00:00+01:00", "/w/blog", R"("draft")"),
              cc_reply("2025-03-05T10:04:00+01:00", "/w/blog", "msg_B0", "claude-sonnet-4-5", text, {1, 1, 1, 1}),
              cc_user("2025-03-08T23:58:00+01:00", "/w/blog", R"("write a post")"),
              cc_reply("2025-03-09T00:01:00+01:00", "/w/blog", "msg_B1", "claude-sonnet-4-5", text, {2, 30, 0, 100}),
          }),
          "2025-03-08T23:05:00Z");
  // Two events far apart: Thursday's stands alone and earns six minutes. Thursday and Friday are
  // the two days of the streak.
  h.write(".claude/projects/-w-else/sess-c.jsonl",
          lines({cc_system("2025-03-13T10:00:00+01:00", "/w/else"), cc_system("2025-03-14T23:59:30+01:00", "/w/else")}),
          "2025-03-14T22:59:30Z");
  // Modified 61 days before: never opened, though it holds lines of this week.
  h.write(".claude/projects/-w-else/stale.jsonl", lines({cc_user("2025-03-12T10:00:00+01:00", "/w/else", R"("hi")")}),
          "2025-01-12T12:00:00Z");
  // Links aren't followed, so the same log under a second name adds no session.
  fs::create_symlink(h.home() / ".claude/projects/-w-shop/sess-a.jsonl", h.home() / ".claude/projects/link.jsonl");
  // Runs during the first two minutes of the Claude session, so it adds 2 minutes to Codex and to
  // blog but none to the merged active time. The environment text isn't a prompt, "fix typo" is.
  // The model name comes from the turn context and the tokens from the usage record.
  h.write(".codex/sessions/2025/03/10/rollout-2025-03-10T09-00-00-x.jsonl",
          lines({
              cx("session_meta", mon + "00:00+01:00", R"({"id":"cx-1","cwd":"/w/blog"})"),
              cx("turn_context", mon + "00:01+01:00", R"({"cwd":"/w/blog","model":"gpt-5-codex"})"),
              cx("response_item", mon + "00:02+01:00",
                 R"({"type":"message","role":"user","content":[{"type":"input_text","text":"<environment_context>"}]})"),
              cx("response_item", mon + "00:03+01:00",
                 R"({"type":"message","role":"user","content":[{"type":"input_text","text":"fix typo"}]})"),
              cx("event_msg", mon + "01:00+01:00", R"({"type":"agent_message"})"),
              cx("response_item", mon + "02:00+01:00",
                 R"({"type":"message","role":"assistant","content":[{"type":"output_text","text":"Fixed."}]})"),
              cx("token_usage_record", mon + "02:00+01:00", R"({"usage":{"output_tokens":300,"total_tokens":5000}})"),
          }),
          "2025-03-10T08:10:00Z");

  // Active minutes are the sum of the days, 2 + 1 + 12 + 6 + 1 = 22. The tools add up to 24
  // because the overlap counts for both. Sonnet has two replies, msg_A1 and msg_B1, and the models
  // with one each follow in name order.
  const auto want = json::parse(R"({
    "start":"2025-03-08","end":"2025-03-14",
    "active_minutes":22,"agent_minutes":23,"prev_active_minutes":4,
    "days":[{"date":"2025-03-08","label":"Sat","minutes":2,"prompts":1},
            {"date":"2025-03-09","label":"Sun","minutes":1,"prompts":0},
            {"date":"2025-03-10","label":"Mon","minutes":12,"prompts":3},
            {"date":"2025-03-11","label":"Tue","minutes":0,"prompts":0},
            {"date":"2025-03-12","label":"Wed","minutes":0,"prompts":0},
            {"date":"2025-03-13","label":"Thu","minutes":6,"prompts":0},
            {"date":"2025-03-14","label":"Fri","minutes":1,"prompts":0}],
    "hours":[1,0,0,0,0,0,0,0,0,12,6,0,0,0,0,0,0,0,0,0,0,0,0,3],
    "prompts":4,"sessions":4,"files_touched":2,"output_tokens":670,"total_tokens":14488,
    "models":[["Sonnet 4.5",2],["GPT-5 Codex",1],["Haiku 4.5",1],["Opus 4.1",1]],
    "tools":[["Claude Code",22],["Codex",2]],
    "projects":[{"name":"shop","minutes":11,"prompts":1},{"name":"else","minutes":7,"prompts":0},
                {"name":"blog","minutes":5,"prompts":2},{"name":"shop-api","minutes":1,"prompts":1}],
    "busiest_day":["Mon",12],"peak_hour":9,"late_night_minutes":1,"streak_days":2,
    "first_at":"2025-03-08T23:58:00+01:00","last_at":"2025-03-14T23:59:30+01:00",
    "verdict":"Pair programmer","verdict_line":"22 min side by side with AI",
    "partial":false,"elapsed_ms":0})");
  ASSERT_TRUE(want);
  const auto got = h.week("Europe/Berlin", "2025-03-14T15:00:00+01:00");
  // Going key by key first makes a failure name the field that differs.
  for (const auto& [key, value] : want->items()) EXPECT_EQ(got[key], value) << key;
  EXPECT_EQ(json::compact(got), json::compact(*want));  // and in the same key order

  // Without a saved scan no folder is a known project: each is named after itself.
  fs::remove(h.world.state() / "last-scan.json");
  const auto unnamed = h.week("Europe/Berlin", "2025-03-14T15:00:00+01:00");
  // The minutes stay the same; only shop-api changes, to "api", the last part of its path.
  EXPECT_EQ(json::compact(unnamed["projects"]),
            R"([{"name":"shop","minutes":11,"prompts":1},{"name":"else","minutes":7,"prompts":0},)"
            R"({"name":"blog","minutes":5,"prompts":2},{"name":"api","minutes":1,"prompts":1}])");
}

// Twelve projects with time: eight are listed, and the verdict names eight.
TEST(WeekDriver, TwelveProjects) {
  Home h;
  for (int k = 0; k < 12; ++k) {
    std::vector<std::string> list;
    for (int m : {0, 4, 8, 10}) {
      // Each project gets its own 20-minute block with 10 active minutes, three blocks to the
      // hour: project 4 runs from 11:20 to 11:30. Nothing overlaps, so the total is 12 × 10 = 120.
      list.push_back(cc_system(fmt::format("2025-03-10T{:02}:{:02}:00Z", 10 + k / 3, (k % 3) * 20 + m), fmt::format("/p/p{:02}", k)));
    }
    h.write(fmt::format(".claude/projects/p/s{}.jsonl", k), lines(list), "2025-03-10T15:00:00Z");
  }
  const auto w = h.week("UTC", "2025-03-12T12:00:00Z");
  EXPECT_EQ(w["active_minutes"], 120);
  // All twelve are tied at 10 minutes, so the name decides which eight are listed: p00 to p07.
  ASSERT_EQ(w["projects"].size(), 8u);
  EXPECT_EQ(w["projects"][0]["name"], "p00");
  EXPECT_EQ(w["projects"][7]["name"], "p07");
  EXPECT_EQ(w["verdict"], "Project hopper");
  EXPECT_EQ(w["verdict_line"], "8 projects in one week");
}

// Days and hours across a skipped and a repeated midnight in Havana.
TEST(WeekDriver, ClockChangesInHavana) {
  Home h;
  // By the offsets these events are three minutes apart, at 04:58 and 05:01 UTC, although the
  // local clock jumps from 23:59 to 01:00 between them.
  h.write(".claude/projects/p/spring.jsonl",
          lines({cc_system("2025-03-08T23:58:00-05:00"), cc_system("2025-03-09T01:01:00-04:00")}),
          "2025-03-09T06:00:00Z");
  const auto spring = h.week("America/Havana", "2025-03-12T12:00:00-04:00");
  EXPECT_EQ(spring["active_minutes"], 3);
  // The week starts on Thursday the 6th, so index 2 is Saturday. Two minutes fall before the
  // change and one after it.
  EXPECT_EQ(json::compact(spring["days"][2]), R"({"date":"2025-03-08","label":"Sat","minutes":2,"prompts":0})");
  EXPECT_EQ(json::compact(spring["days"][3]), R"({"date":"2025-03-09","label":"Sun","minutes":1,"prompts":0})");
  EXPECT_EQ(spring["hours"][23], 2);
  EXPECT_EQ(spring["hours"][1], 1);
  // Hour 0 didn't exist that night, so the minute after the change belongs to hour 1.
  EXPECT_EQ(spring["hours"][0], 0);

  // The local clock shows 00:30 and 00:32, but the offsets put the events 62 minutes apart.
  // Treating the readings as neighbours would give two minutes instead of two lone instants. The
  // spring log is still in place and lies outside this week.
  h.write(".claude/projects/p/autumn.jsonl",
          lines({cc_system("2025-11-02T00:30:00-04:00"), cc_system("2025-11-02T00:32:00-05:00")}),
          "2025-11-02T06:00:00Z");
  const auto autumn = h.week("America/Havana", "2025-11-05T12:00:00-05:00");
  // Six minutes from the first midnight hour (a lone instant), one from the second.
  EXPECT_EQ(autumn["active_minutes"], 7);
  EXPECT_EQ(json::compact(autumn["days"][3]), R"({"date":"2025-11-02","label":"Sun","minutes":7,"prompts":0})");
  // Both midnight hours carry the same label, so their 6 and 1 minutes land in one entry.
  EXPECT_EQ(autumn["hours"][0], 7);
  // The offsets must be those of each instant, since the local hour alone doesn't tell the two
  // apart.
  EXPECT_EQ(autumn["first_at"], "2025-11-02T00:30:00-04:00");
  EXPECT_EQ(autumn["last_at"], "2025-11-02T00:32:00-05:00");
}

}  // namespace
}  // namespace dustpail::aiweek
