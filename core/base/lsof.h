// Reading lsof's field output (`lsof -F ...`), shared by the open-file guard and the process
// scan. Pure functions; safe on any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dustpail::lsof {

// The environment lsof runs with, so that its output reads the same in every locale.
const std::vector<std::pair<std::string, std::string>>& environment();

// Walks the output line by line: a "p" line makes its number the current process id (0 when
// it is no number); every other non-empty line is handed on with that id, its field letter and
// the rest of the line.
using OnField = std::function<void(std::uint32_t pid, char field, std::string_view value)>;
void fields(std::string_view output, const OnField& on_field);

}  // namespace dustpail::lsof
