/*
 * Builds the updater's section from the compiled-in endpoint and key and the running program's
 * path, and cuts an endpoint down to its host for display.
 */
#include "app/update/section.h"

#include <unistd.h>

#include <string_view>

#include "update_built_in.h"

namespace dustpail::app::update {
// Read once, before anything could replace the file.
std::string running_program() {
  // Filled by the first call and then kept. Linux adds " (deleted)" to this link once the file is
  // replaced, so the first call must come before an install.
  static const std::string path = [] {
    std::string buffer(4096, '\0');
    // readlink writes no terminator, so its count gives the length. On failure the path stays
    // empty, which install refuses.
    const auto n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    return n > 0 ? buffer.substr(0, static_cast<std::size_t>(n)) : std::string();
  }();
  return path;
}

std::optional<Section> built_in() {
  constexpr std::string_view endpoint = DUSTPAIL_UPDATE_ENDPOINT_TEXT;
  constexpr std::string_view pubkey = DUSTPAIL_UPDATE_PUBKEY_TEXT;
  if (endpoint.empty() || pubkey.empty()) return std::nullopt;
  return Section{std::string(endpoint), std::string(pubkey), {}, running_program()};
}

std::string site(const Section& section) {
  std::string_view rest = section.endpoint;
  if (const auto scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  return std::string(rest);
}

}  // namespace dustpail::app::update
