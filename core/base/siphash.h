// SipHash-1-3 with a 128-bit key, fed as a stream: the value depends only on the bytes fed
// and their order, not on how they were split into calls. The program uses it with both keys
// zero for signatures it stores and later compares with its own, never as a secure MAC.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dustpail {

class SipHash13 {
 public:
  explicit SipHash13(std::uint64_t k0 = 0, std::uint64_t k1 = 0);

  void write(std::string_view bytes);
  void write_u8(std::uint8_t v);
  void write_u32(std::uint32_t v);  // 4 bytes, little-endian
  void write_u64(std::uint64_t v);  // 8 bytes, little-endian
  void write_bool(bool v) { write_u8(v ? 1 : 0); }
  // The text's bytes followed by one 0xFF byte, so that "ab","c" and "a","bc" differ.
  void write_text(std::string_view text);

  // The hash of everything written so far; writing may go on afterwards.
  std::uint64_t finish() const;
  // `finish()` as 16 lower-case hexadecimal digits.
  std::string hex() const;

 private:
  void compress(std::uint64_t m);

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;  // bytes not yet compressed, little-endian
  unsigned ntail_ = 0;      // how many (0..7)
  std::uint64_t length_ = 0;
};

}  // namespace dustpail
