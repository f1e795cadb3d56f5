/*
 * Computes SipHash-1-3, a keyed 64-bit hash, over bytes that arrive in pieces of any size. The
 * typed writers all end in `write`, which mixes whole 8-byte words into four state words and holds
 * the remainder in `tail_` until more bytes or `finish` come.
 */
#include "core/base/siphash.h"

#include <bit>

#include <fmt/format.h>

namespace dustpail {
namespace {

inline void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1;
  v1 = std::rotl(v1, 13);
  v1 ^= v0;
  v0 = std::rotl(v0, 32);
  v2 += v3;
  v3 = std::rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = std::rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = std::rotl(v1, 17);
  v1 ^= v2;
  v2 = std::rotl(v2, 32);
}

}  // namespace

SipHash13::SipHash13(std::uint64_t k0, std::uint64_t k1)
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

void SipHash13::compress(std::uint64_t m) {
  v3_ ^= m;
  sip_round(v0_, v1_, v2_, v3_);  // one compression round
  v0_ ^= m;
}

void SipHash13::write(std::string_view bytes) {
  length_ += bytes.size();
  std::size_t i = 0;
  // Tops up a word left by an earlier call, so how the input is split doesn't change the hash:
  // with 3 bytes held, a write of 10 uses 5 to complete the word and leaves 5 held.
  while (ntail_ != 0 && i < bytes.size()) {
    tail_ |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i++])) << (8 * ntail_);
    if (++ntail_ == 8) {
      compress(tail_);
      tail_ = 0;
      ntail_ = 0;
    }
  }
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t m = 0;
    for (unsigned b = 0; b < 8; ++b) m |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i + b])) << (8 * b);
    compress(m);
  }
  for (; i < bytes.size(); ++i) {
    tail_ |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * ntail_);
    ++ntail_;
  }
}

void SipHash13::write_u8(std::uint8_t v) {
  const char c = static_cast<char>(v);
  write(std::string_view(&c, 1));
}

void SipHash13::write_u32(std::uint32_t v) {
  char b[4];
  // Lowest byte first by shifting, so the hash doesn't depend on the machine's byte order.
  for (unsigned i = 0; i < 4; ++i) b[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  write(std::string_view(b, 4));
}

void SipHash13::write_u64(std::uint64_t v) {
  char b[8];
  for (unsigned i = 0; i < 8; ++i) b[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  write(std::string_view(b, 8));
}

void SipHash13::write_text(std::string_view text) {
  write(text);
  // The end mark keeps "ab", "c" apart from "a", "bc"; 0xFF never occurs in valid UTF-8.
  write_u8(0xFF);
}

std::uint64_t SipHash13::finish() const {
  // Works on copies, so writing may go on afterwards.
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  // At most 7 bytes are held, which leaves the top byte free for the length modulo 256.
  const std::uint64_t m = tail_ | (length_ << 56);
  v3 ^= m;
  sip_round(v0, v1, v2, v3);
  v0 ^= m;
  v2 ^= 0xFF;
  for (int i = 0; i < 3; ++i) sip_round(v0, v1, v2, v3);  // three finalisation rounds
  return v0 ^ v1 ^ v2 ^ v3;
}

std::string SipHash13::hex() const { return fmt::format("{:016x}", finish()); }

}  // namespace dustpail
