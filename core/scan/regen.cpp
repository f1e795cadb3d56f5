/*
 * Decides from a folder's name, git's answer and marker files whether it can be made again, and
 * builds the commands that do so. `classify` applies the rules and, for kinds that need a command,
 * joins the result of `restore_commands` into one line, which `commands_of_line` can later turn
 * back into commands. The package manager and lock files are looked up on disk at each call, so
 * the same folder can give another line once its lock files change. `by_hand` works from a fixed
 * table that has to match the commands built here.
 */
#include "core/scan/regen.h"

#include <sys/stat.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/base/text.h"
#include "core/base/util.h"

namespace dustpail::regen {

namespace {

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The outer optional says the folder qualifies; an empty `restore` inside it still means yes, only
// without a command.
std::optional<Classification> accept(std::optional<std::string> restore, std::string_view note) {
  return Classification{std::move(restore), std::string(note)};
}

bool installed(const HasTool& has_tool, std::string_view program) { return !has_tool || has_tool(program); }

// The lock file that made `package_manager` choose its manager, beside `dir` or at `root`.
bool has_lock(const std::string& manager, const fs::path& dir, const fs::path& root) {
  // `package_manager` also answers "npm" by default, so this looks for the file itself, and only
  // beside the folder. With a package-lock.json just at the root, the restore is "npm install",
  // not "npm ci".
  if (manager == "npm") return has(dir, "package-lock.json");
  for (const fs::path* f : {&dir, &root}) {
    if (manager == "pnpm" && has(*f, "pnpm-lock.yaml")) return true;
    if (manager == "bun" && (has(*f, "bun.lockb") || has(*f, "bun.lock"))) return true;
    if (manager == "yarn" && has(*f, "yarn.lock")) return true;
  }
  return false;
}

std::vector<Command> node_restore(const fs::path& parent, const fs::path& root) {
  const std::string manager = package_manager(parent, root);
  // "npm ci" refuses to run without a lock file, so the plain install is the only choice here.
  if (!has_lock(manager, parent, root)) return {{manager, "install"}};
  if (manager == "npm") return {{"npm", "ci"}};
  return {{manager, "install", "--frozen-lockfile"}};
}

std::vector<Command> python_restore(const std::string& name, const fs::path& parent, const fs::path& root,
                                    const HasTool& has_tool) {
  const bool locked = has(parent, "uv.lock") || has(root, "uv.lock");
  const Command uv = locked ? Command{"uv", "sync", "--locked"} : Command{"uv", "sync"};
  // With a uv.lock but no uv, a requirements.txt gets its turn below; if that is missing too, the
  // uv command is returned all the same.
  if (locked && installed(has_tool, "uv")) return {uv};
  if (has(parent, "requirements.txt")) {
    // The pip path is relative, so both commands must run in the parent folder, and the first must
    // succeed before the second has a pip to call.
    return {{"python3", "-m", "venv", name}, {name + "/bin/pip", "install", "-r", "requirements.txt"}};
  }
  return {uv};
}

// The plain installs that the lock-keeping ones stand in for.
struct Frozen {
  Command frozen;
  Command plain;
};
// `by_hand` compares whole commands, so each `frozen` entry must equal, word for word, what
// `node_restore` or `python_restore` builds. A new lock-keeping install there needs a row here.
const std::array<Frozen, 5>& frozen_installs() {
  static const std::array<Frozen, 5> table = {{
      {{"npm", "ci"}, {"npm", "install"}},
      {{"pnpm", "install", "--frozen-lockfile"}, {"pnpm", "install"}},
      {{"yarn", "install", "--frozen-lockfile"}, {"yarn", "install"}},
      {{"bun", "install", "--frozen-lockfile"}, {"bun", "install"}},
      {{"uv", "sync", "--locked"}, {"uv", "sync"}},
  }};
  return table;
}

}  // namespace

HasTool installed_tools(const Env& env) {
  return [&env](std::string_view program) { return util::find_tool(env, program).has_value(); };
}

bool is_candidate(std::string_view name) {
  return std::find(kCandidateNames.begin(), kCandidateNames.end(), name) != kCandidateNames.end();
}

bool has(const fs::path& dir, std::string_view name) {
  struct stat st{};
  return ::stat((dir / name).c_str(), &st) == 0;
}

std::string package_manager(const fs::path& dir, const fs::path& root) {
  for (const fs::path* f : {&dir, &root}) {
    if (has(*f, "pnpm-lock.yaml")) return "pnpm";
    if (has(*f, "bun.lockb") || has(*f, "bun.lock")) return "bun";
    if (has(*f, "yarn.lock")) return "yarn";
    // A package-lock.json only speaks for its own folder; at the root npm is the default anyway.
    if (f == &dir && has(*f, "package-lock.json")) return "npm";
  }
  return "npm";
}

bool has_build_script(const fs::path& dir) {
  const auto content = util::read_regular_file(dir / "package.json");
  if (!content || !text::valid_utf8(*content)) return false;
  const auto doc = nlohmann::json::parse(*content, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return false;
  const auto scripts = doc.find("scripts");
  if (scripts == doc.end() || !scripts->is_object()) return false;
  for (const auto& [key, value] : scripts->items()) {
    // "build:css" counts, "prebuild" and "builder" don't; the script's value isn't looked at.
    if (key == "build" || key.starts_with("build:")) return true;
  }
  return false;
}

bool is_dependency_dir(const fs::path& dir, std::string_view name) {
  if (one_of(name, {"node_modules", "Pods", ".gradle", ".dart_tool"})) return true;
  if (one_of(name, {"env", "venv", ".venv"})) return has(dir, "pyvenv.cfg");
  return false;
}

// Checks no marker that the folder qualifies; that is `classify`'s part. A path ending in "/" has
// an empty filename and would match no name.
std::vector<Command> restore_commands(const fs::path& dir, const fs::path& root, const HasTool& has_tool) {
  const std::string name = text::path_text(dir.filename());
  const fs::path parent = dir.parent_path();
  if (name == "node_modules") return node_restore(parent, root);
  if (one_of(name, {".venv", "venv", "env"})) return python_restore(name, parent, root, has_tool);
  if (name == "target") return {{"cargo", "build"}};
  if (name == "Pods") return {{"pod", "install"}};
  if (name == ".dart_tool") return {{"flutter", "pub", "get"}};
  return {};
}

std::string command_line(const std::vector<Command>& commands) {
  std::string out;
  for (const auto& command : commands) {
    if (!out.empty()) out += " && ";
    for (std::size_t i = 0; i < command.size(); ++i) {
      if (i > 0) out += ' ';
      out += command[i];
    }
  }
  return out;
}

std::optional<std::vector<Command>> commands_of_line(const fs::path& dir, const fs::path& root, std::string_view line) {
  // With uv.lock and requirements.txt both beside a .venv, the first pass gives "uv sync --locked"
  // and the second the python3 and pip pair, so a line saved under either condition is recognized.
  for (const bool every_tool : {true, false}) {
    const HasTool tools = every_tool ? HasTool{} : HasTool([](std::string_view) { return false; });
    auto commands = restore_commands(dir, root, tools);
    // The line is never parsed, only compared with freshly built ones. Without the emptiness test,
    // an empty line would match a folder that has no commands.
    if (!commands.empty() && command_line(commands) == line) return commands;
  }
  return std::nullopt;
}

std::optional<Command> by_hand(const Command& command) {
  for (const auto& f : frozen_installs()) {
    if (f.frozen == command) return f.plain;
  }
  return std::nullopt;
}

std::optional<Classification> classify(const fs::path& dir_in, const fs::path& root, IgnoreState state,
                                       const HasTool& has_tool) {
  // An unknown state passes here; the branches for ordinary names below ask for `ignored` itself.
  if (state == IgnoreState::not_ignored) return std::nullopt;
  // "/a/node_modules/" names the same folder as "/a/node_modules".
  std::string_view t = dir_in.native();
  while (t.size() > 1 && t.ends_with('/')) t.remove_suffix(1);
  const fs::path dir(t);
  // "/" has no filename, and a bare "node_modules" has no parent path in which to look for
  // markers.
  if (!dir.has_filename() || !dir.has_parent_path()) return std::nullopt;
  const std::string name = text::path_text(dir.filename());
  const fs::path parent = dir.parent_path();
  const bool ignored = state == IgnoreState::ignored;

  // The command line that brings it back, for the kinds that have one.
  const auto restore = [&] { return std::optional<std::string>(command_line(restore_commands(dir, root, has_tool))); };
  if (name == "node_modules") {
    if (!has(parent, "package.json")) return std::nullopt;
    // The scan compares this note with "dependencies" to take the project's package manager from
    // the first word of the restore, so the two texts must change together.
    return accept(restore(), "dependencies");
  }
  if (one_of(name, {".next", ".nuxt", ".vite", ".expo", ".turbo", ".astro", ".output", ".svelte-kit", ".parcel-cache",
                    "storybook-static"})) {
    if (!has(parent, "package.json")) return std::nullopt;
    return accept(std::nullopt, "build cache");
  }
  if (name == "coverage") {
    if (!ignored || !has(parent, "package.json")) return std::nullopt;
    return accept(std::nullopt, "test coverage");
  }
  if (one_of(name, {"dist", "build", "out"})) {
    // These names are common for handwritten folders too, so a dist outside a repository is
    // refused even with a build script. package.json is read last, once the cheaper tests have
    // passed.
    if (!ignored || !has(parent, "package.json") || !has_build_script(parent)) return std::nullopt;
    return accept(std::nullopt, "build output");
  }
  if (one_of(name, {".venv", "venv", "env"})) {
    // This marker lies inside the folder, not beside it.
    if (!has(dir, "pyvenv.cfg")) return std::nullopt;
    return accept(restore(), "python environment");
  }
  if (one_of(name, {"__pycache__", ".pytest_cache", ".mypy_cache", ".ruff_cache"})) {
    // The name alone is enough here, with no marker file asked for.
    return accept(std::nullopt, "python cache");
  }
  if (name == "target") {
    if (!has(parent, "Cargo.toml")) return std::nullopt;
    return accept(restore(), "rust build");
  }
  if (name == ".gradle") {
    if (!has(parent, "build.gradle") && !has(parent, "build.gradle.kts")) return std::nullopt;
    return accept(std::nullopt, "gradle cache");
  }
  if (name == "Pods") {
    if (!has(parent, "Podfile")) return std::nullopt;
    return accept(restore(), "cocoapods");
  }
  if (name == ".dart_tool") {
    if (!has(parent, "pubspec.yaml")) return std::nullopt;
    return accept(restore(), "dart tools");
  }
  // A name added to `kCandidateNames` without a branch above ends here and is never offered.
  return std::nullopt;
}

}  // namespace dustpail::regen
