// A private log read from its end backwards, line by line, with the checks of the state folder's
// other readers (core/base/state.h): for a reader that needs only the newest lines of a long log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

namespace dustpail::state {

namespace fs = std::filesystem;

// The same lines as `read_private_tail`, read from the end of the file backwards a block at a
// time and given to `line` newest first (each without its line feed, a carriage return before
// the line feed dropped, empty lines left out) until it answers false: a reader that needs only
// the newest lines of a long log reads only those. Nothing is given when the file can't be read.
void read_private_lines_backward(const fs::path& path, std::uint64_t max_bytes,
                                 const std::function<bool(std::string_view)>& line);

}  // namespace dustpail::state
