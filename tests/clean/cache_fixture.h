// A world for the tool-cache tests: a temp home with its state folder, an Env around it whose
// only tool folder holds the fake tools a test writes (shell scripts, mode 0755, absolute
// paths inside, since the tools' PATH holds only the tool folders).
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/base/env.h"
#include "core/base/model.h"
#include "tests/support/support.h"

namespace dustpail::testing {

class CacheWorld {
 public:
  CacheWorld() : env(world.env()) {
    fs::create_directories(tools());
    ::chmod(tools().c_str(), 0755);
    env.tool_dirs = {tools()};
  }

  const fs::path& home() const { return world.home(); }
  fs::path state() const { return world.state(); }
  fs::path tools() const { return world.home() / "tools"; }

  // A fake tool running `body` under /bin/sh.
  fs::path tool(const std::string& name, const std::string& body) const {
    const fs::path path = tools() / name;
    write_file(path, "#!/bin/sh\n" + body + "\n", 0755);
    return path;
  }

  World world;
  Env env;
};

// A tool cache's global finding as the scan reports it, cleared by the job `cleaner`.
inline model::Finding cache_finding(const std::string& cleaner, const std::string& label, std::uint64_t bytes) {
  model::Finding f;
  f.id = cleaner;
  f.detector = "pm_cache";
  f.tier = model::Tier::Redownloadable;
  f.label = label;
  f.cleaner = cleaner;
  f.bytes = bytes;
  return f;
}

// The whole text of a file, or "" when it is missing.
inline std::string text_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace dustpail::testing
