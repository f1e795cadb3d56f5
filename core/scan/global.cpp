#include "core/scan/global.h"

#include <sys/stat.h>

#include <algorithm>

#include "core/base/files.h"
#include "core/base/pool.h"
#include "core/base/text.h"
#include "core/base/util.h"
#include "core/scan/catalogue.h"

namespace dustpail::global {
namespace {

using model::Finding;
using model::Tier;

std::optional<std::string> clean_command(const std::optional<std::string>& cleaner,
                                         const std::optional<std::string>& fixed) {
  if (cleaner) {
    if (auto text = caches::command_text(*cleaner)) return text;
  }
  return fixed;
}

Finding spot_finding(const Spot& spot, std::uint64_t bytes) {
  Finding f;
  f.id = util::id_for(spot.path);
  f.detector = spot.detector;
  f.tier = spot.tier;
  f.bytes = bytes;
  f.label = spot.label;
  f.path = text::path_text(spot.path);
  f.clean_command = clean_command(spot.cleaner, spot.command);
  f.note = spot.note;
  f.cleaner = spot.cleaner;
  return f;
}

std::optional<Finding> docker_finding(const fs::path& image) {
  struct stat st {};
  if (::stat(image.c_str(), &st) != 0) return std::nullopt;
  Finding f;
  f.id = util::id_for(image);
  f.detector = "docker_raw";
  f.tier = Tier::Precious;
  f.bytes = static_cast<std::uint64_t>(st.st_blocks) * 512;
  f.apparent_bytes = static_cast<std::uint64_t>(st.st_size);
  f.label = "Docker disk image";
  f.path = text::path_text(image);
  f.clean_command = caches::command_text("docker");
  f.note = "volumes, containers and tagged images stay";
  f.cleaner = "docker";
  return f;
}


}  // namespace

fs::path pnpm_store(const Env& env, const fs::path& home, std::chrono::milliseconds limit) {
  const fs::path fallback = home / "Library" / "pnpm" / "store";
  // Only a trusted pnpm is asked, with a limit: a planted or hung pnpm must not hijack or
  // stall the scan.
  const auto pnpm = util::find_tool(env, "pnpm");
  if (!pnpm) return fallback;
  std::vector<std::pair<std::string, std::string>> vars;
  if (auto path = util::child_path(*pnpm, env.tool_dirs); !path.empty()) vars.emplace_back("PATH", path);
  const auto out = util::run_limited_env(env, pnpm->native(), {"store", "path"}, vars, limit);
  // A failing pnpm can still print (its error text); only an absolute path on one line counts.
  if (!out || out->empty() || out->front() != '/' || out->find('\n') != std::string::npos) return fallback;
  return fs::path(*out);
}

std::vector<Spot> spots(const Env& env, const fs::path& home) {
  const fs::path lib = home / "Library";
  const auto R = Tier::Redownloadable;
  using O = std::optional<std::string>;
  const O none;
  return {
      {pnpm_store(env, home), "pm_cache", "pnpm store", "pnpm", none,
       "projects keep their own copies; installs download again", R},
      {home / ".npm/_cacache", "pm_cache", "npm cache", "npm", none, none, R},
      {home / ".bun/install/cache", "pm_cache", "Bun cache", "bun", none, none, R},
      {lib / "Caches/Yarn", "pm_cache", "Yarn cache", "yarn", none, none, R},
      {lib / "Caches/pip", "pm_cache", "pip cache", "pip", none, none, R},
      {home / ".cache/uv", "pm_cache", "uv cache", "uv", none, none, R},
      {lib / "Caches/Homebrew", "pm_cache", "Homebrew downloads", none, "brew cleanup -s",
       "brew cleanup also removes old installed versions and unused dependencies", R},
      {home / ".cargo/registry", "pm_cache", "Cargo registry", none, none, none, R},
      {home / ".gradle/caches", "pm_cache", "Gradle cache", none, none, none, R},
      {lib / "Caches/CocoaPods", "pm_cache", "CocoaPods cache", "cocoapods", none, none, R},
      {lib / "Caches/ms-playwright", "browser_cache", "Playwright browsers", none, none,
       "re-downloads on the next test run", R},
      {home / ".cache/puppeteer", "browser_cache", "Puppeteer browsers", none, none, "re-downloads on the next run", R},
      {lib / "Caches/Cypress", "browser_cache", "Cypress", none, none, none, R},
      {lib / "Developer/Xcode/DerivedData", "xcode", "Xcode build cache", none, none, "Xcode rebuilds it",
       Tier::Regenerable},
      {lib / "Developer/CoreSimulator/Devices", "xcode", "iOS simulators", "simulators", none,
       "the preview lists which ones can go", R},
      {lib / "Developer/Xcode/iOS DeviceSupport", "xcode", "iOS device support", none, none, none, R},
      {lib / "Developer/Xcode/Archives", "xcode", "Xcode archives", none, none, "shipped builds, kept", Tier::Precious},
      {home / ".ollama/models", "model", "Ollama models", none, "ollama rm <model>", none, R},
      {home / ".cache/huggingface", "model", "Hugging Face models", none, none, none, R},
      {home / ".lmstudio/models", "model", "LM Studio models", none, none, none, R},
      {home / ".claude/projects", "agent_logs", "Claude Code history", none, none, "your past chats, kept",
       Tier::Precious},
      {lib / "Application Support/Cursor/User/workspaceStorage", "agent_logs", "Cursor workspace data", none, none,
       "Cursor chats and state, kept", Tier::Precious},
  };
}

fs::path docker_image(const fs::path& home) {
  return home / "Library/Containers/com.docker.docker/Data/vms/0/data/Docker.raw";
}

std::vector<Finding> scan(const Env& env, const size::Sizer& sizer) {
  const auto& home = env.home;
  if (!home) return {};
  const std::vector<Spot> table = spots(env, *home);

  std::vector<std::optional<Finding>> measured(table.size());
  pool::scope([&](tbb::task_group& group) {
    for (std::size_t i = 0; i < table.size(); ++i) {
      group.run([&, i] {
        if (!files::exists(table[i].path)) return;
        const std::uint64_t bytes = sizer.size_path(table[i].path);
        if (bytes > kMinBytes) measured[i] = spot_finding(table[i], bytes);
      });
    }
  });

  std::vector<Finding> out;
  for (auto& m : measured) {
    if (m) out.push_back(std::move(*m));
  }
  if (auto docker = docker_finding(docker_image(*home))) out.push_back(std::move(*docker));
  std::ranges::stable_sort(out, [](const Finding& a, const Finding& b) { return a.bytes > b.bytes; });
  return out;
}

}  // namespace dustpail::global
