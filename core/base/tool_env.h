// The environment another maker's tool gets when the program runs it with a cleared
// environment: the cache cleaners, and the tools the scan asks where their caches are, see the
// same one, so that a tool asked where its cache is names the folder its cleaner clears.
//
// Nothing here keeps state; safe to call from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/base/env.h"

namespace dustpail::util {

// HOME, USER, LOGNAME and TMPDIR of `env` (each when set), the variables that say where tools
// keep their files (`platform::tool_place_variables`, each when set), PATH (the tool's own
// folder, then the tool folders of `env`), LANG (a UTF-8 locale the system has) and the
// variables that keep tools quiet.
std::vector<std::pair<std::string, std::string>> tool_environment(const Env& env, const std::filesystem::path& tool);

}  // namespace dustpail::util
