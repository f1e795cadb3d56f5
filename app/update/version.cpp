/*
 * Parses version texts and puts them in order. parse_version cuts the text from the outside in:
 * first the build part after a plus, then the pre-release part after a dash, and last the three
 * numbers. is_newer parses both texts and hands them to compare, which looks at pre-release
 * identifiers only once the numbers are equal. Nothing here keeps state, so the calls may come in
 * any order.
 */
#include "app/update/version.h"

#include <algorithm>

#include "core/base/text.h"

namespace dustpail::app::update {
namespace {

// A numeric part: digits, no leading zero unless it is "0".
std::optional<std::uint64_t> number_part(std::string_view s) {
  if (!text::all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  return text::parse_u64(s);
}

bool identifier_ok(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Empty parts are kept, so "1..2" gives three parts and an empty text gives one; the callers
// depend on that to refuse them. The views point into `s`.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t from = 0;
  for (;;) {
    const auto dot = s.find('.', from);
    out.push_back(s.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from));
    if (dot == std::string_view::npos) return out;
    from = dot + 1;
  }
}

int compare_identifier(std::string_view a, std::string_view b) {
  const bool na = text::all_digits(a), nb = text::all_digits(b);
  if (na && nb) {
    // parse_version lets no leading zeros through, so more digits means a larger number: "9" comes
    // before "10" by length alone. Nothing is converted, so long identifiers can't overflow.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (na != nb) return na ? -1 : 1;  // numeric identifiers come first
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  // The build part goes first because it may hold dashes: in "1.0.0+a-b" the dash must not start a
  // pre-release.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    const auto build = text.substr(plus + 1);
    for (auto part : split_dots(build)) {
      if (!identifier_ok(part)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  std::string_view core = text, pre;
  // Only the first dash splits, so "1.0.0-rc-1" has the single identifier "rc-1".
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    core = text.substr(0, dash);
    pre = text.substr(dash + 1);
    // Refused here because an empty `pre` further down means a plain release, and "1.0.0-" would
    // pass as "1.0.0".
    if (pre.empty()) return std::nullopt;
  }
  const auto parts = split_dots(core);
  if (parts.size() != 3) return std::nullopt;
  Version v;
  const auto major = number_part(parts[0]), minor = number_part(parts[1]), patch = number_part(parts[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  if (!pre.empty()) {
    for (auto part : split_dots(pre)) {
      if (!identifier_ok(part) || (text::all_digits(part) && part.size() > 1 && part[0] == '0')) return std::nullopt;
      v.pre.emplace_back(part);
    }
  }
  return v;
}

int compare(const Version& a, const Version& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // A pre-release comes before its release.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
    if (const int c = compare_identifier(a.pre[i], b.pre[i]); c != 0) return c;
  }
  // With all shared identifiers equal, the longer list is later: "alpha" comes before "alpha.1".
  if (a.pre.size() != b.pre.size()) return a.pre.size() < b.pre.size() ? -1 : 1;
  return 0;
}

bool is_newer(std::string_view candidate, std::string_view current) {
  const auto c = parse_version(candidate);
  const auto now = parse_version(current);
  // A text that doesn't parse on either side gives false, so it never counts as an update.
  return c && now && compare(*c, *now) > 0;
}

}  // namespace dustpail::app::update
