/*
 * Holds the clean-up commands and their texts as constant data, and builds from a row the strings
 * a user reads. Words form a command, commands form a list, and each table row views one list.
 * These are views, not copies, so the arrays below must live as long as the table, which their
 * namespace scope ensures. Nothing here starts a tool.
 */
#include "core/scan/catalogue.h"

#include "core/platform/words.h"

namespace dustpail::caches {

using namespace std::chrono_literals;

namespace {

using Words = std::span<const std::string_view>;

constexpr std::string_view kPnpm[] = {"store", "prune"};
// npm refuses to clean its cache without `--force`.
constexpr std::string_view kNpm[] = {"cache", "clean", "--force"};
constexpr std::string_view kBun[] = {"pm", "cache", "rm"};
constexpr std::string_view kYarn[] = {"cache", "clean"};
constexpr std::string_view kPip[] = {"cache", "purge"};
constexpr std::string_view kUv[] = {"cache", "prune"};
constexpr std::string_view kPod[] = {"cache", "clean", "--all"};
// The devices to delete are not part of these words; `command_text` shows a placeholder where they
// belong.
constexpr std::string_view kSimctl[] = {"simctl", "delete"};
// Naming the builder keeps the prune on `default` even when another builder is currently selected.
constexpr std::string_view kDockerBuilder[] = {"builder", "prune", "--builder", "default", "--force"};
// Without `--all`, Docker prunes only untagged images, which is what the row's note promises.
constexpr std::string_view kDockerImage[] = {"image", "prune", "--force"};
constexpr std::string_view kGoBuild[] = {"clean", "-cache"};
constexpr std::string_view kGoMod[] = {"clean", "-modcache"};

// Even a single command needs its own list, because a row's `commands` is a span of commands.
constexpr Words kPnpmCmds[] = {kPnpm};
constexpr Words kNpmCmds[] = {kNpm};
constexpr Words kBunCmds[] = {kBun};
constexpr Words kYarnCmds[] = {kYarn};
constexpr Words kPipCmds[] = {kPip};
constexpr Words kUvCmds[] = {kUv};
constexpr Words kPodCmds[] = {kPod};
constexpr Words kSimctlCmds[] = {kSimctl};
constexpr Words kDockerCmds[] = {kDockerBuilder, kDockerImage};
constexpr Words kGoBuildCmds[] = {kGoBuild};
constexpr Words kGoModCmds[] = {kGoMod};

}  // namespace

// `constinit` makes the table ready before any dynamic initialisation, so other static objects can
// read it. The size is fixed: a twelfth row won't compile until the count is raised here and in
// the header, while a removed row would leave an empty one at the end.
constinit const std::array<Cache, 11> CACHES = {{
    {"pnpm", "pnpm store", "pnpm", kPnpmCmds,
     "Empties most of the store on a {machine}. Projects keep their own copies; the next install downloads again.", 600s,
     Kind::Plain},
    {"npm", "npm cache", "npm", kNpmCmds, "npm downloads packages again on the next install.", 300s, Kind::Plain},
    {"bun", "Bun cache", "bun", kBunCmds, "Bun downloads packages again on the next install.", 300s, Kind::Plain},
    {"yarn", "Yarn cache", "yarn", kYarnCmds, "Yarn downloads packages again on the next install.", 300s, Kind::Yarn},
    {"pip", "pip cache", "pip3", kPipCmds, "Installed Python packages stay.", 300s, Kind::Plain},
    {"uv", "uv cache", "uv", kUvCmds, "Removes only entries no environment uses.", 600s, Kind::Plain},
    {"cocoapods", "CocoaPods cache", "pod", kPodCmds, "Pods download again on the next pod install.", 300s,
     Kind::Plain},
    {"simulators", "Old iOS simulators", "xcrun", kSimctlCmds,
     "Deletes the simulators listed, with the apps and data in them.", 300s, Kind::Simulators},
    {"docker", "Docker build cache", "docker", kDockerCmds,
     "Also untagged images. Volumes, containers and tagged images stay.", 600s, Kind::Docker},
    {"go_build", "Go build cache", "go", kGoBuildCmds, "Go builds again what it needs; your modules stay.", 300s,
     Kind::Plain},
    {"go_mod", "Go module cache", "go", kGoModCmds, "Go downloads modules again on the next build.", 300s,
     Kind::Plain},
}};

// The pointer leads into the static table, so it stays valid and must not be freed. With duplicate
// ids the first row would win.
const Cache* find(std::string_view id) {
  for (const auto& c : CACHES) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

std::string note_text(const Cache& row) {
  constexpr std::string_view kMachine = "{machine}";
  std::string out(row.note);
  // Only the first placeholder is replaced, and a note without one comes back unchanged. The
  // `npos` test is needed because `replace` throws on a position past the end.
  if (const auto at = out.find(kMachine); at != std::string::npos) out.replace(at, kMachine.size(), platform::words().machine);
  return out;
}

std::optional<std::string> command_text(std::string_view id) {
  const Cache* c = find(id);
  if (!c) return std::nullopt;
  std::string out;
  for (const auto& words : c->commands) {
    // Text already in `out` means an earlier command was written, so the docker row gives "docker
    // builder prune --builder default --force && docker image prune --force".
    if (!out.empty()) out += " && ";
    out += c->program;
    for (const auto w : words) {
      out += ' ';
      out += w;
    }
  }
  if (c->kind == Kind::Simulators) out += " <old simulators>";
  return out;
}

}  // namespace dustpail::caches
