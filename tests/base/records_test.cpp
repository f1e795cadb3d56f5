/*
 * Pins down the text form of a scan report and what its reader accepts. One golden text stands for
 * the writer's exact output, and most cases swap a single piece of it through edit and hand the
 * result to report_from_text. A fault must make the whole report unreadable, while a lenient form
 * must read and be written back as the golden text. The remaining tests build single records to
 * show defaults and optional keys. The golden text and testing::full_report describe the same
 * report, so a change to one needs the same change in the other.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/model.h"
#include "tests/support/records.h"

namespace dustpail {
namespace {

using namespace model;

// The full sample report as its writer must spell it.
const std::string kGolden =
    R"json({"version":1,"scanned_at":"2024-05-01T09:30:00.250Z","duration_ms":1234,"roots":["/home/a/code","/Volumes/Backup/code"],"machine":{"disk_total_bytes":500000000000,"disk_free_bytes":123456789})json"
    R"json(,"summary":{"projects":2,"alive":1,"dormant":0,"dead":1,"twin_groups":1,"zombie_processes":1,"reclaimable_dead_bytes":4096,"reclaimable_bytes":4173,"reclaimable_by_tier":{"regenerable":4096,"redownloadable":77},"hoarder":{"score":42,"label":"Collector"}})json"
    R"json(,"projects":[{"id":"aaaaaaaaaaaaaaaa","name":"app \"quoted\" \\ tab\t\u0001","path":"/home/a/code/app","kind":["node","git"],"state":"dead","born_at":"2020-09-13T12:26:40.123456Z","last_activity_at":"2023-11-14T22:13:20.000000007Z","last_commit_at":"2023-11-14T22:13:20Z","last_subject":"Fix the build","commit_count":4294967295,"flags":{"git":true,"dirty":true,"dirty_files":3,"unpushed":true,"has_remote":true,"running":false,"linked_worktree":true},"package_manager":"pnpm","tombstone":{"cause":"abandoned","epitaph":"Here lies app.\b\f\n\r","lifespan_days":-2},"twin_group_id":"twin0001","total_bytes":10000,"reclaimable_bytes":4096)json"
    R"json(,"findings":[{"id":"00112233445566aa","detector":"regenerable_dir","tier":"regenerable","bytes":4096,"apparent_bytes":8192,"label":"node_modules","path":"/home/a/code/app/node_modules","restore_command":"npm install","clean_command":"rm -rf node_modules","note":"dependencies","dir_mtime":-5,"branch":"main","cleaner":"npm"}],"weekly":[0,65535,3]})json"
    R"json(,{"id":"bbbbbbbbbbbbbbbb","name":"élan/ü","path":"/home/a/code/élan","kind":[],"state":"alive","born_at":null,"last_activity_at":"2024-05-01T07:53:20Z","last_commit_at":null,"last_subject":null,"commit_count":0,"flags":{"git":false,"dirty":false,"dirty_files":0,"unpushed":false,"has_remote":false,"running":false,"linked_worktree":false},"package_manager":null,"tombstone":null,"twin_group_id":null,"total_bytes":0,"reclaimable_bytes":0)json"
    R"json(,"findings":[]}])json"
    R"json(,"twin_groups":[{"id":"twin0001","project_ids":["aaaaaaaaaaaaaaaa","bbbbbbbbbbbbbbbb"],"keeper_id":"bbbbbbbbbbbbbbbb","signal":"name"}])json"
    R"json(,"global_findings":[{"id":"cccccccccccccccc","detector":"pm_cache","tier":"redownloadable","bytes":77,"label":"npm cache","path":null,"restore_command":null,"clean_command":null}])json"
    R"json(,"processes":[{"pid":4294967295,"ppid":1,"kind":"mcp_server","name":"vite","command":"node vite --token=<redacted>","ports":[5173,65535],"cwd":"/home/a/code/app","project_id":"aaaaaaaaaaaaaaaa","project_name":"app","uptime_secs":3600,"rss_bytes":18446744073709551615,"zombie":true,"reason":"its project has been quiet for 3 days","started":"Mon Jan  1 09:00:00 2024","label":"Vite","started_by":"Claude Code","session":77}]})json";

// The golden text with one piece replaced; the piece must occur exactly once.
std::string edit(std::string text, const std::string& from, const std::string& to) {
  // A piece that isn't found would leave the text unedited, and a lenient case would then pass
  // without testing anything.
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  // Starting one byte after the first hit also finds overlapping repeats. If nothing was found,
  // npos + 1 wraps round to 0 and the search simply fails again, so only the first expectation
  // reports it.
  EXPECT_EQ(text.find(from, at + 1), std::string::npos) << "ambiguous: " << from;
  // The expectations above don't end the function, and replace throws when its position is npos.
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(Records, FullReportIsWrittenExactlyAndRoundTrips) {
  const ScanReport report = testing::full_report();
  // The writer and the reader are each compared with something fixed, as a mistake they shared
  // would survive a round trip alone. The sample holds extremes such as 4294967295 commits and
  // 18446744073709551615 bytes, which would come out changed if they passed through a double.
  EXPECT_EQ(report_text(report), kGolden);
  const auto back = report_from_text(kGolden);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, report);
  EXPECT_EQ(report_text(*back), kGolden);
}

TEST(Records, FindingAndProcessWithNothingOptional) {
  // Optional keys come in two kinds. path, restore_command and clean_command are written as null
  // when empty, while apparent_bytes, note, dir_mtime, branch and cleaner are left out altogether.
  Finding f;
  f.id = "1";
  f.detector = "worktree";
  f.tier = Tier::Precious;
  f.label = "l";
  EXPECT_EQ(json::compact(to_json(f)),
            R"({"id":"1","detector":"worktree","tier":"precious","bytes":0,"label":"l","path":null,)"
            R"("restore_command":null,"clean_command":null})");

  // The same split holds here: cwd, project_id, project_name and reason become null, while
  // started, label, started_by and session disappear.
  Process p;
  p.kind = ProcessKind::HeadlessBrowser;
  EXPECT_EQ(json::compact(to_json(p)),
            R"({"pid":0,"ppid":0,"kind":"headless_browser","name":"","command":"","ports":[],"cwd":null,)"
            R"("project_id":null,"project_name":null,"uptime_secs":0,"rss_bytes":0,"zombie":false,"reason":null})");
}

// Git facts that couldn't be had are said on the project; reports saved before there was a
// word for it read as known, as they were.
TEST(Records, UnknownGitFactsAreWrittenOnlyWhenUnknown) {
  Flags f;
  f.git = true;
  f.unpushed = true;
  f.git_unknown = true;
  const std::string text = json::compact(to_json(f));
  EXPECT_EQ(text, R"({"git":true,"dirty":false,"dirty_files":0,"unpushed":true,"has_remote":false,"running":false,)"
                  R"("linked_worktree":false,"git_unknown":true})");
  const auto back = flags_from_json(*json::parse(text));
  ASSERT_TRUE(back) << back.error();
  EXPECT_TRUE(*back == f);
  f.git_unknown = false;
  // Writing the key only when it is true keeps the text of other reports unchanged, which the
  // comparisons with the golden text rely on.
  EXPECT_EQ(json::compact(to_json(f)).find("git_unknown"), std::string::npos);
  // The golden text has no git_unknown key, so it can stand for an older report. The missing key
  // reads as false instead of being a fault, unlike linked_worktree, which is required.
  const auto old = report_from_text(kGolden);
  ASSERT_TRUE(old) << old.error();
  for (const auto& p : old->projects) EXPECT_FALSE(p.flags.git_unknown) << p.name;
}

TEST(Records, EnumTextsAreExact) {
  for (auto s : {State::Alive, State::Dormant, State::Dead}) EXPECT_EQ(state_from_text(to_text(s)), s);
  for (auto t : {Tier::Regenerable, Tier::Redownloadable, Tier::Precious}) EXPECT_EQ(tier_from_text(to_text(t)), t);
  for (auto k : {ProcessKind::DevServer, ProcessKind::McpServer, ProcessKind::HeadlessBrowser, ProcessKind::ModelServer,
                 ProcessKind::Docker}) {
    EXPECT_EQ(process_kind_from_text(to_text(k)), k);
  }
  // The round trips above would pass with any spelling that both directions share, so one text is
  // compared literally. The two refusals below show that capitals matter.
  EXPECT_EQ(to_text(ProcessKind::ModelServer), "model_server");
  EXPECT_FALSE(state_from_text("Alive"));
  EXPECT_FALSE(process_kind_from_text("Docker"));
}

// One replacement for edit: from has to occur exactly once in the golden text, and to takes its
// place. The why text names the case when it fails. Both the faults and the lenient forms below
// use it.
struct Edit {
  const char* why;
  std::string from;
  std::string to;
};

// Any one fault anywhere makes the whole report unreadable.
TEST(Records, OneFaultRejectsTheWholeReport) {
  // Each piece has to be unique in the golden text, so some are picked by their value:
  // linked_worktree is false only in the second project. Range cases go one past the limit, as
  // from 4294967295 to 4294967296. Renaming processes to processez tests the missing key alone,
  // because an unknown key is no fault by itself. A repeated key is refused even when both values
  // are equal.
  const std::vector<Edit> faults = {
      {"duplicate key", R"({"id":"aaaaaaaaaaaaaaaa",)", R"({"id":"aaaaaaaaaaaaaaaa","id":"aaaaaaaaaaaaaaaa",)"},
      {"duplicate equal label", R"("label":"npm cache")", R"("label":"npm cache","label":"npm cache")"},
      {"state with capital", R"("state":"dead")", R"("state":"Alive")"},
      {"unknown state object", R"("state":"dead")", R"("state":{"Dead":null})"},
      {"state object with a value", R"("state":"dead")", R"("state":{"dead":1})"},
      {"process kind with capital", R"("kind":"mcp_server")", R"("kind":"Docker")"},
      {"process kind as object", R"("kind":"mcp_server")", R"("kind":{"docker":null})"},
      {"u32 out of range", R"("commit_count":4294967295)", R"("commit_count":4294967296)"},
      {"u16 out of range", R"("weekly":[0,65535,3])", R"("weekly":[0,65536,3])"},
      {"port out of range", R"("ports":[5173,65535])", R"("ports":[5173,65536])"},
      {"u64 out of range", R"("rss_bytes":18446744073709551615)", R"("rss_bytes":18446744073709551616)"},
      {"negative unsigned", R"("ppid":1)", R"("ppid":-1)"},
      {"fraction", R"("bytes":77,)", R"("bytes":77.0,)"},
      {"exponent", R"("duration_ms":1234)", R"("duration_ms":1e3)"},
      {"number as text", R"("total_bytes":10000)", R"("total_bytes":"10000")"},
      {"flag as number", R"("zombie":true)", R"("zombie":1)"},
      {"unknown git facts as text", R"("linked_worktree":false})", R"("linked_worktree":false,"git_unknown":"yes"})"},
      {"missing report key", R"("processes":)", R"("processez":)"},
      {"missing project flags", R"("flags":{"git":true)", R"("flagz":{"git":true)"},
      {"missing flags key", R"(,"linked_worktree":true})", "}"},
      {"missing tombstone key", R"("cause":"abandoned",)", ""},
      {"missing ports", R"("ports":[5173,65535],)", ""},
      {"required key null", R"("label":"npm cache")", R"("label":null)"},
      {"required time null", R"("last_activity_at":"2024-05-01T07:53:20Z")", R"("last_activity_at":null)"},
      {"weekly null", R"("weekly":[0,65535,3])", R"("weekly":null)"},
      {"bad time", R"("scanned_at":"2024-05-01T09:30:00.250Z")", R"("scanned_at":"2024-05-01 09:30")"},
      {"impossible date", R"("scanned_at":"2024-05-01T09:30:00.250Z")", R"("scanned_at":"2024-02-30T09:30:00Z")"},
      {"list of wrong items", R"("kind":["node","git"])", R"("kind":["node",1])"},
      {"trailing text", R"(,"session":77}]})", R"(,"session":77}]} x)"},
      {"second value", R"(,"session":77}]})", R"(,"session":77}]}{})"},
  };
  for (const auto& f : faults) {
    const std::string text = edit(kGolden, f.from, f.to);
    EXPECT_FALSE(report_from_text(text)) << f.why;
  }
  // A list is good JSON but no report, and an empty text is no JSON at all. Both must come back as
  // errors too.
  EXPECT_FALSE(report_from_text("[]"));
  EXPECT_FALSE(report_from_text(""));
}

// Forms that read, and the text each writes back.
TEST(Records, LenientFormsReadAndWriteBackCanonically) {
  // Several forms are changed on the way back. 11:30:00.25 at +02:00 is 09:30 in UTC and is
  // written with three digits as .250. An object with a single null member, such as dead, reads as
  // that word, though the faults above refuse it with a capital or with the value 1. A missing
  // born_at returns as null, while an empty weekly list, a null apparent_bytes and a false
  // git_unknown are dropped.
  const std::vector<Edit> forms = {
      {"unknown keys anywhere", R"({"version":1,)", R"({"later":{"x":[1,{"y":null}]},"version":1,)"},
      {"unknown key in a finding", R"("cleaner":"npm")", R"("cleaner":"npm","added_later":true)"},
      {"offset time", R"("scanned_at":"2024-05-01T09:30:00.250Z")", R"("scanned_at":"2024-05-01T11:30:00.25+02:00")"},
      {"missing optional", R"("name":"élan/ü","path":"/home/a/code/élan","kind":[],"state":"alive","born_at":null,)",
       R"("name":"élan/ü","path":"/home/a/code/élan","kind":[],"state":"alive",)"},
      {"empty weekly", R"("findings":[]})", R"("findings":[],"weekly":[]})"},
      {"git facts said known", R"("linked_worktree":false})", R"("linked_worktree":false,"git_unknown":false})"},
      {"state as unit object", R"("state":"dead")", R"("state":{"dead":null})"},
      {"tier as unit object", R"("tier":"redownloadable")", R"("tier":{"redownloadable":null})"},
      {"apparent bytes null", R"("bytes":77,)", R"("bytes":77,"apparent_bytes":null,)"},
      {"path missing", R"("label":"npm cache","path":null,)", R"("label":"npm cache",)"},
      {"unknown null key in a process", R"(,"session":77)", R"(,"session":77,"note":null)"},
      {"white space around", R"({"version":1,)", " \t\r\n{\"version\" : 1 ,"},
  };
  for (const auto& f : forms) {
    const auto back = report_from_text(edit(kGolden, f.from, f.to));
    // Stops at the first form that fails, since the report can't be taken from a result that holds
    // an error.
    ASSERT_TRUE(back) << f.why << ": " << back.error();
    EXPECT_EQ(report_text(*back), kGolden) << f.why;
  }

  // A version other than 1 reads and stays.
  const std::string v2 = edit(kGolden, R"({"version":1,)", R"({"version":2,)");
  const auto back = report_from_text(v2);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->version, 2u);
  // Neither reading nor writing puts the version back to 1, so the whole text comes out as it went
  // in.
  EXPECT_EQ(report_text(*back), v2);

  // Pretty text reads like compact text.
  const auto pretty = report_from_text(json::pretty(*json::parse(kGolden)));
  ASSERT_TRUE(pretty);
  EXPECT_EQ(report_text(*pretty), kGolden);
}

TEST(Records, TimesKeepZeroThreeSixOrNineFractionDigits) {
  // The writer uses the shortest of these lengths that loses nothing. 250'000'000 nanoseconds fit
  // in three digits, 5'000 are five microseconds and need six, and 7 needs all nine.
  const std::vector<std::pair<std::uint32_t, std::string>> cases = {
      {0, "2024-05-01T09:30:00Z"},
      {250'000'000, "2024-05-01T09:30:00.250Z"},
      {123'456'000, "2024-05-01T09:30:00.123456Z"},
      {5'000, "2024-05-01T09:30:00.000005Z"},
      {7, "2024-05-01T09:30:00.000000007Z"},
  };
  for (const auto& [nanos, text] : cases) {
    Project p;
    // 1714555800 is 2024-05-01T09:30:00Z, the second that all the cases share, so only the
    // fraction differs between them.
    p.last_activity_at = time::from_unix(1714555800, nanos);
    const auto j = to_json(p);
    EXPECT_EQ(j["last_activity_at"], text);
    // The rest of the Project keeps its defaults, so this also shows that a project with nothing
    // else filled in can be read back.
    const auto back = project_from_json(j);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->last_activity_at, p.last_activity_at);
  }
}

}  // namespace
}  // namespace dustpail
