// The leak report: its compact JSON, the strict reader and "leaks.json" in the state folder.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/base/time.h"
#include "core/safety/leaks.h"
#include "tests/support/support.h"

namespace dustpail::leaks {
namespace {

using testing::World;

// Gives every field of the report itself a value other than its default, so a field lost in
// writing or reading shows up in the comparison. The project's visibility and the remote's repo
// stay empty to show that both are written as null, not left out.
Report sample() {
  Report r;
  // The second argument is in nanoseconds: 517'304'000 is 0.517304 s, which the text shows with
  // six digits after the point.
  r.at = time::from_unix(1'777'886'102, 517'304'000);
  r.checked = 3;
  ProjectLeaks p;
  p.name = "shop";
  p.path = "/home/u/code/shop";
  p.findings = {{"src/.env", ".env file", Severity::High, true}, {"ci/test.txt", "Stripe test key", Severity::Low, false}};
  p.remote = Remote{"github.com", "octo", std::nullopt};
  p.pushed = true;
  r.projects = {p};
  r.skipped = {{"big", "too big to check in time"}};
  r.sigs = {{"/home/u/code/shop", "00112233445566ff"}};
  r.reused = 1;
  r.too_big = {{"/home/u/code/big", "0123456789abcdef"}};
  r.stat_sigs = {{"/home/u/code/shop", "fedcba9876543210"}};
  return r;
}

TEST(LeakReport, CompactTextWithEveryFieldInOrder) {
  EXPECT_EQ(report_text(sample()),
            R"({"at":"2026-05-04T09:15:02.517304Z","checked":3,"projects":[{"name":"shop","path":"/home/u/code/shop",)"
            R"("findings":[{"file":"src/.env","kind":".env file","severity":"high","in_current_files":true},)"
            R"({"file":"ci/test.txt","kind":"Stripe test key","severity":"low","in_current_files":false}],)"
            R"("remote":{"host":"github.com","owner":"octo","repo":null},"public":null,"pushed":true}],)"
            R"("skipped":[["big","too big to check in time"]],"sigs":{"/home/u/code/shop":"00112233445566ff"},)"
            R"("reused":1,"too_big":{"/home/u/code/big":"0123456789abcdef"},)"
            R"("stat_sigs":{"/home/u/code/shop":"fedcba9876543210"}})");
  // Reading the text back must give an equal report, including the fraction of the second and the
  // empty optional values.
  const auto back = report_from_text(report_text(sample()));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, sample());

  // The other end of the format: a time on a whole second is written without a fraction, and empty
  // lists and maps are written out instead of being dropped.
  Report empty;
  empty.at = time::from_unix(1'700'000'000);
  const auto read = report_from_text(report_text(empty));
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(read->projects.empty());
  EXPECT_EQ(report_text(empty),
            R"({"at":"2023-11-14T22:13:20Z","checked":0,"projects":[],"skipped":[],"sigs":{},"reused":0,)"
            R"("too_big":{},"stat_sigs":{}})");
}

// Holds only the keys a project must have. It has to end in its closing brace, because the tests
// add further keys just before the last character.
const std::string kProject =
    R"({"name":"p","path":"/p","findings":[{"file":"a","kind":"AWS key","severity":"high","in_current_files":false}],)"
    R"("pushed":false})";

// Leaves out sigs, reused, too_big and stat_sigs, so a successful read shows that they are
// optional. The time carries an offset on purpose.
std::string with_project(const std::string& project) {
  return R"({"at":"2026-05-04T11:15:02+02:00","checked":1,"projects":[)" + project + R"(],"skipped":[]})";
}

TEST(LeakReport, OptionalKeysReadAsTheirDefaults) {
  const auto r = report_from_text(with_project(kProject));
  ASSERT_TRUE(r.has_value()) << r.error();
  // 11:15:02 at +02:00 is 09:15:02 UTC, the same second as in sample().
  EXPECT_EQ(r->at, time::from_unix(1'777'886'102));  // offsets become UTC
  EXPECT_TRUE(r->sigs.empty() && r->too_big.empty() && r->stat_sigs.empty());
  EXPECT_EQ(r->reused, 0u);
  ASSERT_EQ(r->projects.size(), 1u);
  EXPECT_FALSE(r->projects[0].remote.has_value());
  EXPECT_FALSE(r->projects[0].is_public.has_value());

  std::string nulls = kProject;
  // Inserting at size - 1 puts the new keys inside the object, before its closing brace. An
  // explicit null must read the same as a key that is not there.
  nulls.insert(nulls.size() - 1, R"(,"remote":null,"public":null)");
  EXPECT_EQ(report_from_text(with_project(nulls))->projects[0], r->projects[0]);

  std::string local = kProject;
  // A remote needs only its host; the absent owner and repo read as empty. The unknown key holds a
  // nested value, so the reader has to step over a whole structure and not just one word.
  local.insert(local.size() - 1, R"(,"remote":{"host":"local"},"future":[1,{"x":2}])");
  const auto l = report_from_text(with_project(local));
  ASSERT_TRUE(l.has_value()) << l.error();
  EXPECT_EQ(l->projects[0].remote, (Remote{"local", std::nullopt, std::nullopt}));
  // An unknown key is dropped at the next write.
  EXPECT_EQ(report_text(*l).find("future"), std::string::npos);
}

TEST(LeakReport, DamagedTextsDoNotRead) {
  const std::string ok = with_project(kProject);
  ASSERT_TRUE(report_from_text(ok).has_value());
  // Returns a changed copy and leaves ok alone. The text in from must occur in ok: otherwise find
  // gives npos and replace throws. Only the first occurrence is changed.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string s = ok;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // Each row makes one change to a text that was just shown to read, so a refusal can only come
  // from that change. The signature row cuts off the final brace, adds its key and closes the
  // object again.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"capital severity", replaced(R"("high")", R"("High")")},
      {"skipped of one", replaced(R"("skipped":[])", R"("skipped":[["only"]])")},
      {"skipped of three", replaced(R"("skipped":[])", R"("skipped":[["a","b","c"]])")},
      {"missing at", replaced(R"("at":"2026-05-04T11:15:02+02:00",)", "")},
      {"missing pushed", replaced(R"(,"pushed":false)", "")},
      {"missing finding key", replaced(R"(,"in_current_files":false)", "")},
      {"remote without host", replaced(R"("pushed":false)", R"("pushed":false,"remote":{"owner":"o"})")},
      {"duplicate key", replaced(R"("checked":1)", R"("checked":1,"checked":2)")},
      {"count as fraction", replaced(R"("checked":1)", R"("checked":1.5)")},
      {"signature not text", ok.substr(0, ok.size() - 1) + R"(,"sigs":{"/p":1}})"},
      {"text after the value", ok + "x"},
      {"wrong type", replaced(R"("pushed":false)", R"("pushed":"no")")},
  };
  // The first item of the pair names the damage when a row fails.
  for (const auto& [what, text] : cases) EXPECT_FALSE(report_from_text(text).has_value()) << what;
}

TEST(LeakReport, HighCountsHighFindingsOnly) {
  ProjectLeaks p;
  EXPECT_EQ(p.high(), 0u);
  p.findings = {{"a", "Stripe test key", Severity::Low, true}};
  EXPECT_EQ(p.high(), 0u);
  p.findings.push_back({"b", "AWS key", Severity::High, true});
  // This finding exists only in the history and still counts: high() goes by severity, not by
  // whether the file is still there. Two of the three findings are high.
  p.findings.push_back({"c", ".env file", Severity::High, false});
  EXPECT_EQ(p.high(), 2u);
}

TEST(LeakReport, SavedPrivatelyAndLoadedBack) {
  World world;
  // With nothing saved yet, load gives no report.
  EXPECT_FALSE(load(world.env()).has_value());
  ASSERT_TRUE(save(world.env(), sample()).has_value());
  const fs::path path = world.state() / "leaks.json";
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions: read and write for the owner,
  // nothing for group and others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The file holds exactly the report text, with no line break added at its end.
  EXPECT_EQ(testing::read_file(path), report_text(sample()));
  EXPECT_EQ(load(world.env()), sample());

  // A damaged file reads as no report and is left as it is.
  testing::write_file(path, "{\"at\":", 0600);
  EXPECT_FALSE(load(world.env()).has_value());
  EXPECT_EQ(testing::read_file(path), "{\"at\":");
}

TEST(LeakReport, ForeignStateFolderGivesItsSentenceAndNoFile) {
  World world;
  fs::create_directories(world.state());
  // Handing a folder to another user takes root, so the test is skipped for anyone else. Root
  // could write into the folder regardless, which means the refusal checked below comes from the
  // ownership check and not from a denied write.
  if (testing::is_root()) {
    ASSERT_EQ(::chown(world.state().c_str(), 65534, 65534), 0);
  } else {
    GTEST_SKIP() << "needs root to hand the folder to another user";
  }
  const auto saved = save(world.env(), sample());
  ASSERT_FALSE(saved.has_value());
  // The sentence names the state folder, not the file inside it, since the folder's owner is what
  // has to change.
  EXPECT_EQ(saved.error(), world.state().string() + " belongs to another user. Fix its owner, then try again.");
  EXPECT_FALSE(fs::exists(world.state() / "leaks.json"));
  EXPECT_FALSE(load(world.env()).has_value());
}

}  // namespace
}  // namespace dustpail::leaks
