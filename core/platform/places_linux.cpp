#include "core/platform/places.h"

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

std::filesystem::path docker_disk_image(const std::filesystem::path& home) {
  return home / ".docker/desktop/vms/0/data/Docker.raw";
}

}  // namespace dustpail::platform
