#include "core/base/files.h"

#include <string_view>

namespace dustpail::files {

std::optional<struct stat> status(const fs::path& path, Links links) {
  if (std::string_view(path.native()).find('\0') != std::string_view::npos) return std::nullopt;
  struct stat st{};
  const int rc = links == Links::Follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return std::nullopt;
  return st;
}

bool exists(const fs::path& path) { return status(path, Links::Follow).has_value(); }

bool exists_here(const fs::path& path) { return status(path, Links::NoFollow).has_value(); }

bool is_folder(const fs::path& path) {
  const auto st = status(path, Links::Follow);
  return st && S_ISDIR(st->st_mode);
}

}  // namespace dustpail::files
