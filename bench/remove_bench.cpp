// Deleting a node_modules-like tree of about 100,000 files: our descriptor-based remover
// against `rm -rf` of an identical tree, in the same run. Each iteration builds two identical
// trees (not timed), syncs them to disk, then times each removal, the two tools taking turns
// at going first. The last line prints the ratio of the two total times.
// Run: ./build/bench/remove_bench. The trees are built in DUSTPAIL_BENCH_TREE or a temp folder; on a busy disk
// the times swing widely, so compare ratios of quiet runs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/support/runs.h"
#include "core/base/remove.h"
#include "core/base/startup.h"

namespace fs = std::filesystem;
using dustpail::remove::tree;

namespace {

constexpr int kPackages = 2200;  // 45 files each: 99,000 files and ~11,000 folders

void put(const fs::path& p, const std::string& content) {
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (::write(fd, content.data(), content.size()) < 0) std::perror("write");
  ::close(fd);
}

void mkdir_p(const fs::path& p) { fs::create_directories(p); }

// Same shape every time: packages with manifests, lib/ and dist/ files, some scoped, some
// with a nested node_modules and a .bin folder of links.
void build_tree(const fs::path& root) {
  const std::string body(300, 'x');
  mkdir_p(root / ".bin");
  for (int i = 0; i < kPackages; ++i) {
    fs::path pkg = (i % 10 == 0) ? root / fmt::format("@scope{}", i % 50) / fmt::format("pkg{}", i)
                                 : root / fmt::format("pkg{}", i);
    if (i % 25 == 1) pkg = root / fmt::format("pkg{}", i - 1) / "node_modules" / fmt::format("inner{}", i);
    mkdir_p(pkg / "lib" / "util");
    mkdir_p(pkg / "dist");
    put(pkg / "package.json", "{\"name\":\"p\"}");
    put(pkg / "README.md", body);
    put(pkg / "LICENSE", body);
    put(pkg / "index.js", body);
    put(pkg / "index.d.ts", body);
    for (int f = 0; f < 15; ++f) put(pkg / "lib" / fmt::format("m{}.js", f), body);
    for (int f = 0; f < 5; ++f) put(pkg / "lib" / "util" / fmt::format("u{}.js", f), body);
    for (int f = 0; f < 20; ++f) put(pkg / "dist" / fmt::format("b{}.js", f), body);
    if (i % 40 == 0) {
      std::error_code ec;
      fs::create_symlink(pkg / "index.js", root / ".bin" / fmt::format("tool{}", i), ec);
    }
  }
  ::sync();
}

double& ratio() {
  static double value = 0;
  return value;
}

// The trees' folder, shared by every iteration.
const fs::path& work_dir() {
  static const dustpail::bench::TreeFolder folder;
  return folder.path();
}

bool remove_ours(const fs::path& p) { return tree(p).has_value(); }

bool remove_rm_rf(const fs::path& p) { return dustpail::bench::run_tool({"/bin/rm", "-rf", p.string()}).has_value(); }

// Seconds one removal takes, after the disk has settled.
double timed(bool (*remove)(const fs::path&), const fs::path& root, bool& ok) {
  ::sync();
  const auto start = std::chrono::steady_clock::now();
  ok = remove(root) && !fs::exists(root) && ok;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each iteration builds two identical trees and removes one with each tool, taking turns at
// going first, so that both meet the same disk and cache state.
void BM_RemoverAgainstRmRf(benchmark::State& st) {
  double ours = 0;
  double rm = 0;
  bool ok = true;
  std::size_t round = 0;
  for (auto _ : st) {
    const fs::path a = work_dir() / "a" / "node_modules";
    const fs::path b = work_dir() / "b" / "node_modules";
    build_tree(a);
    build_tree(b);
    double t_ours = 0;
    double t_rm = 0;
    if (round++ % 2 == 0) {
      t_ours = timed(remove_ours, a, ok);
      t_rm = timed(remove_rm_rf, b, ok);
    } else {
      t_rm = timed(remove_rm_rf, b, ok);
      t_ours = timed(remove_ours, a, ok);
    }
    ours += t_ours;
    rm += t_rm;
    st.SetIterationTime(t_ours);
  }
  if (!ok) st.SkipWithError("a removal failed");
  st.counters["rm_rf_ms"] = benchmark::Counter(rm * 1000 / static_cast<double>(round));
  st.counters["ratio"] = benchmark::Counter(rm > 0 ? ours / rm : 0);
  ratio() = rm > 0 ? ours / rm : 0;
}

BENCHMARK(BM_RemoverAgainstRmRf)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  dustpail::start_up();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  if (ratio() > 0) std::printf("remover / rm -rf: %.2fx\n", ratio());
  ::rmdir((work_dir() / "a").c_str());
  ::rmdir((work_dir() / "b").c_str());
  benchmark::Shutdown();
  return 0;
}
