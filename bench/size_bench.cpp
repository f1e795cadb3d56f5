// The sizer against du and gdu on one generated developer tree, warm page cache, same run.
//
// Environment (all optional):
//   DUSTPAIL_BENCH_TREE        a folder to build the tree in and keep (reused when it holds one)
//   DUSTPAIL_BENCH_FILES       about how many files the tree gets (default 300000)
//   DUSTPAIL_BENCH_PROJECTS    how many projects (default 200)
//   DUSTPAIL_BENCH_ITERATIONS  timed runs per tool (default 5)
// Restrict the cores with taskset (e.g. `taskset -c 0,1`); the pool and both tools follow it.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/support/runs.h"
#include "bench/support/tree.h"
#include "core/base/pool.h"
#include "core/base/spawn.h"
#include "core/base/startup.h"
#include "core/base/util.h"
#include "core/scan/size.h"

namespace fs = std::filesystem;
using dustpail::size::Sizer;
using dustpail::bench::bench_tool;
using dustpail::bench::Capture;
using dustpail::bench::env_number;
using dustpail::bench::run_tool;

namespace {

std::uint64_t first_number(const std::string& s) { return std::strtoull(s.c_str(), nullptr, 10); }

}  // namespace

int main(int argc, char** argv) {
  dustpail::start_up();
  benchmark::Initialize(&argc, argv);

  const dustpail::bench::TreeFolder folder;
  if (!folder.ok()) return 1;
  const fs::path& root = folder.path();
  if (!fs::exists(root / "projects")) {
    dustpail::bench::TreeSpec spec;
    spec.files = env_number("DUSTPAIL_BENCH_FILES", spec.files);
    spec.projects = static_cast<int>(env_number("DUSTPAIL_BENCH_PROJECTS", static_cast<std::uint64_t>(spec.projects)));
    const auto start = std::chrono::steady_clock::now();
    const auto st = dustpail::bench::make_tree(root, spec);
    const auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    fmt::print("tree {}: {} files ({} hard links), {} symlinks, {} folders, {} written, made in {:.1f} s\n",
               root.string(), st.files, st.hard_links, st.symlinks, st.folders, dustpail::util::human_bytes(st.bytes),
               secs);
  } else {
    fmt::print("tree {} (reused)\n", root.string());
  }

  const std::string path = root.string();
  const std::vector<std::string> du = {"/usr/bin/du", "-s", "-B1", path};
  const std::vector<std::string> gdu = {dustpail::util::system_tool(dustpail::Env::from_process(dustpail::KeptReadings::none()), "gdu"), "--non-interactive", "--summarize", path};
  const std::vector<std::string> dpcore = {DUSTPAIL_DPCORE, "size", path};

  // Warm the page cache with one pass of every tool, and show what each counts.
  const auto ours = Sizer().size_path(root);
  const auto du_out = run_tool(du);
  const auto gdu_out = run_tool(gdu);
  run_tool(dpcore);
  fmt::print("cores {} (pool {}); sizer {} bytes, du {} bytes (folders included), gdu {}\n",
             ::sysconf(_SC_NPROCESSORS_ONLN), dustpail::pool::concurrency(), ours,
             du_out ? first_number(*du_out) : 0, gdu_out ? std::string(dustpail::util::last_line(*gdu_out)) : "absent");

  const auto iterations = static_cast<benchmark::IterationCount>(env_number("DUSTPAIL_BENCH_ITERATIONS", 5));
  auto setup = [&](benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(iterations);
  };
  setup(benchmark::RegisterBenchmark("sizer", [&](benchmark::State& state) {
    for (auto _ : state) {
      const Sizer s;
      benchmark::DoNotOptimize(s.size_path(root));
    }
  }));
  setup(benchmark::RegisterBenchmark("dpcore size", [&](benchmark::State& s) { bench_tool(s, dpcore); }));
  setup(benchmark::RegisterBenchmark("du -s -B1", [&](benchmark::State& s) { bench_tool(s, du); }));
  if (gdu_out) {
    setup(benchmark::RegisterBenchmark("gdu --non-interactive --summarize", [&](benchmark::State& s) { bench_tool(s, gdu); }));
  }

  Capture capture;
  benchmark::RunSpecifiedBenchmarks(&capture);
  benchmark::Shutdown();

  fmt::print("\nratios (above 1: ours is faster)\n");
  for (const char* peer : {"du -s -B1", "gdu --non-interactive --summarize"}) {
    capture.ratio(peer, "sizer");
    capture.ratio(peer, "dpcore size");
  }

  return 0;
}
