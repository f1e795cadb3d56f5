// The regenerable-folder classifier: which folders inside a project a tool can make again,
// the command that restores each, and a short note on what it is.
//
// Every test looks only at names and at marker files beside, inside or above the folder;
// only `has_build_script` reads a file. Nothing is kept between calls; every function may run
// on any thread at once. A marker that can't be read counts as absent.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/env.h"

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

// A command, program first.
using Command = std::vector<std::string>;

// Whether a tool of that bare name is installed where the program looks for tools. Empty means
// every tool counts as installed.
using HasTool = std::function<bool(std::string_view program)>;

// The tools found in `env`'s tool folders (util::find_tool). Holds `env` by reference.
HasTool installed_tools(const Env& env);

// Whether `dir`, inside the project at `root`, can be deleted and made again. Nothing when git
// doesn't ignore it, when its name isn't a candidate, or when its tool's markers are missing.
// The restore is `restore_commands` as one line.
std::optional<Classification> classify(const fs::path& dir, const fs::path& root, IgnoreState state,
                                       const HasTool& has_tool = {});

// The commands that bring the folder back, run one after the other in its parent folder, by
// its name and the files beside it and at the project root; none for a folder the next build
// or run makes again.
// - node_modules: the package manager's install with the lock file as it is when it has one
//   ("npm ci" with a package-lock.json beside it; "pnpm install --frozen-lockfile", and the same
//   for yarn and bun, with their lock file beside it or at the root), so that bringing it back
//   changes no file the project keeps; without one, "{manager} install".
// - A Python environment: "uv sync --locked" with a uv.lock beside it or at the root and uv
//   installed; else, with a requirements.txt beside it, the environment made again by python3
//   and filled by its own pip ("python3 -m venv {name}", "{name}/bin/pip install -r
//   requirements.txt"); else "uv sync --locked" with a uv.lock, "uv sync" without.
// - target: "cargo build"; Pods: "pod install"; .dart_tool: "flutter pub get".
std::vector<Command> restore_commands(const fs::path& dir, const fs::path& root, const HasTool& has_tool = {});

// The commands as one line: words joined by a space, commands by " && ".
std::string command_line(const std::vector<Command>& commands);

// The commands a restore line stands for, when it is a line `restore_commands` gives for this
// folder with every tool installed or with none; nothing for any other line (one written by an
// older version, or changed by hand).
std::optional<std::vector<Command>> commands_of_line(const fs::path& dir, const fs::path& root, std::string_view line);

// For a restore that keeps the lock file as it is and refuses when the lock file is out of
// date: the plain install to run by hand instead ("npm install", "uv sync", …). Nothing for
// any other command.
std::optional<Command> by_hand(const Command& command);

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
