// The cost of starting a program: our spawn primitive against the shell route (std::system)
// and a bare posix_spawn + waitpid, each running /bin/true. Later work reads the first number
// as the price of one git run. Run: ./build/bench/spawn_bench
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>

#include <benchmark/benchmark.h>

#include "core/base/spawn.h"
#include "core/base/startup.h"

extern char** environ;

static void BM_SpawnPrimitive(benchmark::State& st) {
  dustpail::spawn::Options o;
  o.program = "/bin/true";
  o.capture_stderr = true;
  o.deadline = dustpail::spawn::deadline_in(std::chrono::hours(1));
  for (auto _ : st) {
    auto r = dustpail::spawn::run(o);
    benchmark::DoNotOptimize(r);
  }
}

static void BM_BarePosixSpawn(benchmark::State& st) {
  char arg0[] = "/bin/true";
  char* argv[] = {arg0, nullptr};
  for (auto _ : st) {
    pid_t pid;
    posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ);
    int status;
    waitpid(pid, &status, 0);
  }
}

static void BM_StdSystem(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(std::system("/bin/true"));
}

BENCHMARK(BM_SpawnPrimitive)->Iterations(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BarePosixSpawn)->Iterations(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StdSystem)->Iterations(1000)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  dustpail::start_up();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
