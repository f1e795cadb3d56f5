// git::info on a repository with 2,000 commits: wall time and git processes per repository,
// against running the same nine git commands plainly (no configuration listing, no fixed
// settings, no overrides) as the peer.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/support/runs.h"
#include "core/base/spawn.h"
#include "core/base/startup.h"
#include "core/scan/git.h"
#include "core/scan/kept.h"

namespace {

namespace fs = std::filesystem;
namespace git = dustpail::git;
namespace spawn = dustpail::spawn;

// Used both to build the history and as the exact count BM_GitInfo must get back, so changing it
// here keeps the two in step.
constexpr int kCommits = 2000;

// A repository with kCommits commits, one every six hours, made in one fast-import.
fs::path make_repo(const fs::path& dir) {
  const fs::path repo = dir / "repo";
  fs::create_directories(repo);
  if (!dustpail::bench::git(repo, {"init", "-q", "-b", "main"})) return {};
  // No "from" line is written: fast-import then takes the branch's current tip as parent, so the
  // commits form one straight line with a single root.
  std::string stream;
  const long long start = 1'600'000'000;
  for (int i = 1; i <= kCommits; ++i) {
    // The blank line sets the trailer apart from the subject, so that git's trailers format in
    // BM_PlainGit has something to parse.
    const std::string msg = fmt::format("change {}\n\nCo-authored-by: Helper <helper@example.com>\n", i);
    const std::string content = fmt::format("line {}\n", i);
    stream += fmt::format("commit refs/heads/main\nmark :{}\ncommitter Bench <bench@example.com> {} +0000\n", i,
                          start + i * 21600LL);
    // fast-import reads exactly as many bytes as "data" announces, so the size must be that of the
    // text actually sent.
    stream += fmt::format("data {}\n{}\n", msg.size(), msg);
    stream += fmt::format("M 644 inline file{}.txt\ndata {}\n{}\n", i % 50, content.size(), content);
  }
  if (!dustpail::bench::git(repo, {"fast-import", "--quiet"}, stream)) return {};
  // fast-import writes objects and refs but neither index nor working tree; without this reset,
  // git status would report every file as deleted.
  if (!dustpail::bench::git(repo, {"reset", "-q", "--hard", "main"})) return {};
  return repo;
}

struct Fixture {
  Fixture() {
    std::string tmpl = (fs::temp_directory_path() / "dustpail-bench-XXXXXX").string();
    // mkdtemp fills in the X's in place, hence the mutable buffer. If it fails, both paths stay
    // empty, which main detects through repo.
    if (::mkdtemp(tmpl.data())) {
      root = tmpl;
      repo = make_repo(root);
    }
  }
  ~Fixture() {
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }
  fs::path root;
  fs::path repo;
};

// Borrowed from main's stack; it must be set before the benchmarks run.
Fixture* fixture = nullptr;

const dustpail::Env& world() {
  static const dustpail::Env env = dustpail::Env::from_process(dustpail::scan::fresh_readings());
  return env;
}

void BM_GitInfo(benchmark::State& state) {
  const auto before = git::processes_started();
  std::uint32_t count = 0;
  for (auto _ : state) {
    const auto gi = git::info(world(), fixture->repo);
    count = gi.commit_count;
    benchmark::DoNotOptimize(gi);
  }
  if (count != kCommits) state.SkipWithError("git::info did not see the commits");
  // The difference leaves out processes started earlier, and kAvgIterations turns the total into a
  // figure per iteration.
  state.counters["git_processes"] =
      benchmark::Counter(static_cast<double>(git::processes_started() - before), benchmark::Counter::kAvgIterations);
}

void BM_PlainGit(benchmark::State& state) {
  const std::vector<std::vector<std::string>> commands = {
      {"log", "-30", "--format=%ct%x1f%s%x1f%(trailers:key=Co-authored-by,valueonly,separator=%x2C)%x1e"},
      {"log", "-1000", "--format=%ct"},
      {"rev-list", "--count", "HEAD"},
      {"log", "--max-parents=0", "--format=%H%x1f%ct", "HEAD"},
      {"status", "--porcelain", "--untracked-files=no", "--ignore-submodules=all"},
      {"ls-files", "--others", "--exclude-standard", "--directory", "--no-empty-directory"},
      {"remote"},
      {"rev-list", "--count", "@{u}..HEAD"},
      {"branch", "-r", "--contains", "HEAD"},
  };
  std::size_t processes = 0;
  for (auto _ : state) {
    for (const auto& c : commands) {
      spawn::Options o;
      o.program = "/usr/bin/git";
      o.args = {"-C", fixture->repo.string()};
      o.args.insert(o.args.end(), c.begin(), c.end());
      o.capture_stderr = true;
      // The result is dropped, so a failing command still counts: this repository has no upstream
      // for "@{u}" to resolve.
      benchmark::DoNotOptimize(spawn::run(o));
      ++processes;
    }
  }
  state.counters["git_processes"] =
      benchmark::Counter(static_cast<double>(processes), benchmark::Counter::kAvgIterations);
}

class Collecting : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      // function_name is the name as registered, without the "/real_time" suffix UseRealTime adds,
      // so main can look it up. Failed runs leave no entry.
      if (!r.error_occurred) times[r.run_name.function_name] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  dustpail::start_up();
  benchmark::Initialize(&argc, argv);
  Fixture f;
  if (f.repo.empty()) {
    std::fprintf(stderr, "Couldn't make the benchmark repository.\n");
    return 1;
  }
  fixture = &f;
  benchmark::RegisterBenchmark("git_info/2000_commits", BM_GitInfo)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("plain_git_same_commands/2000_commits", BM_PlainGit)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  Collecting reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const auto ours = reporter.times.find("git_info/2000_commits");
  const auto peer = reporter.times.find("plain_git_same_commands/2000_commits");
  // A filtered-out or failed benchmark has no time, so no ratio is printed. Both times are in
  // milliseconds; 30 against 60 would give 0.50x.
  if (ours != reporter.times.end() && peer != reporter.times.end() && peer->second > 0) {
    std::printf("git::info takes %.2fx the wall time of the same git commands run plainly\n",
                ours->second / peer->second);
  }
  return 0;
}
