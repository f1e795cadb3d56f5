// Global cache locations: the known places outside any project where developer tools keep
// caches, downloads, models and histories, plus the Docker disk image, each measured with the
// scan's sizer and reported as a finding when it is large enough.
//
// Never fails. Safe for concurrent use (the sizer is synchronised inside).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/env.h"
#include "core/base/model.h"
#include "core/platform/places.h"
#include "core/scan/size.h"

namespace dustpail::global {

namespace fs = std::filesystem;

// One known location.
struct Spot {
  fs::path path;
  std::string detector;
  std::string label;
  std::optional<std::string> cleaner;  // cache-clearing job id
  std::optional<std::string> command;  // fixed clean command when there is no job
  std::optional<std::string> note;
  model::Tier tier = model::Tier::Redownloadable;
};

// Locations reported only above this many bytes.
inline constexpr std::uint64_t kMinBytes = 50'000'000;

// The user's cache, settings and data folders for that home, read through `env`'s variables
// (platform::user_folders).
platform::UserFolders user_folders(const Env& env, const fs::path& home);

// pnpm's store folder as a trusted pnpm (found in `env.tool_dirs`, never through PATH)
// reports it within the limit, else the "pnpm/store" folder in the user's data folder. Tools
// are asked in the home folder with the cache cleaners' environment (util::tool_environment).
fs::path pnpm_store(const Env& env, const fs::path& home,
                    std::chrono::milliseconds limit = std::chrono::seconds(20));

// Go's build cache and module cache as a trusted go reports them within the limit (go env
// GOCACHE GOMODCACHE); where it doesn't, where go would put them by the environment:
// GOCACHE, else "go-build" in the user's cache folder; GOMODCACHE, else "pkg/mod" in the
// first folder of GOPATH, else HOME/go/pkg/mod.
struct GoCaches {
  fs::path build;
  fs::path modules;
};
GoCaches go_caches(const Env& env, const fs::path& home, std::chrono::milliseconds limit = std::chrono::seconds(20));

// The 25 known locations under a home folder, in report order.
std::vector<Spot> spots(const Env& env, const fs::path& home);

// Docker Desktop's disk image (platform::docker_disk_image).
fs::path docker_image(const fs::path& home);

// Findings for the locations that exist and hold more than `kMinBytes` (table order), then
// the Docker disk image whatever its size, sorted by bytes, largest first (stable). Empty
// without `env.home`.
std::vector<model::Finding> scan(const Env& env, const size::Sizer& sizer);

}  // namespace dustpail::global
