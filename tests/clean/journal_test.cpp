/*
 * Pins down the journal's on-disk form and what reading it back tolerates. An item is turned into
 * JSON and nested in an entry, which is appended as one line; reading takes the file line by line
 * and drops what it can't parse. Most tests build on the same item, held once as a struct and once
 * as its exact text, so the two have to change together. Files are made in a temporary folder per
 * test, and a full disk is imitated by a file size limit that lasts for one scope.
 */
#include "core/clean/journal.h"

#include <sys/stat.h>

#include <cerrno>
#include <regex>

#include <gtest/gtest.h>

#include "core/base/json.h"
#include "tests/support/support.h"

namespace dustpail::clean {
namespace {

using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// Leaves method and min_idle_days at their defaults, which the text below spells out as "delete"
// and 45. A changed default therefore breaks the exact comparisons as well as the test for missing
// keys.
Item sample_item() {
  Item i;
  i.project_id = "p1";
  i.project_name = "shop";
  i.project_path = "/home/u/shop";
  i.path = "/home/u/shop/node_modules";
  i.label = "node_modules";
  i.kind = "npm packages";
  i.bytes = 1234;
  i.restore = {{"npm", "install"}};
  i.restore_dir = "/home/u/shop";
  return i;
}

// Compared as a string, so key order and the lack of spaces count. Tests also cut pieces out of it
// by exact match, so a reworded piece has to be changed there too.
constexpr const char* kItemText =
    R"({"project_id":"p1","project_name":"shop","project_path":"/home/u/shop","path":"/home/u/shop/node_modules",)"
    R"("label":"node_modules","kind":"npm packages","bytes":1234,"restore":[["npm","install"]],)"
    R"("restore_dir":"/home/u/shop","method":"delete","min_idle_days":45})";

// Bad JSON and a well-formed document of the wrong shape both come back as a failure, so callers
// needn't care which step refused the text.
Result<Item> item_from_text(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return fail(doc.error());
  return item_from_json(*doc);
}

TEST(ItemJson, ExactFormAndRoundTrip) {
  EXPECT_EQ(json::compact(to_json(sample_item())), kItemText);
  Item wt = sample_item();
  wt.method = Method::RemoveWorktree;
  wt.min_idle_days = 14;
  wt.restore = {};
  const auto back = item_from_json(to_json(wt));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, wt);
  // An empty restore list is still written out as [], not left out.
  EXPECT_EQ(json::compact(to_json(wt)).find(R"("restore":[],)") != std::string::npos, true);
  EXPECT_NE(json::compact(to_json(wt)).find(R"("method":"remove_worktree","min_idle_days":14})"), std::string::npos);
}

TEST(ItemJson, DefaultsAndStrictness) {
  // Without method and min_idle_days, with an unknown key.
  const auto lean = item_from_text(
      R"({"project_id":"p","project_name":"n","project_path":"/r","path":"/r/dist","label":"dist","kind":"",)"
      R"("bytes":0,"restore":[],"restore_dir":"/r","extra":[1,2]})");
  ASSERT_TRUE(lean) << lean.error();
  EXPECT_EQ(lean->method, Method::Delete);
  EXPECT_EQ(lean->min_idle_days, 45);

  const std::string full = kItemText;
  // Swaps the first match of a piece of the valid text, so each case differs from it in one place.
  // The piece must be present: otherwise find gives npos and replace throws std::out_of_range.
  const auto with = [&](std::string from, std::string to) {
    std::string t = full;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  // A key with a default may be absent, but not present with a bad value: leaving out method gives
  // Delete, while null is refused.
  const std::vector<std::string> unreadable = {
      with(R"("label":"node_modules",)", ""),                              // missing required key
      with(R"("kind":"npm packages")", R"("kind":"a","kind":"b")"),        // duplicate key
      with(R"("bytes":1234)", R"("bytes":-1)"),                            // wrong range
      with(R"("bytes":1234)", R"("bytes":12.5)"),                          // fraction
      with(R"("restore":[["npm","install"]])", R"("restore":["npm install"])"),  // wrong shape
      with(R"("method":"delete")", R"("method":"trash")"),                // unknown method
      with(R"("method":"delete")", R"("method":null)"),
      with(R"("min_idle_days":45)", R"("min_idle_days":"45")"),
      with(R"("path":"/home/u/shop/node_modules")", R"("path":null)"),
  };
  for (const auto& text : unreadable) EXPECT_FALSE(item_from_text(text)) << text;
}

TEST(RunId, TwentyCharactersSortableByTime) {
  const std::regex shape("^[0-9]{8}-[0-9]{6}-[0-9a-f]{4}$");
  // Picks the date digits out of the timestamp: "2025-01-02T..." becomes "20250102".
  const auto day = [] {
    const std::string t = time::rfc3339(time::now());
    return t.substr(0, 4) + t.substr(5, 2) + t.substr(8, 2);
  };
  // The day is read on both sides of the call, so a run that crosses midnight still matches one of
  // them.
  const std::string before = day();
  const std::string id = new_run_id(testing::plain_env());
  const std::string after = day();
  EXPECT_EQ(id.size(), 20u);
  EXPECT_TRUE(std::regex_match(id, shape)) << id;
  EXPECT_TRUE(id.substr(0, 8) == before || id.substr(0, 8) == after) << id;
}

TEST(Journal, AppendsPrivateLinesInTheExactForm) {
  TempDir t;
  // Neither state nor deeper is created here, so the first append has to make both folders.
  const fs::path journal = t / "state" / "deeper" / "journal.jsonl";
  JournalEntry planned{"20250102-030405-00ab", time::from_unix(1735787045, 123456789), "planned", sample_item(), {}};
  JournalEntry failed = planned;
  failed.status = "failed";
  failed.ts = time::from_unix(1735787046);
  failed.reason = "Permission denied (os error 13)";
  ASSERT_TRUE(append(journal, planned));
  ASSERT_TRUE(append(journal, failed));

  struct stat st{};
  ASSERT_EQ(::stat(journal.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The fraction is written only when there is one: nine digits for the first entry, none for the
  // second. A missing reason drops its key. The x delimiter is needed because the reason's text
  // holds a parenthesis followed by a quote, which would end a plain raw string.
  EXPECT_EQ(testing::read_file(journal),
            std::string(R"({"run":"20250102-030405-00ab","ts":"2025-01-02T03:04:05.123456789Z","status":"planned","item":)") +
                kItemText + "}\n" +
                R"({"run":"20250102-030405-00ab","ts":"2025-01-02T03:04:06Z","status":"failed","item":)" + kItemText +
                R"x(,"reason":"Permission denied (os error 13)"})x" + "\n");
  EXPECT_EQ(read_journal(journal), (std::vector<JournalEntry>{planned, failed}));
}

// Following the link would write journal lines into whatever file it points to, so the append has
// to fail and leave the target as it was.
TEST(Journal, RefusesALinkInTheFilesPlace) {
  TempDir t;
  write_file(t / "elsewhere.txt", "keep");
  fs::create_symlink(t / "elsewhere.txt", t / "journal.jsonl");
  const auto r = append(t / "journal.jsonl", JournalEntry{"r", time::now(), "planned", sample_item(), {}});
  ASSERT_FALSE(r);
  EXPECT_EQ(testing::read_file(t / "elsewhere.txt"), "keep");
  EXPECT_TRUE(read_journal(t / "journal.jsonl").empty());
}

TEST(Journal, ABadLineCostsOnlyItself) {
  TempDir t;
  const std::string good = std::string(R"({"run":"a","ts":"2025-01-02T05:04:05+02:00","status":"done","item":)") +
                           kItemText + "}";
  // A null reason reads as no reason, and the unknown key is passed over. The line is written
  // below with a carriage return before its line break, which must not spoil it either.
  const std::string null_reason = std::string(R"({"run":"b","ts":"2025-01-02T03:04:05Z","status":"skipped","item":)") +
                                  kItemText + R"(,"reason":null,"later":true})";
  const std::string lines[] = {
      good,
      "not json",
      "",
      std::string(R"({"run":"x","ts":"2025-01-02T03:04:05Z","status":"done"})"),  // no item
      std::string(R"({"run":"x","run":"y","ts":"2025-01-02T03:04:05Z","status":"done","item":)") + kItemText + "}",
      std::string("{\"run\":\"\xff\xfe\",") + std::string(R"("ts":"2025-01-02T03:04:05Z","status":"done","item":)") + kItemText + "}",
      null_reason + "\r",
  };
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  text += good;  // a last line without its line break still counts
  write_file(t / "journal.jsonl", text, 0600);

  const auto entries = read_journal(t / "journal.jsonl");
  // Of the eight lines, the first, the one with the null reason and the unterminated last one
  // survive.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].run, "a");
  // 05:04:05 at +02:00 is 03:04:05 UTC.
  EXPECT_EQ(entries[0].ts, time::from_unix(1735787045));  // the offset is taken to UTC
  EXPECT_EQ(entries[0].item, sample_item());
  EXPECT_EQ(entries[1].run, "b");
  EXPECT_FALSE(entries[1].reason);
  EXPECT_EQ(entries[2].run, "a");
}

TEST(Journal, AFailedAppendLeavesNoTornLineToSwallowTheNext) {
  TempDir t;
  const fs::path journal = t / "journal.jsonl";
  const auto entry = [](const char* run, std::string_view status) {
    return JournalEntry{run, time::from_unix(1'700'000'000), std::string(status), sample_item(), {}};
  };
  ASSERT_TRUE(append(journal, entry("run-a", kPlanned)));
  const auto before = testing::read_file(journal);
  {
    // The disk fills up in the middle of the next line.
    testing::FileSizeLimit full(before.size() + 40);
    // The limit leaves room for 40 bytes, far less than one entry, so the write breaks off inside
    // the line.
    const auto failed = append(journal, entry("run-a", kDone));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text, os_error_text(EFBIG));
  }
  EXPECT_EQ(testing::read_file(journal), before) << "the part that got out is cut off again";
  // Had the torn bytes stayed, this entry would be glued to them and both lost as one unreadable
  // line.
  ASSERT_TRUE(append(journal, entry("run-b", kPlanned)));
  ASSERT_TRUE(append(journal, entry("run-b", kDone)));
  std::vector<std::string> read;
  for (const auto& e : read_journal(journal)) read.push_back(e.run + " " + e.status);
  EXPECT_EQ(read, (std::vector<std::string>{"run-a planned", "run-b planned", "run-b done"}));
}

TEST(Journal, AnAppendStartsOnALineOfItsOwn) {
  TempDir t;
  const fs::path journal = t / "journal.jsonl";
  // A line torn by a crash, left without its line break.
  write_file(journal, R"({"run":"old","ts":"2025-01-02T03:04:05Z","sta)", 0600);
  // The file doesn't end in a line break, so the append has to put one in before its own entry.
  ASSERT_TRUE(append(journal, JournalEntry{"run-c", time::from_unix(1'700'000'000), std::string(kDone), sample_item(), {}}));
  const auto entries = read_journal(journal);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].run, "run-c");
  // The torn piece is kept as it was, on a line that reading skips; earlier content isn't
  // rewritten.
  EXPECT_TRUE(testing::read_file(journal).starts_with(R"({"run":"old","ts":"2025-01-02T03:04:05Z","sta)" "\n{"));
}

TEST(Journal, MissingOrForeignFileReadsEmpty) {
  TempDir t;
  EXPECT_TRUE(read_journal(t / "absent.jsonl").empty());
  // Giving a file to another user takes root, so other users skip this part. The line is a valid
  // entry and root can read the file whatever its mode, so the empty result comes from the owner
  // being someone else.
  if (testing::is_root()) {
    write_file(t / "foreign.jsonl", std::string(R"({"run":"a","ts":"2025-01-02T03:04:05Z","status":"done","item":)") +
                                        kItemText + "}\n");
    ASSERT_EQ(::chown((t / "foreign.jsonl").c_str(), 65534, 65534), 0);
    EXPECT_TRUE(read_journal(t / "foreign.jsonl").empty());
  }
}

}  // namespace
}  // namespace dustpail::clean
