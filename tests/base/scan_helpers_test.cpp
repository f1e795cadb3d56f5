// Small base helpers the scan relies on.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/base/text.h"
#include "core/base/time.h"
#include "core/base/util.h"

namespace dustpail {
namespace {

TEST(FromUnixChecked, KeepsOnlyRepresentableCalendarTimes) {
  EXPECT_EQ(time::from_unix_checked(0), time::from_unix(0));
  EXPECT_EQ(time::from_unix_checked(-1), time::from_unix(-1));
  EXPECT_EQ(time::from_unix_checked(1'714'521'600).transform(time::rfc3339), "2024-05-01T00:00:00Z");
  // A signed 64-bit count of nanoseconds ends near 9,223,372,036 seconds, so the limit lies
  // between this value and the next.
  EXPECT_TRUE(time::from_unix_checked(9'000'000'000));   // 2255
  EXPECT_FALSE(time::from_unix_checked(9'300'000'000));  // past what nanoseconds hold
  EXPECT_FALSE(time::from_unix_checked(INT64_MAX));
  EXPECT_FALSE(time::from_unix_checked(INT64_MIN));
}

TEST(ScanTextHelpers, AlphanumericAndFnv) {
  // Digits and number letters of other scripts count too, not just ASCII ones: an Arabic-Indic
  // three and the Roman numeral twelve are in the list.
  for (const char32_t c : {U'a', U'Z', U'7', U'é', U'ß', U'日', U'٣', U'Ⅻ'})
    EXPECT_TRUE(text::is_alphanumeric(c)) << static_cast<std::uint32_t>(c);
  for (const char32_t c : {U' ', U'-', U'.', U'_', U'!', U'\u00a0', U'😀'})
    EXPECT_FALSE(text::is_alphanumeric(c)) << static_cast<std::uint32_t>(c);
  EXPECT_EQ(util::fnv1a(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(util::fnv1a("a"), 0xaf63dc4c8601ec8cULL);
  // The id is the hash as 16 hex digits; zeros fill the front, so ids have one length.
  EXPECT_EQ(util::id_for("/a/b"), fmt::format("{:016x}", util::fnv1a("/a/b")));
}

}  // namespace
}  // namespace dustpail
