// The file systems mounted on this machine, as far as this process sees them: the mount
// points of the system's mount table. Any thread may call; nothing is kept between calls.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dustpail::mounts {

// The mount points of a mount table text in the mountinfo form (the fifth field of each
// line, its octal escapes such as "\040" for a space undone), in the order listed.
std::vector<std::string> points_from(std::string_view table);

// The mount points of the system's table; nothing when it can't be read.
std::optional<std::vector<std::string>> points();

}  // namespace dustpail::mounts
