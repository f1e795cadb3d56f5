// A count and its noun, by one rule for every count the program writes (the page has the same).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dustpail::text {

// An English noun's plural: "project" → "projects", "process" → "processes", "copy" → "copies".
std::string plural(std::string_view noun);

// A count and its noun, the noun in the plural unless the count is 1: "1 folder", "2 folders",
// "0 projects". The same rule as the page's.
std::string count(std::uint64_t n, std::string_view noun);

// The form of a verb that agrees with a count: `agrees(1, "comes", "come")` is "comes".
std::string_view agrees(std::uint64_t n, std::string_view one, std::string_view many);

}  // namespace dustpail::text
