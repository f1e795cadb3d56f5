// Project discovery: the depth-limited walk of the chosen folders that yields the sorted list
// of project roots. It stops at the first folder that looks like a project, never enters
// system, cloud-storage, trash or other-volume folders, skips folders that are certainly not
// projects, and honours the user's excluded folders.
//
// Runs on the calling thread, one folder at a time; keeps nothing between calls.
#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <vector>

#include "core/base/env.h"

namespace dustpail::discover {

namespace fs = std::filesystem;

// A project root is found at most this many folder levels below a scan root.
inline constexpr int kMaxDepth = 7;

// The project roots under `roots`, sorted component by component, each once, none under an
// excluded folder nor in a tool cache the global cache locations know (global::spots, which
// asks pnpm and go where theirs are). A root that doesn't exist or can't be read contributes nothing. The home
// folder's own forbidden folders come from `env.home`. Stops early (with fewer roots) once
// `env.stop` fires.
std::vector<fs::path> discover_except(const Env& env, const std::vector<fs::path>& roots,
                                      const std::vector<fs::path>& except);

// Appends the project roots found below `dir` (listed at `depth`) to `out`. `on_volume` says
// the scan root lies on another volume, where the other-volume rule doesn't apply. Once `stop`
// fires no further folder is listed.
void walk(const fs::path& dir, int depth, const std::optional<fs::path>& home, const std::vector<fs::path>& except,
          bool on_volume, std::vector<fs::path>& out, const std::stop_token& stop = {});

// True when the walk must not enter the folder.
bool is_forbidden(const fs::path& dir, const std::optional<fs::path>& home, bool on_volume);

// True when the folder holds a ".git" entry, a marker file of a package manager or build tool,
// or an entry whose name ends with ".xcodeproj".
bool is_project_root(const fs::path& dir);

}  // namespace dustpail::discover
