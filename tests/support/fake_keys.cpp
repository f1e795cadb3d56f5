/*
 * Builds a text from a small subset of regular expression syntax: each round of the loop reads one
 * literal or class, then its count, and draws that many characters from a seeded generator. The
 * same expression and seed give the same text.
 */
#include "tests/support/fake_keys.h"

#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "core/scan/keys.h"

namespace dustpail::testing {
namespace {

std::uint64_t next(std::uint64_t& state) {
  // splitmix64: a fixed, well-spread sequence per seed.
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::string class_chars(std::string_view body) {
  std::string chars;
  for (std::size_t i = 0; i < body.size(); ++i) {
    // A dash makes a range only with a character on both sides: "a-c_" gives "abc_", while the
    // dash in "a-" stands for itself.
    if (i + 2 < body.size() && body[i + 1] == '-') {
      for (char c = body[i]; c <= body[i + 2]; ++c) chars += c;
      i += 2;
    } else {
      chars += body[i];
    }
  }
  return chars;
}

}  // namespace

std::string fake_key(std::string_view expr, std::uint64_t seed) {
  std::uint64_t state = seed * 1000003ULL + expr.size();
  std::string out;
  std::size_t i = 0;
  while (i < expr.size()) {
    std::string chars;
    if (expr[i] == '[') {
      const auto close = expr.find(']', i + 1);
      if (close == std::string_view::npos) throw std::invalid_argument("unclosed class");
      chars = class_chars(expr.substr(i + 1, close - i - 1));
      i = close + 1;
    } else {
      chars = std::string(1, expr[i]);
      ++i;
    }
    std::size_t count = 1;
    if (i < expr.size() && expr[i] == '{') {
      const auto close = expr.find('}', i);
      const std::string_view inner = expr.substr(i + 1, close - i - 1);
      count = static_cast<std::size_t>(std::strtoul(std::string(inner).c_str(), nullptr, 10));
      // strtoul stops at the comma, so "{20,}" reads as 20 and becomes 24 characters; "{20}" stays
      // at 20.
      if (inner.ends_with(',')) count += 4;
      i = close + 1;
    } else if (i < expr.size() && expr[i] == '*') {
      count = 3;
      ++i;
    }
    for (std::size_t n = 0; n < count; ++n) out += chars[next(state) % chars.size()];
  }
  return out;
}

std::string fake_key_of_row(std::size_t row, std::uint64_t seed) {
  return fake_key(leaks::PATTERNS.at(row).expression, seed);
}

}  // namespace dustpail::testing
