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

std::optional<Classification> accept(std::optional<std::string> restore, std::string_view note) {
  return Classification{std::move(restore), std::string(note)};
}

std::string python_restore(const fs::path& parent, const fs::path& root) {
  if (has(parent, "uv.lock") || has(root, "uv.lock")) return "uv sync";
  if (has(parent, "requirements.txt")) return "pip install -r requirements.txt";
  return "uv sync";
}

}  // namespace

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
    if (key == "build" || key.starts_with("build:")) return true;
  }
  return false;
}

bool is_dependency_dir(const fs::path& dir, std::string_view name) {
  if (one_of(name, {"node_modules", "Pods", ".gradle", ".dart_tool"})) return true;
  if (one_of(name, {"env", "venv", ".venv"})) return has(dir, "pyvenv.cfg");
  return false;
}

std::optional<Classification> classify(const fs::path& dir_in, const fs::path& root, IgnoreState state) {
  if (state == IgnoreState::not_ignored) return std::nullopt;
  // "/a/node_modules/" names the same folder as "/a/node_modules".
  std::string_view t = dir_in.native();
  while (t.size() > 1 && t.ends_with('/')) t.remove_suffix(1);
  const fs::path dir(t);
  if (!dir.has_filename() || !dir.has_parent_path()) return std::nullopt;
  const std::string name = text::path_text(dir.filename());
  const fs::path parent = dir.parent_path();
  const bool ignored = state == IgnoreState::ignored;

  if (name == "node_modules") {
    if (!has(parent, "package.json")) return std::nullopt;
    return accept(package_manager(parent, root) + " install", "dependencies");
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
    if (!ignored || !has(parent, "package.json") || !has_build_script(parent)) return std::nullopt;
    return accept(std::nullopt, "build output");
  }
  if (one_of(name, {".venv", "venv", "env"})) {
    if (!has(dir, "pyvenv.cfg")) return std::nullopt;
    return accept(python_restore(parent, root), "python environment");
  }
  if (one_of(name, {"__pycache__", ".pytest_cache", ".mypy_cache", ".ruff_cache"})) {
    return accept(std::nullopt, "python cache");
  }
  if (name == "target") {
    if (!has(parent, "Cargo.toml")) return std::nullopt;
    return accept("cargo build", "rust build");
  }
  if (name == ".gradle") {
    if (!has(parent, "build.gradle") && !has(parent, "build.gradle.kts")) return std::nullopt;
    return accept(std::nullopt, "gradle cache");
  }
  if (name == "Pods") {
    if (!has(parent, "Podfile")) return std::nullopt;
    return accept("pod install", "cocoapods");
  }
  if (name == ".dart_tool") {
    if (!has(parent, "pubspec.yaml")) return std::nullopt;
    return accept("flutter pub get", "dart tools");
  }
  return std::nullopt;
}

}  // namespace dustpail::regen
