/*
 * Follows the weekly review from one choice about a project to the saved file and the figures
 * drawn from it. A choice goes through decide, which takes the earlier decisions from disk,
 * appends one and saves the lot; load or load_checked then reads it back. The queue, the finish
 * list and the week summary work on a ReviewState and a time passed in, so their limits can be
 * tested to the second. The tests that touch files build their own World, and they share one rule:
 * a review that can't be read whole is not written over.
 */
#include "core/clean/review.h"

#include <gtest/gtest.h>

#include "core/base/cache.h"
#include "core/base/state.h"
#include "core/clean/journal.h"
#include "tests/clean/fixture.h"
#include "tests/support/support.h"

namespace dustpail::review {
namespace {

using testing::kDay;
using testing::World;
using testing::write_file;
using std::chrono::seconds;
namespace fs = std::filesystem;

// Wednesday 2025-01-15 12:00 UTC, ISO week 3; its Monday starts at 1736726400.
const time::Timestamp kNow = time::from_unix(1736942400);
// kNow is 216000 seconds, or 60 hours, past this start, so an entry at kMonday - 60 s belongs to
// last week and one at kMonday + 60 s to the current one.
const time::Timestamp kMonday = time::from_unix(1736726400);

// With freeable_bytes at 0 the project gets no finding, rather than a finding of 0 bytes. The
// remote flag makes it count as backed up; a test about work that exists on one machine has to
// turn it off.
model::Project quiet(const std::string& name, model::State state, std::uint64_t freeable_bytes = 0,
                     std::int64_t active_days_ago = 60) {
  std::vector<model::Finding> findings;
  if (freeable_bytes) findings.push_back(testing::regen_finding("/p/" + name + "/node_modules", freeable_bytes));
  auto p = testing::project_record("/p/" + name, state, std::move(findings));
  p.last_activity_at = kNow - seconds(active_days_ago * kDay);
  p.flags.has_remote = true;
  return p;
}

// The path is built the same way as in quiet, so a decision and a project given the same name meet
// in the queue.
Decision decision(const std::string& name, Choice c, time::Timestamp at, std::optional<time::Timestamp> until = {}) {
  return Decision{"/p/" + name, name, c, at, until, 0};
}

std::vector<std::string> names(const std::vector<model::Project>& ps) {
  std::vector<std::string> out;
  for (const auto& p : ps) out.push_back(p.name);
  return out;
}

// The days asked for are held between 1 and 90, with 7 when none are given: 0 becomes 1 and 500
// becomes 90. Skip and Clean get 30 too, to show that they ignore it and store no end.
TEST(Review, DecideSetsSnoozeLengthsAndSaves) {
  World w;
  // The current time is needed because save drops old entries; decisions dated kNow could be
  // missing when the state is loaded back.
  const auto now = time::now();
  const auto p = quiet("app", model::State::Dormant, 5'000'000);
  const struct {
    Choice choice;
    std::optional<std::uint64_t> days;
    std::optional<std::int64_t> want_days;
  } cases[] = {
      {Choice::Snooze, 0, 1}, {Choice::Snooze, 500, 90}, {Choice::Snooze, std::nullopt, 7}, {Choice::Snooze, 30, 30},
      {Choice::Skip, 30, std::nullopt}, {Choice::Clean, 30, std::nullopt},
  };
  std::size_t n = 0;
  for (const auto& c : cases) {
    auto s = decide(w.env(), p, c.choice, c.days, now);
    ASSERT_TRUE(s) << s.error();
    // The count grows although no state is passed in, since decide starts from the saved file.
    // Repeated choices for one project are appended, not merged.
    ASSERT_EQ(s->decisions.size(), ++n);
    const auto& d = s->decisions.back();
    EXPECT_EQ(d.bytes, 5'000'000u);
    if (c.want_days) EXPECT_EQ(d.until, now + seconds(*c.want_days * kDay));
    else EXPECT_FALSE(d.until);
  }
  EXPECT_EQ(load(w.env()).decisions.size(), 6u);
  EXPECT_EQ(load(w.env()).decisions[0].name, "app");
}

TEST(Review, FileFormatAndLenientDoneList) {
  World w;
  ReviewState s;
  s.decisions.push_back(Decision{"/p/a", "a", Choice::Snooze, time::now(), time::now() + seconds(kDay), 12});
  s.decisions.push_back(Decision{"/p/b", "b", Choice::Clean, time::from_unix(time::unix_seconds(time::now())), {}, 0});
  s.done.push_back(Done{"/p/c", time::from_unix(time::unix_seconds(time::now()))});
  ASSERT_TRUE(save(w.env(), s));
  const std::string text = testing::read_file(*path(w.env()));
  EXPECT_EQ(text, state_text(s));
  EXPECT_FALSE(text.ends_with('\n'));
  EXPECT_NE(text.find("{\n  \"decisions\": [\n    {\n      \"path\": \"/p/a\",\n      \"name\": \"a\",\n      \"choice\": "
                      "\"snooze\",\n      \"at\": "),
            std::string::npos);
  EXPECT_EQ(text.find("\"until\"", text.find("\"/p/b\"")), std::string::npos);  // left out when none
  EXPECT_EQ(load(w.env()), s);

  const auto read_at = time::from_unix(1700000000);
  // A bare path has no time of its own and takes read_at. Midnight at +01:00 is 23:00 UTC the day
  // before, 1735689600 - 3600 = 1735686000. The unknown key v is passed over.
  const auto lenient = state_from_text(R"({"decisions":[],"done":["/p/x",{"path":"/p/y","at":"2025-01-01T00:00:00+01:00"}],"v":1})",
                                       read_at);
  ASSERT_TRUE(lenient) << lenient.error();
  EXPECT_EQ(lenient->done, (std::vector<Done>{{"/p/x", read_at}, {"/p/y", time::from_unix(1735686000)}}));

  // Refused for a missing decisions key, an unknown choice, a repeated key and a done entry that
  // is a number. One bad entry rejects the whole text, and load turns that into an empty state.
  for (const char* bad : {R"({"done":["/p/x"]})", R"({"decisions":[{"path":"/p","name":"n","choice":"later","at":"2025-01-01T00:00:00Z"}]})",
                          R"({"decisions":[],"decisions":[]})", R"({"decisions":[],"done":[3]})"}) {
    EXPECT_FALSE(state_from_text(bad, read_at)) << bad;
    write_file(*path(w.env()), bad, 0600);
    EXPECT_EQ(load(w.env()), ReviewState{}) << bad;
  }
}

// The time old is taken before save runs, so those entries are at least 366 days old when it
// looks. The new one is 600 seconds younger, which leaves a slow test run ten minutes to spare.
TEST(Review, SaveDropsEntriesOlderThan366Days) {
  World w;
  const auto old = time::now() - seconds(366 * kDay);
  ReviewState s;
  s.decisions.push_back(Decision{"/p/old", "old", Choice::Skip, old, {}, 0});
  s.decisions.push_back(Decision{"/p/new", "new", Choice::Skip, old + seconds(600), {}, 0});
  s.done.push_back(Done{"/p/old", old});
  ASSERT_TRUE(save(w.env(), s));
  EXPECT_EQ(s.decisions.size(), 2u);  // the caller's state is unchanged
  const auto saved = load(w.env());
  ASSERT_EQ(saved.decisions.size(), 1u);
  EXPECT_EQ(saved.decisions[0].path, "/p/new");
  EXPECT_TRUE(saved.done.empty());
}

TEST(Review, NoStateFolder) {
  World w;
  // Both are unset so that no place for the state folder is left. Saving reports that, while
  // reading falls back to an empty state and 0 freed bytes.
  w.env().state_dir.reset();
  w.env().home.reset();
  EXPECT_EQ(save(w.env(), ReviewState{}).error(), "No place to save the review.");
  EXPECT_EQ(load(w.env()), ReviewState{});
  EXPECT_EQ(week_with_freed(w.env(), ReviewState{}, kNow).freed, 0u);
}

TEST(Review, ADamagedFileIsKeptAndNoDecisionOverwritesIt) {
  World w;
  const fs::path file = w.state() / "review.json";
  // One stray comma: the whole file no longer reads.
  const std::string damaged =
      R"({"decisions":[{"path":"/p/old","name":"old","choice":"finish","at":"2025-01-01T00:00:00Z","bytes":5},],"done":[]})";
  write_file(file, damaged, 0600);
  const auto p = quiet("new", model::State::Dormant);
  const auto decided = decide(w.env(), p, Choice::Skip, std::nullopt, kNow);
  ASSERT_EQ(testing::bad_copies(file).size(), 1u);
  const fs::path copy = testing::bad_copies(file).front();
  const std::string sentence = "DustPail couldn't read its weekly review, " + file.string() + ". A copy is kept in " +
                               copy.filename().string() + ". Fix the file or move it aside, then try again.";
  EXPECT_EQ(testing::error_of(decided), sentence);
  // Later attempts by either writer must find the existing copy and name it again, or retries
  // would pile up files.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(testing::error_of(decide(w.env(), p, Choice::Skip, std::nullopt, kNow)), sentence);
    EXPECT_EQ(testing::error_of(mark_done(w.env(), "/p/new")), sentence);
    EXPECT_EQ(testing::read_file(file), damaged) << "the damaged file is left as it was";
    EXPECT_EQ(testing::bad_copies(file), std::vector<fs::path>{copy});
    EXPECT_EQ(testing::read_file(copy), damaged);
  }
  // A copy of other, older text beside it stays as it is.
  write_file(w.state() / "review.json.bad", "older damage", 0600);
  // With the first copy gone, the next attempt has to make one again, this time beside a
  // review.json.bad that holds other text and must not be replaced.
  fs::remove(copy);
  EXPECT_FALSE(decide(w.env(), p, Choice::Skip, std::nullopt, kNow));
  EXPECT_EQ(testing::read_file(w.state() / "review.json.bad"), "older damage");
  ASSERT_EQ(testing::bad_copies(file).size(), 2u);
  EXPECT_EQ(testing::read_file(testing::bad_copies(file).back()), damaged);
  // Reading for display still gives the empty state.
  EXPECT_EQ(load(w.env()), ReviewState{});

