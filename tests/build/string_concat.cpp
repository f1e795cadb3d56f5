// Compiled alone by the test "build.no_false_restrict" with the project's warning flags at -O3:
// GCC 12 takes the standard library's own copy inside `"text" + std::string` for an overlap
// (GCC bug 105651) and prints a page of template backtrace; the project's flags keep it quiet.
#include <cstddef>
#include <string>
#include <string_view>

std::string from_home(std::string_view path, std::size_t home_length) {
  return "~" + std::string(path.substr(home_length));
}
