#include "core/base/tool_env.h"

#include "core/base/util.h"
#include "core/platform/places.h"
#include "core/platform/platform.h"

namespace dustpail::util {

std::vector<std::pair<std::string, std::string>> tool_environment(const Env& env, const std::filesystem::path& tool) {
  std::vector<std::pair<std::string, std::string>> vars;
  if (env.home) vars.emplace_back("HOME", env.home->native());
  for (const char* name : {"USER", "LOGNAME", "TMPDIR"}) {
    if (auto value = env.var(name)) vars.emplace_back(name, std::move(*value));
  }
  for (const auto name : platform::tool_place_variables()) {
    if (auto value = env.var(name)) vars.emplace_back(std::string(name), std::move(*value));
  }
  vars.emplace_back("PATH", child_path(tool, env.tool_dirs));
  vars.emplace_back("LANG", std::string(platform::tool_locale()));
  for (const char* name : {"NO_COLOR", "CI", "HOMEBREW_NO_AUTO_UPDATE", "HOMEBREW_NO_ANALYTICS",
                           "HOMEBREW_NO_ENV_HINTS", "HOMEBREW_NO_INSTALL_CLEANUP"}) {
    vars.emplace_back(name, "1");
  }
  return vars;
}

}  // namespace dustpail::util