  // Once the user moved it aside, deciding works again.
  fs::remove(file);
  EXPECT_TRUE(decide(w.env(), p, Choice::Skip, std::nullopt, kNow));
}

// The review screen's reading says when the saved review can't be read whole, as a change's
// does, and keeps the damaged text in a copy; no file, or one that reads, says nothing.
TEST(Review, TheScreensReadingSaysWhenTheFileIsDamaged) {
  World w;
  const fs::path file = w.state() / "review.json";
  const std::string snoozed =
      R"({"decisions":[{"path":"/p/old","name":"old","choice":"snooze","at":"2025-01-13T00:00:00Z","until":"2025-02-13T00:00:00Z"}]})";
  const auto none = load_checked(w.env());
  EXPECT_EQ(none.state, ReviewState{});
  EXPECT_EQ(none.notice, std::nullopt);

  write_file(file, snoozed, 0600);
  const auto whole = load_checked(w.env());
  EXPECT_EQ(whole.state.decisions.size(), 1u);
  EXPECT_EQ(whole.notice, std::nullopt);

  // This cuts off the closing ] and }. The one decision is still legible, but the text isn't valid
  // JSON any more, so the state comes back empty instead of with the entries read so far.
  const std::string damaged = snoozed.substr(0, snoozed.size() - 2);
  write_file(file, damaged, 0600);
  const auto broken = load_checked(w.env());
  EXPECT_EQ(broken.state, ReviewState{});
  ASSERT_EQ(testing::bad_copies(file).size(), 1u);
  EXPECT_EQ(testing::read_file(testing::bad_copies(file).front()), damaged);
  EXPECT_EQ(broken.notice, "DustPail couldn't read its weekly review, " + file.string() +
                               ", so the review shows none of your earlier decisions. A copy is kept in " +
                               testing::bad_copies(file).front().filename().string() +
                               ". Fix the file or move it aside, then try again.");
  EXPECT_EQ(load_checked(w.env()).notice, broken.notice) << "read again, the same copy is named";
  EXPECT_EQ(testing::read_file(file), damaged) << "the damaged file is left as it was";

  fs::remove(file);
  write_file(w.home() / "elsewhere.json", snoozed);
  // The target would read well, so the link itself is the reason to refuse. The notice says so in
  // brackets and names no copy.
  fs::create_symlink(w.home() / "elsewhere.json", file);
  EXPECT_EQ(load_checked(w.env()).notice, "DustPail couldn't read its weekly review, " + file.string() +
                                              " (it's a link), so the review shows none of your earlier decisions. Fix "
                                              "that file or move it aside, then try again.");
}

// The byte 0xE9 is é in Latin-1, but with a quote after it, it can't begin a UTF-8 character. The
// copy has to match to the byte, because a replaced character would lose the path the user needs
// to repair.
TEST(Review, BytesThatArentUtf8AreKeptByteForByte) {
  World w;
  const fs::path file = w.state() / "review.json";
  const std::string latin1 = R"({"decisions":[{"path":"/p/caf)" "\xe9" R"(","name":"x","choice":"finish","at":"2025-01-01T00:00:00Z"}]})";
  write_file(file, latin1, 0600);
  const auto done = mark_done(w.env(), "/p/new");
  EXPECT_EQ(testing::only_bad_copy(file), latin1);
  EXPECT_EQ(testing::error_of(done), "DustPail couldn't read its weekly review, " + file.string() + ". A copy is kept in " +
                                         testing::bad_copies(file).front().filename().string() +
                                         ". Fix the file or move it aside, then try again.");
  EXPECT_EQ(testing::read_file(file), latin1);
}

// Following the link would let a decision change a file elsewhere. Link and target must both stay
// as they are, though the target holds a valid review.
TEST(Review, AFileThatMayNotBeReadIsNotOverwritten) {
  World w;
  const fs::path file = w.state() / "review.json";
  fs::create_directories(w.state());
  write_file(w.home() / "elsewhere.json", R"({"decisions":[]})");
  fs::create_symlink(w.home() / "elsewhere.json", file);
  const auto r = decide(w.env(), quiet("new", model::State::Dormant), Choice::Skip, std::nullopt, kNow);
  EXPECT_EQ(testing::error_of(r), "DustPail couldn't read its weekly review, " + file.string() +
                                      " (it's a link). Fix that file or move it aside, then try again.");
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(testing::read_file(w.home() / "elsewhere.json"), R"({"decisions":[]})");
}

// Cleaning depends on knowing what is protected, so a cut-off list stops the decision with the
// list's own error, before anything is saved. Finish goes through with the same damage in place.
TEST(Review, ACleanDecisionRefusesWithoutAReadableProtectedList) {
  World w;
  write_file(w.state() / "protected.json", "[\"/p/a\",", 0600);
  const auto sentence = state::load_protected(w.env());
  ASSERT_FALSE(sentence);
  const auto p = quiet("app", model::State::Dead, 5'000'000);
  EXPECT_EQ(testing::error_of(decide(w.env(), p, Choice::Clean, std::nullopt, kNow)), sentence.error());
  EXPECT_FALSE(fs::exists(w.state() / "review.json"));
  // Other choices don't lead to cleaning.
  EXPECT_TRUE(decide(w.env(), p, Choice::Finish, std::nullopt, kNow));
}

// The state folder is a link to a real folder. All three writers refuse with one sentence, and the
// target staying empty shows that nothing was created through the link.
TEST(Review, ARefusedStateFolderGivesItsOwnSentence) {
  World w;
  fs::create_directories(w.home() / "real");
  fs::create_directory_symlink(w.home() / "real", w.state());
  const std::string sentence = w.state().string() + " isn't a real folder. Move it aside, then open DustPail again.";
  EXPECT_EQ(testing::error_of(save(w.env(), ReviewState{})), sentence);
  EXPECT_EQ(testing::error_of(decide(w.env(), quiet("a", model::State::Dead), Choice::Skip, std::nullopt, kNow)),
            sentence);
  EXPECT_EQ(testing::error_of(mark_done(w.env(), "/p/a")), sentence);
  EXPECT_TRUE(fs::is_empty(w.home() / "real"));
}

TEST(ReviewQueue, WhoComesBack) {
  ReviewState s;
  model::ScanReport report;
  const auto add = [&](model::Project p) { report.projects.push_back(std::move(p)); };
  add(quiet("alive", model::State::Alive, 9'000'000));
  add(quiet("skipped-now", model::State::Dormant));
  // A skip lasts for the week it was made in: 60 seconds after Monday's start it hides the
  // project, 60 seconds before it no longer does.
  s.decisions.push_back(decision("skipped-now", Choice::Skip, kMonday + seconds(60)));
  add(quiet("skipped-last-week", model::State::Dormant));
  s.decisions.push_back(decision("skipped-last-week", Choice::Skip, kMonday - seconds(60)));
  // After a clean, a dead project returns once 1,000,000 bytes can be freed again; at 999,999 it
  // stays out.
  add(quiet("cleaned-small", model::State::Dead, 999'999));
  s.decisions.push_back(decision("cleaned-small", Choice::Clean, kNow - seconds(20 * kDay)));
  add(quiet("cleaned-grown", model::State::Dead, 1'000'000));
  s.decisions.push_back(decision("cleaned-grown", Choice::Clean, kNow - seconds(20 * kDay)));
  // It has nothing to free, but its three commits have no remote, so it's worth a look. That test
  // is for dead projects: the dormant ones here free nothing, have a remote and still come back.
  auto no_remote = quiet("no-remote", model::State::Dead);
  no_remote.flags.has_remote = false;
  no_remote.commit_count = 3;
  add(no_remote);
  add(quiet("with-remote", model::State::Dead));  // nothing to free and backed up: not worth a look
  add(quiet("done-30", model::State::Dormant));
  // A done mark hides the project up to and including 30 days; one second more, as in the next
  // case, brings it back.
  s.done.push_back(Done{"/p/done-30", kNow - seconds(30 * kDay)});
  add(quiet("done-30s", model::State::Dormant));
  s.done.push_back(Done{"/p/done-30s", kNow - seconds(30 * kDay + 1)});
  add(quiet("finish-30", model::State::Dormant));
  s.decisions.push_back(decision("finish-30", Choice::Finish, kNow - seconds(30 * kDay)));
  add(quiet("snoozed", model::State::Dormant));
  // One second left still hides the project, while an until equal to now, as in the next case,
  // lets it return.
  s.decisions.push_back(decision("snoozed", Choice::Snooze, kNow - seconds(10 * kDay), kNow + seconds(1)));
  add(quiet("snooze-over", model::State::Dormant));
  s.decisions.push_back(decision("snooze-over", Choice::Snooze, kNow - seconds(10 * kDay), kNow));
  add(quiet("protected", model::State::Dormant));

  const auto q = queue(report, s, {"/p/protected"}, kNow);
  // Dormant projects come before dead ones. The dormant ones tie at 60 idle days and stand in
  // report order; of the dead, 1,000,000 bytes goes before 0.
  EXPECT_EQ(names(q), (std::vector<std::string>{"skipped-last-week", "done-30s", "snooze-over", "cleaned-grown",
                                                "no-remote"}));
}

TEST(ReviewQueue, DormantFirstMostRecentAndSevenAtMost) {
  model::ScanReport report;
  report.projects.push_back(quiet("dead-big", model::State::Dead, 50'000'000));
  // Activity is 20 to 27 days back, so d0 is the most recent. Seven places leave out d7 and the
  // dead project, however much it could free.
  for (int i = 0; i < 8; ++i) report.projects.push_back(quiet("d" + std::to_string(i), model::State::Dormant, 0, 20 + i));
  const auto q = queue(report, {}, {}, kNow);
  EXPECT_EQ(names(q), (std::vector<std::string>{"d0", "d1", "d2", "d3", "d4", "d5", "d6"}));

  // Among dead projects size decides first and recent activity second: both 9 MB ones precede the
  // 2 MB one, and 100 idle days goes before 300.
  model::ScanReport dead;
  dead.projects.push_back(quiet("small", model::State::Dead, 2'000'000, 100));
  dead.projects.push_back(quiet("old-big", model::State::Dead, 9'000'000, 300));
  dead.projects.push_back(quiet("new-big", model::State::Dead, 9'000'000, 100));
  EXPECT_EQ(names(queue(dead, {}, {}, kNow)), (std::vector<std::string>{"new-big", "old-big", "small"}));
}

TEST(ReviewList, FinishListAndItsEnds) {
  ReviewState s;
  s.decisions.push_back(decision("a", Choice::Finish, kNow - seconds(30 * kDay)));      // exactly 30 days: stays
  s.decisions.push_back(decision("old", Choice::Finish, kNow - seconds(30 * kDay + 1)));  // too old
  s.decisions.push_back(decision("b", Choice::Finish, kNow - seconds(5 * kDay)));
  s.decisions.push_back(decision("b", Choice::Snooze, kNow - seconds(4 * kDay)));       // finish then snooze: off
  s.decisions.push_back(decision("c", Choice::Finish, kNow - seconds(3 * kDay)));
  s.decisions.push_back(decision("c", Choice::Skip, kNow - seconds(2 * kDay)));          // a skip changes nothing
  s.decisions.push_back(decision("d", Choice::Finish, kNow - seconds(3 * kDay)));
  s.done.push_back(Done{"/p/d", kNow - seconds(3 * kDay)});                              // done at the same time: off
  s.decisions.push_back(decision("e", Choice::Finish, kNow - seconds(9 * kDay)));
  s.decisions.push_back(decision("e", Choice::Finish, kNow - seconds(1 * kDay)));        // first in file order stays
  const auto list = on_list(s, kNow);
  std::vector<std::string> got;
  // The age in whole days shows which of e's two finish decisions was kept, 9 days and not 1. The
  // list is sorted by that date, newest first.
  for (const auto& d : list) got.push_back(d.name + "@" + std::to_string(std::chrono::duration_cast<seconds>(kNow - d.at).count() / kDay));
  EXPECT_EQ(got, (std::vector<std::string>{"c@3", "e@9", "a@30"}));
}

TEST(ReviewWeek, SummaryAndStreak) {
  ReviewState s;
  // Project a is snoozed here and cleaned later, and its last choice counts: snoozed is 0 and
  // these 5 bytes are dropped. The total holds the cleaned 2,000,000 without b's 7, and c's skip
  // isn't a review, so reviewed is 2.
  s.decisions.push_back(Decision{"/p/a", "a", Choice::Snooze, kMonday + seconds(100), {}, 5});
  s.decisions.push_back(Decision{"/p/b", "b", Choice::Finish, kMonday + seconds(200), {}, 7});
  s.decisions.push_back(Decision{"/p/a", "a", Choice::Clean, kMonday + seconds(300), {}, 2'000'000});
  s.decisions.push_back(Decision{"/p/c", "c", Choice::Skip, kMonday + seconds(400), {}, 9});
  // It stays out of this week's figures, but it makes last week an active one, which brings the
  // streak to 2.
  s.decisions.push_back(Decision{"/p/d", "d", Choice::Snooze, kMonday - seconds(1800), {}, 1});  // Sunday 23:30
  auto w = week(s, kMonday + seconds(600));  // Monday 00:10
  EXPECT_EQ(w, (Week{3, 2, {"b"}, {"a"}, 0, 2'000'000, 0, 2}));
  EXPECT_EQ(json::compact(to_json(w)),
            R"({"week":3,"reviewed":2,"finish":["b"],"cleaned":["a"],"snoozed":0,"bytes":2000000,"freed":0,"streak":2})");

  // A streak has to include the current week, so a decision from last week alone gives 0.
  ReviewState last_week_only;
  last_week_only.decisions.push_back(decision("x", Choice::Snooze, kMonday - seconds(kDay)));
  EXPECT_EQ(week(last_week_only, kNow).streak, 0u);
  ReviewState skips;
  skips.decisions.push_back(decision("x", Choice::Skip, kNow));
  EXPECT_EQ(week(skips, kNow).reviewed, 0u);
  EXPECT_EQ(week(skips, kNow).streak, 0u);
}

TEST(ReviewWeek, FreedBytesFromThisWeeksRunsNotUndone) {
  World w;
  const auto journal = *state::journal_path(w.env());
  const auto now = time::now();
  clean::Item item;
  item.path = "/p/x/node_modules";
  item.bytes = 4000;
  // An ASSERT in a lambda leaves the lambda and not the test, so after a failed append the
  // remaining lines are still added.
  const auto add = [&](const std::string& run, time::Timestamp at, std::string_view status, std::uint64_t bytes) {
    clean::Item i = item;
    i.bytes = bytes;
    ASSERT_TRUE(clean::append(journal, clean::JournalEntry{run, at, std::string(status), i, {}}));
  };
  add("20990101-000000-0001", now, clean::kDone, 4000);
  add("20990101-000000-0001", now, clean::kDone, 1000);
  add("20990101-000000-0002", now, clean::kDone, 700);
  add("20990101-000000-0002", now, clean::kRestored, 700);
  add("20000101-000000-0003", now - seconds(8 * kDay), clean::kDone, 99);
  // The first run gives 4000 + 1000. The second run's 700 are taken back by its restored line, and
  // the third is 8 days old, which is an earlier week whatever today is.
  EXPECT_EQ(week_with_freed(w.env(), ReviewState{}, now).freed, 5000u);
  // week gets no Env and so can't look into the journal; the freed sum comes from week_with_freed.
  EXPECT_EQ(week(ReviewState{}, now).freed, 0u);
}

}  // namespace
}  // namespace dustpail::review
