// Where tools keep a user's files on this system: the user's cache, settings and data folders,
// the variables that move them, and Docker Desktop's disk image. Every function is safe for
// concurrent use.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dustpail::platform {

// The folders tools keep a user's caches, settings and data in. Here the XDG base folders:
// XDG_CACHE_HOME, XDG_CONFIG_HOME and XDG_DATA_HOME, each only when it holds an absolute path
// (a relative one is to be ignored), else HOME/.cache, HOME/.config and HOME/.local/share.
struct UserFolders {
  std::filesystem::path caches;
  std::filesystem::path settings;
  std::filesystem::path data;
};
// `var` reads the program's environment.
using VarReader = std::function<std::optional<std::string>(std::string_view name)>;
UserFolders user_folders(const std::filesystem::path& home, const VarReader& var);

// True when the variable holds a folder the rules above take (an absolute path).
bool names_folder(const std::optional<std::string>& value);

// The environment variables that say where tools keep their files (the three XDG base folders
// and Go's GOPATH, GOCACHE and GOMODCACHE): handed on to the tools the program runs with a
// cleared environment, so that a tool asked where its cache is and the tool that clears it see
// the folders the person chose.
const std::vector<std::string_view>& tool_place_variables();

// The user's download folder: XDG_DOWNLOAD_DIR in user-dirs.dirs of the settings folder above
// (a "$HOME/…" or an absolute path, as xdg-user-dirs writes it), else HOME/Downloads.
std::filesystem::path downloads_dir(const std::filesystem::path& home, const VarReader& var);

// Docker Desktop's disk image: HOME/.docker/desktop/vms/0/data/Docker.raw here.
std::filesystem::path docker_disk_image(const std::filesystem::path& home);

}  // namespace dustpail::platform
