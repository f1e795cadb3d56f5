// SipHash-1-3 against the reference implementation's published values (zero key, messages
// 0x00, 0x01, … of each length), and the stream property the signatures rely on.
#include "core/base/siphash.h"

#include <gtest/gtest.h>

#include <string>

namespace dustpail {
namespace {

// Byte i holds the value i, so length 3 gives 00 01 02. The text starts with a NUL, which is why
// it is built by appending: a C string would end there.
std::string counting_bytes(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>(i);
  return s;
}

TEST(SipHash13, ReferenceValuesWithZeroKey) {
  const struct {
    std::size_t length;
    std::uint64_t value;
  } cases[] = {
      {0, 0xd1fba762150c532cULL},  {1, 0x68a914128e01e473ULL},  {2, 0x010bac45c41e3669ULL},
      {3, 0x4d4c9a4a8ef6e0adULL},  {7, 0x2f098ab0c751325aULL},  {8, 0xead411e67ebe2eeaULL},
      {9, 0x75927f9d95124362ULL},  {15, 0xf30eb725bb91c9eaULL}, {16, 0x8972188433a5c5b7ULL},
      {17, 0x4883c49a2c009c1dULL},
  };
  for (const auto& c : cases) {
    SipHash13 h;
    h.write(counting_bytes(c.length));
    EXPECT_EQ(h.finish(), c.value) << "length " << c.length;
  }
  SipHash13 word;
  word.write("siphash");
  EXPECT_EQ(word.hex(), "8264ceeccb16bcbe");
}

TEST(SipHash13, SplittingTheStreamChangesNothing) {
  const std::string bytes = counting_bytes(40);
  SipHash13 whole;
  whole.write(bytes);
  // The pieces end inside SipHash's 8-byte words as well as between them: cuts at 3 and 8 give
  // pieces of 3, 5 and 32 bytes. With equal cuts the middle piece is empty.
  for (std::size_t cut1 = 0; cut1 <= bytes.size(); cut1 += 3) {
    for (std::size_t cut2 = cut1; cut2 <= bytes.size(); cut2 += 5) {
      SipHash13 parts;
      parts.write(std::string_view(bytes).substr(0, cut1));
      parts.write(std::string_view(bytes).substr(cut1, cut2 - cut1));
      parts.write(std::string_view(bytes).substr(cut2));
      ASSERT_EQ(parts.finish(), whole.finish()) << cut1 << "," << cut2;
    }
  }
}

TEST(SipHash13, NumbersAreLittleEndianAndTextsAreClosed) {
  SipHash13 a;
  a.write_u32(1);
  a.write_u64(0x0102030405060708ULL);
  a.write_bool(true);
  SipHash13 b;
  // The length 13 has to be given, since the literal holds NULs: 4 bytes for the 1, 8 for the
  // 64-bit number, lowest byte first, and 1 for true.
  b.write(std::string("\x01\x00\x00\x00\x08\x07\x06\x05\x04\x03\x02\x01\x01", 13));
  EXPECT_EQ(a.finish(), b.finish());

  // Both feed the letters abc in all, so the hashes differ only if write_text marks where each
  // text ends.
  SipHash13 ab_c;
  ab_c.write_text("ab");
  ab_c.write_text("c");
  SipHash13 a_bc;
  a_bc.write_text("a");
  a_bc.write_text("bc");
  EXPECT_NE(ab_c.finish(), a_bc.finish());
  EXPECT_EQ(ab_c.hex().size(), 16u);
}

}  // namespace
}  // namespace dustpail
