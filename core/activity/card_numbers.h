// The number forms the share cards write into their drawings and captions.
//
//   one_decimal   "%.1f": 534.0, 17.1 (exact ties go to even, as printf rounds)
//   no_decimals   "%.0f": 514, 152
//   rounded       half away from zero, as a whole number
//   shortest      the shortest fixed-point text that reads back as the same float: 268, 400.5
//   trimmed       one decimal without a trailing ".0": 2.5, 10
//
// Pure; safe for concurrent use.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

namespace dustpail::card {

inline std::string one_decimal(double v) {
  char buf[64];
  const int n = std::snprintf(buf, sizeof buf, "%.1f", v);
  return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

inline std::string no_decimals(double v) {
  char buf[64];
  const int n = std::snprintf(buf, sizeof buf, "%.0f", v);
  return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

inline std::int64_t rounded(double v) { return static_cast<std::int64_t>(std::round(v)); }

inline std::string shortest(float v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// One decimal with a trailing ".0" removed.
inline std::string trimmed(double v) {
  std::string s = one_decimal(v);
  if (s.ends_with(".0")) s.resize(s.size() - 2);
  return s;
}

}  // namespace dustpail::card
