/*
 * Builds plurals from a noun's last two letters at most, with no list of irregular nouns.
 */
#include "core/base/plural.h"

namespace dustpail::text {

std::string plural(std::string_view noun) {
  std::string out(noun);
  if (noun.ends_with('s')) return out + "es";
  const auto vowel = [](char c) { return std::string_view("aeiouAEIOU").find(c) != std::string_view::npos; };
  // A vowel before the y keeps it: "key" gives "keys". The size test comes first so that `size() -
  // 2` can't wrap.
  if (noun.size() >= 2 && (noun.back() == 'y' || noun.back() == 'Y') && !vowel(noun[noun.size() - 2])) {
    out.pop_back();
    return out + "ies";
  }
  return out + "s";
}

std::string count(std::uint64_t n, std::string_view noun) {
  return std::to_string(n) + " " + (n == 1 ? std::string(noun) : plural(noun));
}

std::string_view agrees(std::uint64_t n, std::string_view one, std::string_view many) { return n == 1 ? one : many; }

}  // namespace dustpail::text
