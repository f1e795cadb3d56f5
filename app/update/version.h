// Version texts of releases: "MAJOR.MINOR.PATCH" with an optional "-pre.release" part and an
// optional "+build" part, ordered as semantic versions are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dustpail::app::update {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated identifiers; empty for a release
};

// Nothing for a text that is not such a version (leading zeros, empty parts, a "v" prefix).
std::optional<Version> parse_version(std::string_view text);

// <0, 0 or >0 as `a` comes before, with or after `b`; build parts don't count.
int compare(const Version& a, const Version& b);

// True only when `candidate` parses and comes strictly after `current`.
bool is_newer(std::string_view candidate, std::string_view current);

}  // namespace dustpail::app::update
