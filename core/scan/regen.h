// The regenerable-folder classifier: which folders inside a project a tool can make again,
// the command that restores each, and a short note on what it is.
//
// Every test looks only at names and at marker files beside, inside or above the folder;
// only `has_build_script` reads a file. Nothing is kept between calls; every function may run
// on any thread at once. A marker that can't be read counts as absent.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dustpail::regen {

namespace fs = std::filesystem;

// What git says about a folder. The values are those the rest of the program stores.
enum class IgnoreState : int {
  not_ignored = 0,  // git tracks the folder or doesn't ignore it
  ignored = 1,      // git ignores it
  unknown = 2,      // no repository, or no answer from git
};

// The folder names the classifier knows, matched exactly and with case, in this order.
inline constexpr std::array<std::string_view, 26> kCandidateNames = {
    "node_modules", ".next",    ".turbo",     ".svelte-kit",   ".nuxt",       ".output",     ".parcel-cache",
    ".vite",        ".astro",   ".expo",      "storybook-static", "coverage", "dist",        "build",
    "out",          ".venv",    "venv",       "env",           "__pycache__", ".pytest_cache", ".mypy_cache",
    ".ruff_cache",  "target",   ".gradle",    "Pods",          ".dart_tool"};

// True when the name is one of the candidate names.
bool is_candidate(std::string_view name);

// A regenerable folder: how to bring it back (none when the next build or run does) and what it is.
struct Classification {
  std::optional<std::string> restore;
  std::string note;
};

// Whether `dir`, inside the project at `root`, can be deleted and made again. Nothing when git
// doesn't ignore it, when its name isn't a candidate, or when its tool's markers are missing.
std::optional<Classification> classify(const fs::path& dir, const fs::path& root, IgnoreState state);

// "pnpm", "bun", "yarn" or "npm": the lock file beside `dir` decides, then the one at `root`.
std::string package_manager(const fs::path& dir, const fs::path& root);

// True when `dir`/package.json declares a "build" or "build:…" script.
bool has_build_script(const fs::path& dir);

// True for installed-dependency folders (node_modules, Pods, .gradle, .dart_tool, and a Python
// environment folder that holds pyvenv.cfg); build outputs and caches are not.
bool is_dependency_dir(const fs::path& dir, std::string_view name);

// True when an entry of that name exists in the folder (links followed; any kind).
bool has(const fs::path& dir, std::string_view name);

}  // namespace dustpail::regen
