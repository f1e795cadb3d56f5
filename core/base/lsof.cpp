/*
 * Supplies the locale settings for lsof and walks its field output, carrying the process id from
 * the latest "p" line over to the lines that follow it.
 */
#include "core/base/lsof.h"

#include "core/base/text.h"

namespace dustpail::lsof {

const std::vector<std::pair<std::string, std::string>>& environment() {
  static const std::vector<std::pair<std::string, std::string>> env = {{"LC_ALL", "en_US.UTF-8"},
                                                                       {"LANG", "en_US.UTF-8"}};
  return env;
}

void fields(std::string_view output, const OnField& on_field) {
  std::uint32_t current = 0;
  for (const auto line : text::lines(output)) {
    if (line.empty()) continue;
    if (line.front() == 'p') {
      current = text::parse_u32(line.substr(1)).value_or(0);
    } else {
      // "p412" followed by "n/tmp" gives the call (412, 'n', "/tmp").
      on_field(current, line.front(), line.substr(1));
    }
  }
}

}  // namespace dustpail::lsof
