/*
 * Builds folder paths from the home folder and the caller's variable reader; it creates nothing
 * and does not check that a folder exists. The settings folder found by `user_folders` is also
 * where `downloads_dir` looks for its file, so a moved XDG_CONFIG_HOME moves that lookup too. That
 * file is the only thing read from disk.
 */
#include "core/platform/places.h"

#include <fstream>
#include <string>

namespace dustpail::platform {

bool names_folder(const std::optional<std::string>& value) { return value && value->starts_with('/'); }

UserFolders user_folders(const std::filesystem::path& home, const VarReader& var) {
  const auto chosen = [&](std::string_view name, const char* fallback) {
    if (auto value = var(name); names_folder(value)) return std::filesystem::path(*value);
    return home / fallback;
  };
  return {chosen("XDG_CACHE_HOME", ".cache"), chosen("XDG_CONFIG_HOME", ".config"),
          chosen("XDG_DATA_HOME", ".local/share")};
}

const std::vector<std::string_view>& tool_place_variables() {
  static const std::vector<std::string_view> names = {"XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                                      "GOPATH",         "GOCACHE",         "GOMODCACHE"};
  return names;
}

std::filesystem::path downloads_dir(const std::filesystem::path& home, const VarReader& var) {
  constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR=\"";
  constexpr std::string_view kHome = "$HOME";
  // A file that can't be opened yields no lines, so the loop is skipped and the fallback at the
  // end applies.
  std::ifstream file(user_folders(home, var).settings / "user-dirs.dirs");
  std::optional<std::filesystem::path> named;
  for (std::string line; std::getline(file, line);) {
    const auto start = line.find_first_not_of(" \t");
    // The key must be the first thing after blanks, so a line commented out with "#" doesn't
    // count.
    if (start == std::string::npos || line.compare(start, kKey.size(), kKey) != 0) continue;
    std::string_view value = std::string_view(line).substr(start + kKey.size());
    const auto end = value.find('"');
    if (end == std::string_view::npos) continue;
    value = value.substr(0, end);
    // The name must end after "$HOME": "$HOME/Get" is taken, "$HOMEWORK/Get" is not.
    if (value.starts_with(kHome) && (value.size() == kHome.size() || value[kHome.size()] == '/')) {
      // The slashes have to go, since joining `home` with an absolute path would drop `home`.
      value.remove_prefix(kHome.size());
      while (value.starts_with('/')) value.remove_prefix(1);
      named = value.empty() ? home : home / value;
    } else if (value.starts_with('/')) {
      named = std::filesystem::path(value);
    }
  }
  // A later usable line replaces an earlier one.
  return named.value_or(home / "Downloads");
}

std::filesystem::path docker_disk_image(const std::filesystem::path& home) {
  return home / ".docker/desktop/vms/0/data/Docker.raw";
}

}  // namespace dustpail::platform
