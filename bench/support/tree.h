// A generator of realistic developer trees for benchmarks: many projects of several kinds,
// node_modules-like fan-out, build outputs, .git folders, and a pnpm-like package store whose
// files are hard-linked into projects. Deterministic for a given spec.
#pragma once

#include <cstdint>
#include <filesystem>

namespace dustpail::bench {

struct TreeSpec {
  int projects = 200;
  std::uint64_t files = 300000;  // about how many names (files and hard links) to make in all
  double linked_share = 0.3;     // share of node projects that hard-link packages from the store
  std::uint64_t seed = 42;
};

struct TreeStats {
  std::uint64_t files = 0;       // regular file names made, hard links included
  std::uint64_t hard_links = 0;  // of which extra links to an existing file
  std::uint64_t symlinks = 0;
  std::uint64_t folders = 0;
  std::uint64_t bytes = 0;       // content bytes written (each inode once)
};

// Fills `root` (created when missing) with `spec.projects` projects under root/projects and a
// shared package store under root/store. Work is spread over the worker pool.
TreeStats make_tree(const std::filesystem::path& root, const TreeSpec& spec = {});

}  // namespace dustpail::bench
