#include "core/scan/global.h"

#include <sys/stat.h>

#include <algorithm>

#include "core/base/files.h"
#include "core/base/pool.h"
#include "core/base/spawn.h"
#include "core/base/text.h"
#include "core/base/tool_env.h"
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
  f.path = spot.path.native();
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
  f.path = image.native();
  f.clean_command = caches::command_text("docker");
  f.note = "volumes, containers and tagged images stay";
  f.cleaner = "docker";
  return f;
}


}  // namespace

namespace {

// What a trusted tool prints on standard output when it ends well within the limit, asked in
// the home folder with the environment the cache cleaners get, so that the answer names the
// folder its cleaner would clear. Only a trusted copy (found in `env.tool_dirs`, never through
// PATH) is asked: a planted or hung tool must not hijack or stall the scan.
std::optional<std::string> ask(const Env& env, const fs::path& home, std::string_view tool,
                               const std::vector<std::string>& args, std::chrono::milliseconds limit) {
  const auto found = util::find_tool(env, tool);
  if (!found) return std::nullopt;
  spawn::Options o;
  o.program = found->native();
  o.args = args;
  o.cwd = home;
  o.clear_env = true;
  o.set_env = util::tool_environment(env, *found);
  o.capture_stderr = false;
  o.deadline = spawn::deadline_after(limit);
  o.stop = env.stop;
  const auto r = spawn::run(o);
  if (!r || !r->exited_ok()) return std::nullopt;
  return text::lossy(r->out);
}

// An absolute path alone on a line.
std::optional<fs::path> folder_line(std::string_view line) {
  line = text::trim(line);
  if (line.empty() || line.front() != '/' || line.find('\0') != std::string_view::npos) return std::nullopt;
  return fs::path(line);
}

}  // namespace

fs::path pnpm_store(const Env& env, const fs::path& home, std::chrono::milliseconds limit) {
  const fs::path fallback = user_folders(env, home).data / "pnpm" / "store";
  const auto out = ask(env, home, "pnpm", {"store", "path"}, limit);
  // Only an absolute path on one line counts.
  if (!out || text::lines(text::trim(*out)).size() != 1) return fallback;
  return folder_line(*out).value_or(fallback);
}

GoCaches go_caches(const Env& env, const fs::path& home, std::chrono::milliseconds limit) {
  // Where go itself would put them by the variables it reads: GOCACHE, GOMODCACHE, else the
  // first folder of GOPATH (HOME/go when unset).
  const auto folder_var = [&env](std::string_view name, bool list) -> std::optional<fs::path> {
    const auto value = env.var(name);
    if (!value) return std::nullopt;
    const std::string_view v(*value);
    return folder_line(list ? v.substr(0, v.find(':')) : v);
  };
  const fs::path gopath = folder_var("GOPATH", true).value_or(home / "go");
  GoCaches out{folder_var("GOCACHE", false).value_or(user_folders(env, home).caches / "go-build"),
               folder_var("GOMODCACHE", false).value_or(gopath / "pkg" / "mod")};
  const auto said = ask(env, home, "go", {"env", "GOCACHE", "GOMODCACHE"}, limit);
  if (!said) return out;
  // One line for each name asked, in order; an empty or relative one ("off") keeps the default.
  const auto lines = text::lines(*said);
  if (lines.size() >= 1) out.build = folder_line(lines[0]).value_or(out.build);
  if (lines.size() >= 2) out.modules = folder_line(lines[1]).value_or(out.modules);
  return out;
}

platform::UserFolders user_folders(const Env& env, const fs::path& home) {
  return platform::user_folders(home, [&env](std::string_view name) { return env.var(name); });
}

std::vector<Spot> spots(const Env& env, const fs::path& home) {
  // The Apple tools' folders stay where only a Mac has them; the other tools keep their files
  // in the user's cache, settings and data folders.
  const fs::path lib = home / "Library";
  const auto places = user_folders(env, home);
  const auto go = go_caches(env, home);
  // Some tools use an XDG folder only when its variable is set, and a folder of their own in
  // HOME otherwise.
  const auto chosen = [&env](std::string_view name) { return platform::names_folder(env.var(name)); };
  const fs::path bun = chosen("XDG_CACHE_HOME") ? places.caches / ".bun/install/cache" : home / ".bun/install/cache";
  const fs::path berry = chosen("XDG_DATA_HOME") ? places.data / "yarn/berry" : home / ".yarn/berry";
  const auto R = Tier::Redownloadable;
  using O = std::optional<std::string>;
  const O none;
  return {
      {pnpm_store(env, home), "pm_cache", "pnpm store", "pnpm", none,
       "projects keep their own copies; installs download again", R},
      {home / ".npm/_cacache", "pm_cache", "npm cache", "npm", none, none, R},
      {bun, "pm_cache", "Bun cache", "bun", none, none, R},
      {places.caches / "yarn", "pm_cache", "Yarn cache", "yarn", none, none, R},
      {places.caches / "pip", "pm_cache", "pip cache", "pip", none, none, R},
      {places.caches / "uv", "pm_cache", "uv cache", "uv", none, none, R},
      {places.caches / "Homebrew", "pm_cache", "Homebrew downloads", none, "brew cleanup -s",
       "brew cleanup also removes old installed versions and unused dependencies", R},
      {home / ".cargo/registry", "pm_cache", "Cargo registry", none, none, none, R},
      {home / ".gradle/caches", "pm_cache", "Gradle cache", none, none, none, R},
      {lib / "Caches/CocoaPods", "pm_cache", "CocoaPods cache", "cocoapods", none, none, R},
      {places.caches / "ms-playwright", "browser_cache", "Playwright browsers", none, none,
       "re-downloads on the next test run", R},
      {home / ".cache/puppeteer", "browser_cache", "Puppeteer browsers", none, none, "re-downloads on the next run", R},
      {places.caches / "Cypress", "browser_cache", "Cypress", none, none, none, R},
      {lib / "Developer/Xcode/DerivedData", "xcode", "Xcode build cache", none, none, "Xcode rebuilds it",
       Tier::Regenerable},
      {lib / "Developer/CoreSimulator/Devices", "xcode", "iOS simulators", "simulators", none,
       "the preview lists which ones can go", R},
      {lib / "Developer/Xcode/iOS DeviceSupport", "xcode", "iOS device support", none, none, none, R},
      {lib / "Developer/Xcode/Archives", "xcode", "Xcode archives", none, none, "shipped builds, kept", Tier::Precious},
      {home / ".ollama/models", "model", "Ollama models", none, "ollama rm <model>", none, R},
      {places.caches / "huggingface", "model", "Hugging Face models", none, none, none, R},
      {home / ".lmstudio/models", "model", "LM Studio models", none, none, none, R},
      {home / ".claude/projects", "agent_logs", "Claude Code history", none, none, "your past chats, kept",
       Tier::Precious},
      {places.settings / "Cursor/User/workspaceStorage", "agent_logs", "Cursor workspace data", none, none,
       "Cursor chats and state, kept", Tier::Precious},
      {berry / "cache", "pm_cache", "Yarn cache (Yarn 2 and later)", none, none,
       "shared by your projects on Yarn 2 and later; they download again what they need", R},
      {go.build, "build_cache", "Go build cache", "go_build", none, "Go builds again what it needs", Tier::Regenerable},
      {go.modules, "pm_cache", "Go module cache", "go_mod", none, "modules download again on the next build", R},
  };
}

fs::path docker_image(const fs::path& home) { return platform::docker_disk_image(home); }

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
