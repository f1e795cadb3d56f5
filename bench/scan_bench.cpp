// The whole scan on one generated developer tree whose projects are real git repositories,
// against du over the same tree for scale, warm page cache, same run.
//
//   scan            a cold scan: no previous report, nothing kept from earlier git runs, every
//                   folder walked
//   re-scan         the same with the first report as size cache (the projects are dormant,
//                   so their unchanged regenerable folders are not walked again) and the
//                   configuration listings and git facts kept from the first scan
//   du -s -B1       the same tree's allocated size, for scale
//
// It also prints how many git processes a cold scan and a re-scan start per repository.
//
// Environment (all optional):
//   DUSTPAIL_BENCH_TREE        a folder to build the tree in and keep (reused when it holds one)
//   DUSTPAIL_BENCH_FILES       about how many files the tree gets (default 100000)
//   DUSTPAIL_BENCH_PROJECTS    how many projects, each a git repository (default 50)
//   DUSTPAIL_BENCH_ITERATIONS  timed runs per case (default 3)
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/support/runs.h"
#include "bench/support/tree.h"
#include "core/base/pool.h"
#include "core/base/startup.h"
#include "core/base/util.h"
#include "core/scan/git.h"
#include "core/scan/git_cache.h"
#include "core/scan/kept.h"
#include "core/scan/scan.h"

namespace fs = std::filesystem;
namespace scan = dustpail::scan;
using dustpail::bench::bench_tool;
using dustpail::bench::Capture;
using dustpail::bench::env_number;
using dustpail::bench::run_tool;

namespace {

constexpr std::int64_t kAgeSecs = 30 * 86'400;  // dormant: the size cache applies

}  // namespace

int main(int argc, char** argv) {
  dustpail::start_up();
  benchmark::Initialize(&argc, argv);

  const dustpail::bench::TreeFolder folder;
  if (!folder.ok()) return 1;
  const fs::path& root = folder.path();
  const fs::path projects = root / "projects";
  if (!fs::exists(projects)) {
    dustpail::bench::TreeSpec spec;
    spec.files = env_number("DUSTPAIL_BENCH_FILES", 100'000);
    spec.projects = static_cast<int>(env_number("DUSTPAIL_BENCH_PROJECTS", 50));
    const auto start = std::chrono::steady_clock::now();
    const auto st = dustpail::bench::make_tree(root, spec);
    const std::int64_t when =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() -
        kAgeSecs;
    const int repos = dustpail::bench::make_repositories(projects, when);
    dustpail::bench::age_tree(projects, when);
    const auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    fmt::print("tree {}: {} files ({} hard links), {} folders, {} git repositories, made in {:.1f} s\n", root.string(),
               st.files, st.hard_links, st.folders, repos, secs);
  } else {
    fmt::print("tree {} (reused)\n", root.string());
  }

  scan::Options cold;
  cold.env = dustpail::Env::from_process(dustpail::scan::fresh_readings());
  cold.roots = {projects};
  // Warm the page cache, count git processes, and keep the report as the size cache and the
  // git runs' results for the re-scan.
  scan::Options again = cold;
  again.env.git_cache = std::make_shared<dustpail::git::Cache>();
  const auto before = dustpail::git::processes_started();
  const auto first = scan::scan(again);
  const auto spawned = dustpail::git::processes_started() - before;
  again.previous = &first;
  const auto before_again = dustpail::git::processes_started();
  const auto second = scan::scan(again);
  const auto spawned_again = dustpail::git::processes_started() - before_again;
  std::uint64_t repos = 0, cached = 0;
  for (const auto& p : first.projects) {
    if (p.flags.git) ++repos;
    if (p.state != dustpail::model::State::Alive) {
      for (const auto& f : p.findings) cached += f.detector == "regenerable_dir" ? 1 : 0;
    }
  }
  const auto per_repo = [&](std::uint64_t n) { return repos ? static_cast<double>(n) / static_cast<double>(repos) : 0.0; };
  const std::string du_path = projects.string();
  const std::vector<std::string> du = {"/usr/bin/du", "-s", "-B1", du_path};
  const auto du_out = run_tool(du);
  fmt::print(
      "cores {} (pool {}); {} projects, {} git repositories; git processes per repository: cold scan {:.2f}, "
      "re-scan {:.2f}; re-scan report equals the cold one: {}; "
      "{} regenerable folders in the size cache; scan {} bytes, du {} bytes (folders included)\n",
      ::sysconf(_SC_NPROCESSORS_ONLN), dustpail::pool::concurrency(), first.projects.size(), repos, per_repo(spawned),
      per_repo(spawned_again), second.projects == first.projects ? "yes" : "NO", cached,
      [&] {
        std::uint64_t t = 0;
        for (const auto& p : first.projects) t += p.total_bytes;
        return t;
      }(),
      du_out ? std::strtoull(du_out->c_str(), nullptr, 10) : 0);

  const auto iterations = static_cast<benchmark::IterationCount>(env_number("DUSTPAIL_BENCH_ITERATIONS", 3));
  auto setup = [&](benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(iterations);
  };
  setup(benchmark::RegisterBenchmark("scan", [&](benchmark::State& state) {
    for (auto _ : state) {
      // A first scan: its git cache holds nothing yet, not what the run before kept.
      state.PauseTiming();
      scan::Options fresh = cold;
      fresh.env.git_cache = std::make_shared<dustpail::git::Cache>();
      state.ResumeTiming();
      benchmark::DoNotOptimize(scan::scan(fresh));
    }
  }));
  setup(benchmark::RegisterBenchmark("re-scan", [&](benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(scan::scan(again));
  }));
  setup(benchmark::RegisterBenchmark("du -s -B1", [&](benchmark::State& state) { bench_tool(state, du); }));

  Capture capture;
  benchmark::RunSpecifiedBenchmarks(&capture);
  benchmark::Shutdown();

  fmt::print("\nratios (above 1: the right-hand case is faster)\n");
  capture.ratio("du -s -B1", "scan");
  capture.ratio("du -s -B1", "re-scan");
  capture.ratio("scan", "re-scan");
  fmt::print("as cost: cold scan / du = {:.2f}x, re-scan / cold scan = {:.2f}x\n",
             capture.ms.contains("du -s -B1") ? capture.ms.at("scan") / capture.ms.at("du -s -B1") : 0.0,
             capture.ms.contains("scan") ? capture.ms.at("re-scan") / capture.ms.at("scan") : 0.0);

  return 0;
}
