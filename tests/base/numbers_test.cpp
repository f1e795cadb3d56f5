// Decimal numbers as tools print them.
#include <gtest/gtest.h>

#include <limits>

#include "core/base/text.h"

namespace dustpail::text {
namespace {

TEST(Numbers, UnsignedAndSigned) {
  EXPECT_EQ(parse_u64("0"), 0u);
  EXPECT_EQ(parse_u64("+42"), 42u);
  EXPECT_EQ(parse_u64("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
  // One leading plus is the only extra allowed. The long number is one above the largest u64, and
  // the last entry is a full-width digit, which is not ASCII.
  for (const char* bad : {"", "+", "++1", "-1", " 1", "1 ", "1.0", "0x1", "18446744073709551616", "１"}) {
    EXPECT_EQ(parse_u64(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(parse_u32("4294967295"), 4294967295u);
  EXPECT_EQ(parse_u32("4294967296"), std::nullopt);
  EXPECT_EQ(parse_u16("+65535"), 65535u);
  EXPECT_EQ(parse_u16("65536"), std::nullopt);

  // The lowest value has no positive counterpart in i64, so code that reads the digits first and
  // negates afterwards would overflow here.
  EXPECT_EQ(parse_i64("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(parse_i64("+9223372036854775807"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(parse_i64("-0"), 0);
  for (const char* bad : {"", "-", "+-1", "--1", "9223372036854775808", "-9223372036854775809", "1e3"}) {
    EXPECT_EQ(parse_i64(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace dustpail::text
