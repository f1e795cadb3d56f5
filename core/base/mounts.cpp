#include "core/base/mounts.h"

#include "core/base/text.h"
#include "core/base/util.h"
#include "core/platform/platform.h"

namespace dustpail::mounts {
namespace {

bool octal(char c) { return c >= '0' && c <= '7'; }

// The field with its "\NNN" escapes undone.
std::string unescaped(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) && octal(field[i + 3])) {
      out += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> points_from(std::string_view table) {
  std::vector<std::string> out;
  for (const std::string_view line : text::lines(table)) {
    // Fields: mount id, parent id, major:minor, root, mount point, ...; separated by single
    // spaces (the kernel escapes a space, tab, line break or backslash inside a field, and
    // nothing else, so other white space belongs to the path).
    std::string_view rest = line;
    for (int skip = 0; skip < 4 && !rest.empty(); ++skip) {
      const std::size_t space = rest.find(' ');
      rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    }
    const std::string_view point = rest.substr(0, rest.find(' '));
    if (!point.starts_with('/')) continue;
    out.push_back(unescaped(point));
  }
  return out;
}

std::optional<std::vector<std::string>> points() {
  const auto table = util::read_regular_file(platform::mount_table_path());
  if (!table) return std::nullopt;
  return points_from(*table);
}

}  // namespace dustpail::mounts
