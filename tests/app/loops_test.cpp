// The background loops' passes and the updater's pure parts: week keys, the digest's texts,
// both schedules, version order, release notes and minisign signatures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/commands/digest.h"
#include "app/loops/loops.h"
#include "app/update/minisign.h"
#include "app/update/pending.h"
#include "app/update/updater.h"
#include "app/update/version.h"
#include "core/base/cache.h"
#include "core/base/settings.h"
#include "core/base/state.h"
#include "core/base/text.h"
#include "tests/app/rig.h"
#include "tests/app/update_fixture.h"

namespace dustpail::app {
namespace {

namespace rel = update::fixture;

TEST(WeekKey, IsoYearAndWeekWithoutLeadingZero) {
  // An ISO week belongs to the year of its Thursday. 1 January 2026 is a Thursday, so week 1 runs
  // from 29 December to 4 January and 12 January opens week 3. For the same reason 30 December
  // 2024 counts towards 2025, and 3 January 2027 still towards 2026.
  struct Case {
    int y;
    unsigned m, d;
    const char* key;
  } cases[] = {
      {2026, 1, 12, "2026-W3"},
      {2024, 12, 30, "2025-W1"},  // the Monday of ISO week 1 of 2025
      {2026, 12, 28, "2026-W53"},
      {2027, 1, 3, "2026-W53"},  // the Sunday of that week
  };
  for (const auto& c : cases) EXPECT_EQ(loops::week_key(c.y, c.m, c.d), c.key) << c.y << "-" << c.m << "-" << c.d;
}

TEST(DigestNote, LinesTitleAndRefusal) {
  using Keys = DigestFacts::Keys;
  // The facts are minutes with AI, a label for the week, bytes in dead projects and the key
  // counts. A line needs 60 minutes, a full billion bytes or a count above zero, and a note needs
  // at least one line. The label gets into the title only together with the hours: 45 minutes as
  // \"Builder\" leaves the plain title.
  struct Case {
    const char* name;
    DigestFacts facts;
    const char* title;  // nullptr: nothing to tell
    const char* body;
  } cases[] = {
      {"45 min and 3 GB", {45, "Builder", 3'000'000'000, std::nullopt}, "Your week with DustPail", "3.0 GB nobody will miss"},
      {"just under a billion", {0, "", 999'999'999, std::nullopt}, nullptr, nullptr},
      {"exactly a billion", {0, "", 1'000'000'000, std::nullopt}, "Your week with DustPail", "1.0 GB nobody will miss"},
      {"60 min", {60, "Night owl", std::nullopt, std::nullopt}, "Your week: Night owl", "1 h with AI"},
      {"59 min", {59, "Night owl", std::nullopt, std::nullopt}, nullptr, nullptr},
      {"public beats high", {0, "", std::nullopt, Keys{2, 5}}, "Your week with DustPail", "2 public repo with keys in it"},
      {"high only", {0, "", std::nullopt, Keys{0, 5}}, "Your week with DustPail", "5 projects with keys in git"},
      {"a clean leak report", {0, "", std::nullopt, Keys{0, 0}}, nullptr, nullptr},
      {"all three in order", {90, "Builder", 2'300'000'000, Keys{1, 1}}, "Your week: Builder",
       "1.5 h with AI · 2.3 GB nobody will miss · 1 public repo with keys in it"},
  };
  for (const auto& c : cases) {
    const auto note = digest_note(c.facts);
    // Nothing to tell comes back as an error with a fixed text, which lets a caller tell a quiet
    // week from a note.
    if (!c.title) {
      EXPECT_EQ(note.error(), kNothingToTell) << c.name;
      continue;
    }
    ASSERT_TRUE(note) << c.name << ": " << note.error();
    EXPECT_EQ(note->title, c.title) << c.name;
    EXPECT_EQ(note->body, c.body) << c.name;
  }
}

// Reads a time for a test. A bad text is reported as a failure and an empty moment is returned, so
// the calling test goes on instead of reading an empty optional.
loops::LocalMoment moment_at(const char* text) {
  auto m = loops::parse_local(text);
  EXPECT_TRUE(m) << text;
  return m.value_or(loops::LocalMoment{});
}

TEST(DigestSchedule, MondayFromNineOncePerWeek) {
  // The marker is what the file on disk holds, and tried is what this process remembers; either
  // one holding the current week's key stops the digest. The marker's surrounding blanks are
  // ignored, as \" 2026-W3\\n\" shows. A missed Monday isn't made up for on Tuesday.
  struct Case {
    const char* name;
    const char* when;
    bool setting;
    const char* marker;
    const char* tried;
    const char* due;  // nullptr: not due
  } cases[] = {
      {"Monday 08:59:59", "2026-01-12T08:59:59", true, "", "", nullptr},
      {"Monday 09:00:00", "2026-01-12T09:00:00", true, "", "", "2026-W3"},
      {"Monday evening", "2026-01-12T21:30:00", true, "", "", "2026-W3"},
      {"Tuesday, none sent on Monday", "2026-01-13T10:00:00", true, "", "", nullptr},
      {"setting off", "2026-01-12T10:00:00", false, "", "", nullptr},
      {"marker holds this week", "2026-01-12T10:00:00", true, " 2026-W3\n", "", nullptr},
      {"marker holds last week", "2026-01-12T10:00:00", true, "2026-W2", "", "2026-W3"},
      {"tried and failed in this process", "2026-01-12T10:00:00", true, "", "2026-W3", nullptr},
      {"new year's week", "2024-12-30T09:00:00", true, "2024-W52", "", "2025-W1"},
  };
  for (const auto& c : cases) {
    const auto due = loops::digest_due(moment_at(c.when), c.setting, c.marker, loops::DigestLoop{c.tried});
    if (c.due) {
      EXPECT_EQ(due, std::optional<std::string>(c.due)) << c.name;
    } else {
      EXPECT_EQ(due, std::nullopt) << c.name;
    }
  }
}

TEST(LocalTime, ReadsOnlyWholeMoments) {
  // In order: a space in place of the T, a day that February doesn't have, hour 24, no seconds,
  // and nothing at all. Each is refused whole, with no part of it used.
  for (const char* bad : {"2026-01-12 09:00:00", "2026-02-30T09:00:00", "2026-01-12T24:00:00", "2026-01-12T09:00", ""}) {
    EXPECT_EQ(loops::parse_local(bad), std::nullopt) << bad;
  }
  const auto m = moment_at("2026-01-12T09:00:01");
  EXPECT_EQ(m.weekday, 1u);
  // Weekday 1 is Monday, and 09:00:01 is 9 * 3600 + 1 = 32,401 seconds into the day.
  EXPECT_EQ(m.second_of_day, 32'401u);
}

TEST(UpdateSchedule, OnceADayAndAfterTheClockWentBack) {
  const std::int64_t now = 1'800'000'000;
  // The later of the marker and the remembered time counts: 90,000 s ago on disk but 100 s ago in
  // memory isn't due. A day is 86,400 s, and exactly that much is enough. A marker in the future
  // is due at once, or a clock set back would hold off checks until it caught up. A marker that is
  // no number or is negative counts as no check.
  struct Case {
    const char* name;
    std::string marker;
    std::int64_t remembered;
    bool due;
  } cases[] = {
      {"never checked", "", 0, true},
      {"86,399 s ago", std::to_string(now - 86'399), 0, false},
      {"86,400 s ago", std::to_string(now - 86'400), 0, true},
      {"remembered is later than the marker", std::to_string(now - 90'000), now - 100, false},
      {"marker 10 s in the future", std::to_string(now + 10), 0, true},
      {"marker not a number", "yesterday", 0, true},
      {"marker with spaces and a sign", " +" + std::to_string(now - 5) + "\n", 0, false},
      {"negative marker", "-5", 0, true},
  };
  for (const auto& c : cases) EXPECT_EQ(loops::update_due(now, c.marker, c.remembered), c.due) << c.name;
}

TEST(VersionOrder, StrictlyNewerOnly) {
  // Numbers are compared as numbers, so 0.10.0 is above 0.9.9 and beta.2 below beta.10. A
  // pre-release comes before its release, and build data after the plus doesn't make a version
  // newer. A candidate that isn't a full version, such as one with a leading v or zero or with two
  // parts, is not newer, so it is not offered.
  struct Case {
    const char* candidate;
    const char* current;
    bool newer;
  } cases[] = {
      {"0.4.2", "0.4.1", true},        {"0.4.1", "0.4.1", false},      {"0.4.0", "0.4.1", false},
      {"0.10.0", "0.9.9", true},       {"1.0.0", "0.99.99", true},     {"0.5.0-beta.1", "0.4.1", true},
      {"0.5.0-beta.1", "0.5.0", false}, {"0.5.0-beta.2", "0.5.0-beta.10", false},
      {"0.5.0-beta.11", "0.5.0-beta.10", true}, {"0.5.0-rc.1", "0.5.0-beta.1", true},
      {"0.5.0+build.7", "0.5.0", false}, {"v0.5.0", "0.4.1", false},  {"0.05.0", "0.4.1", false},
      {"0.5", "0.4.1", false},         {"", "0.4.1", false},           {"0.5.0-", "0.4.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(update::is_newer(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
}

TEST(ReleaseNotes, PendingKeepsLinesAndInfoFlattensThem) {
  // A version and notes chosen to meet the limits: 40 characters of version, a Windows line end, a
  // control character and an empty line.
  update::Manifest m{std::string(40, '9'), "Faster scans\r\nA \x01 fix\n\nMore", "https://x/y", ""};
  const auto pending = update::pending_from(m);
  // The pending form cuts the version to 32 characters, while the info form below keeps all 40.
  EXPECT_EQ(pending.version, std::string(32, '9'));
  // The Windows line end becomes one line break and the control character a question mark; the
  // other breaks stay.
  EXPECT_EQ(pending.notes, std::optional<std::string>("Faster scans\nA ? fix\n\nMore"));
  const auto info = update::info_from("0.4.1", m);
  EXPECT_EQ(info.version, std::optional<std::string>(std::string(40, '9')));
  // For one line of text each control character becomes a question mark, line breaks included, so
  // \"\\r\\n\" and \"\\n\\n\" both turn into two.
  EXPECT_EQ(info.notes, std::optional<std::string>("Faster scans??A ? fix??More"));
  m.notes = std::string(1300, 'n');
  // The same long notes are cut at 1,200 characters here and at 600 in the info form.
  EXPECT_EQ(update::pending_from(m).notes->size(), 1200u);
  EXPECT_EQ(update::info_from("0.4.1", m).notes->size(), 600u);
  m.notes.reset();
  // Missing notes are sent as null, not left out.
  EXPECT_EQ(json::compact(to_json(update::pending_from(m))), R"({"version":")" + std::string(32, '9') + R"(","notes":null})");
}

TEST(Minisign, OnlyAPrehashedSignatureOfOurKeyForThisVersionPasses) {
  const rel::KeyPair ours, other;
  const auto key = update::parse_public_key(ours.public_base64());
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(ours.public_base64().size(), 152u);
  const std::string program = "#!/bin/sh\necho new\n";
  const std::string wanted = update::trusted_comment("0.5.0");
  std::array<unsigned char, 8> wrong_id = ours.id;
  // One bit flipped is enough to make it another key's id. The signature itself is still made with
  // our key, so the id check alone refuses it.
  wrong_id[0] ^= 1;
  std::string tampered_comment = ours.signature(program, wanted);
  // The comment is changed after signing, and the table expects that same changed text for this
  // case. It therefore gets past the check for the right release, and what refuses it is the
  // signature over the comment.
  text::replace_all(tampered_comment, "DustPail 0.5.0", "DustPail 0.6.0");
  // Each bad case breaks one thing, so each error sentence shows which check spoke. The other key
  // signs under our id on purpose: with its own id it would be refused for that, and the signature
  // over the data would go untested.
  struct Case {
    const char* name;
    std::string data;
    std::string signature;
    std::string comment;
    const char* error;  // nullptr: passes
  } cases[] = {
      {"good", program, ours.signature(program, wanted), wanted, nullptr},
      {"other key", program, other.signature(program, wanted, "ED", &ours.id), wanted,
       "The signature doesn't match the file."},
      {"wrong key id", program, ours.signature(program, wanted, "ED", &wrong_id), wanted,
       "The signature was made with another key."},
      {"changed file", program + " ", ours.signature(program, wanted), wanted, "The signature doesn't match the file."},
      {"signed for an older release", program, ours.signature(program, "DustPail 0.4.0"), wanted,
       "The signature is for another release."},
      {"trusted comment changed afterwards", program, tampered_comment, update::trusted_comment("0.6.0"),
       "The trusted comment isn't signed."},
      {"legacy Ed", program, ours.signature(program, wanted, "Ed"), wanted,
       "The signature doesn't use the prehashed algorithm."},
      {"not a signature", program, "hello", wanted, "The signature isn't in the minisign format."},
  };
  for (const auto& c : cases) {
    const auto checked = update::verify(*key, c.data, c.signature, c.comment);
    if (c.error) {
      EXPECT_EQ(checked.error(), c.error) << c.name;
    } else {
      EXPECT_TRUE(checked) << c.name << ": " << checked.error();
    }
  }
  EXPECT_FALSE(update::parse_public_key("bm90IGEga2V5"));
  // The two lines are in the right form, but the key line holds just ten bytes, too short for a
  // key.
  EXPECT_FALSE(update::parse_public_key(rel::base64("untrusted comment: x\n" + rel::base64("ED12345678") + "\n")));
}

// A saved scan with this many bytes in dead projects.
void save_dead_scan(const Env& env, std::uint64_t dead_bytes) {
  // The report has nothing in it but the dead bytes, so the digest made from it has a single line.
  model::ScanReport report;
  report.summary.reclaimable_dead_bytes = dead_bytes;
  state::save_cache(env, report);
}

void digest_on(const Env& env) {
  auto s = state::load_settings(env);
  s.weekly_digest = true;
  // A failed ASSERT leaves this helper but not the test that called it.
  ASSERT_TRUE(state::save_settings(env, s));
}

TEST(DigestPass, AFailedDigestIsNotTriedAgainBeforeARestart) {
  testing::Rig rig;
  save_dead_scan(rig.env, 4'000'000'000);
  digest_on(rig.env);
  const auto marker = rig.home.path() / ".dustpail" / "digest-sent";
  // Holds what the running process remembers. A new DigestLoop over the same home folder stands
  // for a restart, where only the marker file is left.
  loops::DigestLoop loop;
  rig.doubles.notifier.set_refusing(true);
  loops::digest_pass(rig.app, moment_at("2026-01-12T09:30:00"), loop);
  EXPECT_FALSE(std::filesystem::exists(marker));
  // The week is remembered even though the notification was refused. This is what keeps the next
  // pass quiet, as no marker was written.
  EXPECT_EQ(loop.tried, "2026-W3");
  rig.doubles.notifier.set_refusing(false);
  // The notifier works again and it is still Monday, so the empty list below is owed to loop.tried
  // alone.
  loops::digest_pass(rig.app, moment_at("2026-01-12T10:30:00"), loop);
  EXPECT_TRUE(rig.doubles.notifier.notified().empty());
  // A new process tries again: the marker wasn't written.
  loops::DigestLoop restarted;
  loops::digest_pass(rig.app, moment_at("2026-01-12T11:30:00"), restarted);
  ASSERT_EQ(rig.doubles.notifier.notified().size(), 1u);
  EXPECT_EQ(rig.doubles.notifier.notified()[0].body, "4.0 GB nobody will miss");
  EXPECT_EQ(dustpail::testing::read_file(marker), "2026-W3");
  // After another restart the marker keeps it from showing twice that week.
  loops::DigestLoop again;
  loops::digest_pass(rig.app, moment_at("2026-01-12T12:30:00"), again);
  EXPECT_EQ(rig.doubles.notifier.notified().size(), 1u);
}

TEST(DigestPass, AMarkerThatCantBeWrittenShowsOncePerProcess) {
  testing::Rig rig;
  save_dead_scan(rig.env, 4'000'000'000);
  digest_on(rig.env);
  // A folder where the marker goes: it reads as empty and can't be replaced.
  std::filesystem::create_directories(rig.home.path() / ".dustpail" / "digest-sent");
  loops::DigestLoop loop;
  loops::digest_pass(rig.app, moment_at("2026-01-12T09:30:00"), loop);
  loops::digest_pass(rig.app, moment_at("2026-01-12T10:30:00"), loop);
  // The first pass showed the digest but couldn't write the marker; the second was held back by
  // the week remembered in loop.
  EXPECT_EQ(rig.doubles.notifier.notified().size(), 1u);
  loops::DigestLoop restarted;
  loops::digest_pass(rig.app, moment_at("2026-01-12T11:30:00"), restarted);
  // The restarted loop has no memory and the marker reads as empty, so the digest is shown once
  // more: one for each process, not one for each pass.
  EXPECT_EQ(rig.doubles.notifier.notified().size(), 2u);
  // The failed write left the folder where it was.
  EXPECT_TRUE(std::filesystem::is_directory(rig.home.path() / ".dustpail" / "digest-sent"));
}

}  // namespace
}  // namespace dustpail::app
