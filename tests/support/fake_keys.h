// Fake keys, made at run time from the key table's own expressions, so that no key-shaped
// text is ever written into a source file. Shared by the tests and the benchmarks (no test
// framework needed).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dustpail::testing {

// A text that the expression matches as a whole. Expressions are read as the key table
// writes them: literal characters, bracket classes with ranges, and a class's count ("{n}",
// "{n,}" or "*"). `seed` varies the characters chosen; an open count gets a few extra.
std::string fake_key(std::string_view expression, std::uint64_t seed = 1);

// `fake_key` of the key table's row.
std::string fake_key_of_row(std::size_t row, std::uint64_t seed = 1);

}  // namespace dustpail::testing
