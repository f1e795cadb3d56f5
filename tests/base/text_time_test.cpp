#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "core/base/plural.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "tests/support/support.h"

namespace dustpail {
namespace {

namespace fs = std::filesystem;

TEST(Utf8, ValidityAndReplacement) {
  EXPECT_TRUE(text::valid_utf8("plain é 🚀"));
  const std::pair<std::string, std::string> bad[] = {
      {"a\xff" "b", "a\xEF\xBF\xBD" "b"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},          // overlong: each byte replaced
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF0\x9F\x9A", "\xEF\xBF\xBD"},                  // truncated 4-byte sequence: one replacement
      {"\xE2\x82" "x", "\xEF\xBF\xBD" "x"},
  };
  for (const auto& [in, want] : bad) {
    EXPECT_FALSE(text::valid_utf8(in));
    EXPECT_EQ(text::lossy(in), want);
  }
  EXPECT_EQ(text::scalar_count("é🚀a"), 3u);
  EXPECT_EQ(text::take_scalars("é🚀a", 2), "é🚀");
}

// A path's record text keeps every byte: names that differ only in bytes that aren't UTF-8 get
// different texts, each valid UTF-8 and read back byte for byte; a valid name is its own text.
TEST(PathRecord, EveryByteIsKeptAndValidNamesStayAsTheyAre) {
  const struct {
    std::string bytes;
    std::string record;
  } cases[] = {
      {"/code/plain \xC3\xA9 \xF0\x9F\x9A\x80", "/code/plain \xC3\xA9 \xF0\x9F\x9A\x80"},
      {"/code/x\xE9", "/code/x\xEE\xBF\xA9"},                      // E9 is U+EFE9
      {"/code/x\xEF\xBF\xBD", "/code/x\xEF\xBF\xBD"},              // U+FFFD itself stays
      {"/code/x\xEE\xBF\xA9", "/code/x\xEE\xBF\xAE\xEE\xBE\xBF\xEE\xBE\xA9"},  // U+EFE9 in a name: byte by byte
      {"\xE2\x82x", "\xEE\xBF\xA2\xEE\xBE\x82x"},                   // a cut-off sequence, then ASCII
      {"\xED\xA0\x80", "\xEE\xBF\xAD\xEE\xBE\xA0\xEE\xBE\x80"},   // a surrogate
      {"", ""},
  };
  for (const auto& c : cases) {
    const std::string record = text::path_record(c.bytes);
    EXPECT_EQ(record, c.record);
    EXPECT_TRUE(text::valid_utf8(record));
    EXPECT_EQ(text::path_from_record(record), c.bytes);
  }
}

TEST(Unicode, FullLowerCaseAndWhiteSpaceTrim) {
  EXPECT_EQ(text::lower("HeLLo"), "hello");
  EXPECT_EQ(text::lower("ÀÉÎ"), "àéî");
  EXPECT_EQ(text::lower("İ"), "i\xCC\x87") << "full mapping, not the simple one";
  EXPECT_EQ(text::lower("ΣΑΣ"), "σας") << "final sigma";
  EXPECT_EQ(text::trim("\xC2\xA0\t x y \xE2\x80\x83\n"), "x y");  // NBSP and EM SPACE are White_Space
  EXPECT_EQ(text::trim_end("  a  "), "  a");
  EXPECT_EQ(text::trim_start("  a  "), "a  ");
  EXPECT_EQ(text::trim("\xE2\x80\x8B" "a"), "\xE2\x80\x8B" "a") << "zero width space is not White_Space";
}

TEST(Unicode, TrimStopsAtTheEndOfTextEndingInAPartialSequence) {
  // Each view ends inside a sequence whose missing bytes follow in memory and would finish an
  // EM SPACE (U+2003, White_Space) if the trim read past the end of the view.
  const std::string memory = "abc\xE2\x80\x83 tail";
  const std::string_view cut_after_lead(memory.data(), 4);  // "abc" E2
  const std::string_view cut_inside(memory.data(), 5);      // "abc" E2 80
  EXPECT_EQ(text::trim_end(cut_after_lead), cut_after_lead);
  EXPECT_EQ(text::trim(cut_after_lead), cut_after_lead);
  EXPECT_EQ(text::trim_end(cut_inside), cut_inside);
  const std::string_view lead_only(memory.data() + 3, 1);  // E2
  EXPECT_EQ(text::trim_start(lead_only), lead_only);
  EXPECT_EQ(text::trim(lead_only), lead_only);
  // Stray continuation bytes after white space are no white space either.
  EXPECT_EQ(text::trim_end("a \x80"), "a \x80");
  EXPECT_EQ(text::trim_end("a\xC2\xA0\x80"), "a\xC2\xA0\x80");

  // A heap buffer of exactly the text's size, so a read past its end is caught by the
  // address sanitizer build.
  const auto exact = std::make_unique<char[]>(4);
  std::memcpy(exact.get(), "abc\xE2", 4);
  const std::string_view heap(exact.get(), 4);
  EXPECT_EQ(text::trim(heap), heap);
  std::size_t pos = 3;
  EXPECT_EQ(text::next_scalar(heap, pos), U'\uFFFD');
  EXPECT_EQ(pos, 4u);
}

// A count meets its noun the same way everywhere: singular for exactly one.
TEST(Counts, OnePluralRuleForEveryCount) {
  const struct {
    std::uint64_t n;
    const char* noun;
    const char* want;
  } cases[] = {
      {0, "project", "0 projects"}, {1, "project", "1 project"},       {2, "folder", "2 folders"},
      {1, "worktree", "1 worktree"}, {3, "process", "3 processes"},    {2, "copy", "2 copies"},
      {2, "day", "2 days"},          {1, "command", "1 command"},      {12, "build folder", "12 build folders"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::count(c.n, c.noun), c.want);
  EXPECT_EQ(text::agrees(1, "comes", "come"), "comes");
  EXPECT_EQ(text::agrees(0, "comes", "come"), "come");
  EXPECT_EQ(text::agrees(2, "comes", "come"), "come");
}

TEST(Rfc3339, WritesFractionOnlyWhenNotZero) {
  const std::pair<time::Timestamp, const char*> cases[] = {
      {time::from_unix(0), "1970-01-01T00:00:00Z"},
      {time::from_unix(1'781'424'000, 500'000'000), "2026-06-14T08:00:00.500Z"},
      {time::from_unix(1'781'424'000, 123'456'000), "2026-06-14T08:00:00.123456Z"},
      {time::from_unix(1'781'424'000, 1), "2026-06-14T08:00:00.000000001Z"},
      {time::from_unix(-1), "1969-12-31T23:59:59Z"},
  };
  for (const auto& [t, want] : cases) EXPECT_EQ(time::rfc3339(t), want);
}

TEST(Rfc3339, ReadsAnyOffsetAndRefusesJunk) {
  EXPECT_EQ(time::parse_rfc3339("2026-06-14T10:00:00+02:00"), time::from_unix(1'781'424'000));
  EXPECT_EQ(time::parse_rfc3339("2026-06-14t08:00:00.5z"), time::from_unix(1'781'424'000, 500'000'000));
  EXPECT_EQ(time::parse_rfc3339("2026-06-14 03:30:00-04:30"), time::from_unix(1'781'424'000));
  for (const char* bad : {"", "2026-06-14", "2026-06-14T08:00:00", "2026-13-01T00:00:00Z", "2026-02-30T00:00:00Z",
                          "2026-06-14T08:00:00Zjunk", "2026-06-14T08:00:00.Z", "2026-06-14T24:00:00Z"}) {
    EXPECT_FALSE(time::parse_rfc3339(bad)) << bad;
  }
  const auto t = time::from_unix(1'781'424'000, 120'000'000);
  EXPECT_EQ(time::parse_rfc3339(time::rfc3339(t)), t);
}

TEST(IsoWeek, YearBoundaries) {
  struct Case { int y; unsigned m, d; int wy; unsigned w; };
  const Case cases[] = {
      {2026, 12, 14, 2026, 51}, {2021, 1, 3, 2020, 53}, {2021, 1, 4, 2021, 1},
      {2024, 12, 30, 2025, 1},  {2015, 12, 31, 2015, 53}, {2023, 1, 1, 2022, 52},
  };
  for (const auto& c : cases) {
    const auto w = time::iso_week(c.y, c.m, c.d);
    EXPECT_EQ(w.year, c.wy) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(w.week, c.w) << c.y << "-" << c.m << "-" << c.d;
  }
}

// The zone is the process's own (TZ), so each check runs in a child of this test program
// started with TZ set; in the parent's own run the zone tests skip.
TEST(LocalTime, DayAndWeekdayInTheZone) {
  const fs::path self = fs::read_symlink("/proc/self/exe");
  const std::pair<const char*, const char*> runs[] = {{"Pacific/Auckland", "Auckland"},
                                                       {"America/Los_Angeles", "LosAngeles"}};
  for (const auto& [zone, test] : runs) {
    const auto r = testing::run_command({self.string(), std::string("--gtest_filter=LocalTimeInZone.") + test},
                                        std::nullopt, {{"TZ", zone}});
    EXPECT_EQ(r.exit_code, 0) << zone << "\n" << r.out;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test."), std::string::npos) << zone << "\n" << r.out;
    EXPECT_EQ(r.out.find("SKIPPED"), std::string::npos) << zone << "\n" << r.out;
  }
}

TEST(LocalTimeInZone, Auckland) {
  if (Env::from_process(KeptReadings::none()).var("TZ") != "Pacific/Auckland") {
    GTEST_SKIP() << "runs in a child with TZ set";
  }
  const auto t = time::from_unix(1'781'424'000);  // 2026-06-14 08:00 UTC = 20:00 NZST
  EXPECT_EQ(time::local_day(t), "2026-06-14");
  EXPECT_EQ(time::weekday_name(time::local(t).weekday), "Sunday");
}

TEST(LocalTimeInZone, LosAngeles) {
  if (Env::from_process(KeptReadings::none()).var("TZ") != "America/Los_Angeles") {
    GTEST_SKIP() << "runs in a child with TZ set";
  }
  EXPECT_EQ(time::local_day(time::from_unix(1'781'424'000 - 9 * 3600)), "2026-06-13");
}

}  // namespace
}  // namespace dustpail
