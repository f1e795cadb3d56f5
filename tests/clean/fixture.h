// Fixture trees for the cleaning tests: real git projects with dated commits and file times,
// and the scan records that point at them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/base/model.h"
#include "tests/support/support.h"

namespace dustpail::testing {

inline constexpr std::int64_t kDay = 86400;

// Sets the modification time of every file, folder and link under `dir` (itself included).
inline void age_tree(const fs::path& dir, std::int64_t when) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    set_mtime(it->path(), when);
  }
  set_mtime(dir, when);
}

// A node project under git whose last commit and files are `days_old` days old. The
// .gitignore ignores node_modules/, dist/ and *.log; package.json has a build script; the
// lock file names the package manager ("package-lock.json", "pnpm-lock.yaml", …).
inline fs::path node_project(const fs::path& dir, std::int64_t days_old,
                             const std::string& lock_file = "package-lock.json",
                             const std::map<std::string, std::string>& extra = {}) {
  GitRepo repo(dir);
  std::map<std::string, std::string> files = {
      {".gitignore", "node_modules/\ndist/\n*.log\n"},
      {"package.json", R"({"name":"p","scripts":{"build":"tsc"}})"},
      {lock_file, "{}"},
      {"src/index.ts", "export {}\n"},
  };
  for (const auto& [k, v] : extra) files[k] = v;
  const std::int64_t when = now_seconds() - days_old * kDay;
  repo.commit("start", when, files);
  write_file(dir / "node_modules" / "left-pad" / "index.js", "module.exports = 1\n");
  write_file(dir / "node_modules" / "left-pad" / "package.json", "{}");
  write_file(dir / "dist" / "index.js", "compiled\n");
  age_tree(dir, when);
  return dir;
}

inline model::Finding regen_finding(const fs::path& path, std::uint64_t bytes, const std::string& note = "dependencies") {
  model::Finding f;
  f.id = path.filename().string();
  f.detector = "regenerable_dir";
  f.tier = model::Tier::Regenerable;
  f.bytes = bytes;
  f.label = path.filename().string();
  f.path = path.string();
  f.note = note;
  return f;
}

inline model::Finding worktree_finding(const fs::path& path, std::uint64_t bytes, const std::string& branch) {
  model::Finding f;
  f.id = "wt-" + path.filename().string();
  f.detector = "worktree";
  f.tier = model::Tier::Regenerable;
  f.bytes = bytes;
  f.label = "worktree " + path.filename().string();
  f.path = path.string();
  f.branch = branch;
  return f;
}

inline model::Project project_record(const fs::path& path, model::State state,
                                     std::vector<model::Finding> findings = {}) {
  model::Project p;
  p.id = "id-" + path.filename().string();
  p.name = path.filename().string();
  p.path = path.string();
  p.state = state;
  p.findings = std::move(findings);
  return p;
}

inline model::Process process_record(std::uint32_t pid, std::string name, std::optional<std::string> project,
                                     model::ProcessKind kind) {
  model::Process p;
  p.pid = pid;
  p.name = std::move(name);
  p.project_name = std::move(project);
  p.kind = kind;
  return p;
}

}  // namespace dustpail::testing
