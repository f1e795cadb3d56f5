// The command layer's cost on a scan: `scan_start` through tools/cmdhost until "scan://done"
// reaches its output, against `dpcore scan --processes` over the same generated tree, in the
// same run. Both are whole processes started per run, read the same settings, use the same
// saved report as their size cache and save a new one; cmdhost adds the dispatcher, the job
// thread at utility priority and the progress events. A third case runs dpcore at that same
// priority (nice 10, lowest best-effort disk class), so the ratio against it is the layer's
// own cost and the one against plain dpcore adds what the lower priority costs on a busy
// machine.
//
// Environment (all optional):
//   DUSTPAIL_BENCH_TREE        a folder to build the tree in and keep (reused when it holds one)
//   DUSTPAIL_BENCH_FILES       about how many files the tree gets (default 60000)
//   DUSTPAIL_BENCH_PROJECTS    how many projects (default 40)
//   DUSTPAIL_BENCH_ITERATIONS  timed runs per case (default 3)
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/support/runs.h"
#include "bench/support/tree.h"
#include "core/base/spawn.h"

namespace fs = std::filesystem;
using dustpail::bench::bench_tool;
using dustpail::bench::Capture;
using dustpail::bench::env_number;

namespace {

// One cmdhost run: the request, the end of input, and every line it wrote until it ended.
bool cmdhost_scan(const std::vector<std::pair<std::string, std::string>>& env) {
  dustpail::spawn::Options o;
  o.program = DUSTPAIL_CMDHOST;
  o.set_env = env;
  o.stdin_data = R"({"id":1,"window":"main","cmd":"scan_start","args":{}})"
                 "\n";
  const auto r = dustpail::spawn::run(o);
  return r && r->exited_ok() && r->out.find(R"({"event":"scan://done")") != std::string::npos &&
         r->out.find(R"({"id":1,"ok":true,"value":null})") != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);

  const dustpail::bench::TreeFolder folder;
  if (!folder.ok()) return 1;
  const fs::path& root = folder.path();
  const fs::path home = root / "home";
  dustpail::bench::ensure_tree(home, 60'000, 40);
  // The home folder is the tree: settings without roots scan it whole, in both cases.
  const std::vector<std::pair<std::string, std::string>> env = {
      {"HOME", home.string()}, {"DUSTPAIL_STATE", (root / "state").string()}, {"PATH", "/usr/bin:/bin"}};
  const std::vector<std::string> dpcore = {DUSTPAIL_DPCORE, "scan", "--processes", home.string()};
  // Warm the page cache and leave a saved report, the size cache of every run that follows.
  if (!dustpail::bench::run_tool(dpcore, std::nullopt, env) || !cmdhost_scan(env)) {
    fmt::print(stderr, "The first scans failed.\n");
    return 1;
  }

  const auto iterations = static_cast<benchmark::IterationCount>(env_number("DUSTPAIL_BENCH_ITERATIONS", 3));
  auto setup = [&](benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(iterations);
  };
  setup(benchmark::RegisterBenchmark("dpcore scan", [&](benchmark::State& state) { bench_tool(state, dpcore, env); }));
  std::vector<std::string> utility = {"/usr/bin/nice", "-n", "10", "/usr/bin/ionice", "-c", "2", "-n", "7"};
  utility.insert(utility.end(), dpcore.begin(), dpcore.end());
  setup(benchmark::RegisterBenchmark("dpcore scan, utility priority",
                                     [&](benchmark::State& state) { bench_tool(state, utility, env); }));
  setup(benchmark::RegisterBenchmark("cmdhost scan_start", [&](benchmark::State& state) {
    for (auto _ : state) {
      if (!cmdhost_scan(env)) {
        state.SkipWithError("cmdhost's scan failed");
        return;
      }
    }
  }));

  Capture capture;
  benchmark::RunSpecifiedBenchmarks(&capture);
  benchmark::Shutdown();

  fmt::print("\nratio (goal: within 1.10x)\n");
  capture.ratio("cmdhost scan_start", "dpcore scan");
  capture.ratio("cmdhost scan_start", "dpcore scan, utility priority");
  return 0;
}
