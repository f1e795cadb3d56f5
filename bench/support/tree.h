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

// The tree of a benchmark that runs the program on a home folder: made at `home` with about
// DUSTPAIL_BENCH_FILES files in DUSTPAIL_BENCH_PROJECTS projects (else the defaults given),
// unless `home` already holds one (a kept DUSTPAIL_BENCH_TREE). Says which on standard output;
// true when it was made now.
bool ensure_tree(const std::filesystem::path& home, std::uint64_t files, int projects);

// Turns every project folder in `projects` into a git repository (its generated ".git"
// look-alike replaced) with one commit of its sources, dated `when` (Unix seconds), after an
// ignore file for the generated folders. How many it made.
int make_repositories(const std::filesystem::path& projects, std::int64_t when);

// Every file and folder below `dir` (links themselves) and `dir` itself get the time `when`.
void age_tree(const std::filesystem::path& dir, std::int64_t when);

}  // namespace dustpail::bench
