// The week of AI activity against ccusage on one generated heavy user's Claude Code logs: the
// same files, the same seven UTC days, warm page cache, same run. Checks that every tool counts
// the same output and total tokens as the generator wrote, and that the week isn't partial.
//
// Environment (all optional):
//   DUSTPAIL_BENCH_TREE        a folder to write the logs in and keep (reused when it holds them)
//   DUSTPAIL_BENCH_AI_MB       about how many MB of logs to write (default 400)
//   DUSTPAIL_BENCH_ITERATIONS  timed runs per tool (default 5; ccusage 18.0.11 runs at most 2)
// The peers are the two ccusage releases scripts/setup installs into bench/peers; a missing one
// is skipped with a note. Restrict the cores with taskset; the pool and the peers follow it.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/support/claude_logs.h"
#include "bench/support/runs.h"
#include "core/activity/aiweek.h"
#include "core/base/json.h"
#include "core/base/pool.h"
#include "core/base/startup.h"
#include "core/base/util.h"

namespace fs = std::filesystem;
namespace aiweek = dustpail::aiweek;
namespace json = dustpail::json;
namespace time_ = dustpail::time;
using dustpail::bench::bench_tool;
using dustpail::bench::Capture;
using dustpail::bench::env_number;
using dustpail::bench::run_tool;

namespace {

struct Peer {
  std::string name;
  std::vector<std::string> argv;
  std::uint64_t max_iterations;
};

struct Counts {
  std::uint64_t output = 0;
  std::uint64_t total = 0;
};

std::string day_arg(time_::Timestamp t) {
  const auto ymd = std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(t)};
  return fmt::format("{:04}{:02}{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

std::optional<Counts> ccusage_totals(const std::string& out) {
  const auto j = json::parse(out);
  if (!j || !j->contains("totals")) return std::nullopt;
  const auto& t = (*j)["totals"];
  return Counts{t.value("outputTokens", std::uint64_t{0}), t.value("totalTokens", std::uint64_t{0})};
}

}  // namespace

int main(int argc, char** argv) {
  dustpail::start_up();
  // ccusage is told --timezone UTC; our week takes its days from the local zone.
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  benchmark::Initialize(&argc, argv);

  const dustpail::bench::TreeFolder folder;
  if (!folder.ok()) return 1;
  const fs::path root = folder.path();
  const fs::path config = root / "claude";
  const fs::path home = root / "home";  // an empty home for every tool
  fs::create_directories(home);
  const fs::path facts = root / "logs.json";

  // Write the logs, or read back what a kept folder holds.
  time_::Timestamp now;
  dustpail::bench::LogStats st;
  if (const auto saved = dustpail::util::read_regular_file(facts)) {
    const auto j = json::parse(*saved);
    if (!j) return 1;
    now = time_::parse_rfc3339((*j)["now"].get<std::string>()).value();
    st.files = (*j)["files"];
    st.subagent_files = (*j)["subagent_files"];
    st.sessions = (*j)["sessions"];
    st.lines = (*j)["lines"];
    st.bytes = (*j)["bytes"];
    st.biggest_file = (*j)["biggest_file"];
    st.week_replies = (*j)["week_replies"];
    st.output_tokens = (*j)["output_tokens"];
    st.total_tokens = (*j)["total_tokens"];
    fmt::print("logs {} (reused)\n", config.string());
  } else {
    now = std::chrono::floor<std::chrono::seconds>(time_::now());
    dustpail::bench::LogSpec spec;
    spec.now = now;
    spec.bytes = env_number("DUSTPAIL_BENCH_AI_MB", spec.bytes >> 20) << 20;
    const auto start = std::chrono::steady_clock::now();
    st = dustpail::bench::make_claude_logs(config, spec);
    const auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    json::Json j = {{"now", time_::rfc3339(now)},        {"files", st.files},
                    {"subagent_files", st.subagent_files}, {"sessions", st.sessions},
                    {"lines", st.lines},                  {"bytes", st.bytes},
                    {"biggest_file", st.biggest_file},    {"week_replies", st.week_replies},
                    {"output_tokens", st.output_tokens},  {"total_tokens", st.total_tokens}};
    std::ofstream(facts) << json::pretty(j);
    fmt::print("logs {}: written in {:.1f} s\n", config.string(), secs);
  }
  fmt::print("{} sessions, {} files ({} sub-agent logs), {} lines, {} (biggest file {}); "
             "this week {} replies, {} output and {} total tokens\n",
             st.sessions, st.files, st.subagent_files, st.lines, dustpail::util::human_bytes(st.bytes),
             dustpail::util::human_bytes(st.biggest_file), st.week_replies, st.output_tokens, st.total_tokens);

  const std::vector<fs::path> roots = {config / "projects"};
  const std::string since = day_arg(now - std::chrono::days(6)), until = day_arg(now);
  const std::vector<std::pair<std::string, std::string>> peer_env = {
      {"CLAUDE_CONFIG_DIR", config.string()}, {"HOME", home.string()}, {"TZ", "UTC"}};
  const std::vector<std::string> dpcore = {DUSTPAIL_DPCORE, "ai-week", "--now", time_::rfc3339(now)};
  const std::vector<std::pair<std::string, std::string>> dpcore_env = {
      {"CLAUDE_CONFIG_DIR", config.string()}, {"HOME", home.string()}, {"CODEX_HOME", (home / ".codex").string()},
      {"DUSTPAIL_STATE", (home / ".dustpail").string()}, {"TZ", "UTC"}};

  // Warm the page cache with one pass of every tool, and check what each counts.
  bool agreed = true;
  auto check = [&](const std::string& who, Counts c) {
    const bool ok = c.output == st.output_tokens && c.total == st.total_tokens;
    agreed = agreed && ok;
    fmt::print("{:>28}: {} output, {} total tokens {}\n", who, c.output, c.total, ok ? "(as written)" : "MISMATCH");
  };
  const auto week = aiweek::week_within(roots, std::nullopt, {}, now);
  check("week_within", {week.output_tokens, week.total_tokens});
  fmt::print("{:>28}: {} sessions, {} active minutes, partial {}, {} ms, pool {} of {} cores\n", "", week.sessions,
             week.active_minutes, week.partial, week.elapsed_ms, dustpail::pool::concurrency(),
             ::sysconf(_SC_NPROCESSORS_ONLN));
  if (week.partial) agreed = false;
  run_tool(dpcore, std::nullopt, dpcore_env);

  const fs::path peers = DUSTPAIL_BENCH_PEERS;
  const fs::path native = peers / "node_modules/@ccusage/ccusage-linux-x64/bin/ccusage";
  const fs::path node18 = peers / "node_modules/ccusage18/dist/index.js";
  const std::vector<std::string> args = {"daily", "--json", "--offline", "--timezone", "UTC", "--since", since, "--until", until};
  std::vector<Peer> present;
  auto add_peer = [&](const std::string& name, std::vector<std::string> argv_head, const fs::path& needs,
                      std::uint64_t max_iterations) {
    if (!fs::exists(needs)) {
      fmt::print("note: {} is not installed ({} is missing; scripts/setup installs it); skipped\n", name, needs.string());
      return;
    }
    argv_head.insert(argv_head.end(), args.begin(), args.end());
    const auto out = run_tool(argv_head, std::nullopt, peer_env);
    const auto totals = out ? ccusage_totals(*out) : std::nullopt;
    if (!totals) {
      fmt::print("note: {} didn't run; skipped\n", name);
      return;
    }
    check(name, *totals);
    present.push_back(Peer{name, std::move(argv_head), max_iterations});
  };
  add_peer("ccusage 20.0.24 (native)", {native.string()}, native, 1000);
  add_peer("ccusage 18.0.11 (node)", {dustpail::util::system_tool(dustpail::Env::from_process(dustpail::KeptReadings::none()), "node"), node18.string()}, node18, 2);

  const auto iterations = env_number("DUSTPAIL_BENCH_ITERATIONS", 5);
  auto setup = [&](benchmark::internal::Benchmark* b, std::uint64_t n) {
    b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(static_cast<benchmark::IterationCount>(n));
  };
  setup(benchmark::RegisterBenchmark("week_within", [&](benchmark::State& state) {
          for (auto _ : state) benchmark::DoNotOptimize(aiweek::week_within(roots, std::nullopt, {}, now));
        }),
        iterations);
  setup(benchmark::RegisterBenchmark("dpcore ai-week", [&](benchmark::State& s) { bench_tool(s, dpcore, dpcore_env); }),
        iterations);
  for (const auto& p : present) {
    setup(benchmark::RegisterBenchmark(p.name.c_str(), [&p, &peer_env](benchmark::State& s) { bench_tool(s, p.argv, peer_env); }),
          std::min(iterations, p.max_iterations));
  }

  Capture capture;
  benchmark::RunSpecifiedBenchmarks(&capture);
  benchmark::Shutdown();

  fmt::print("\nratios (above 1: ours is faster)\n");
  for (const auto& p : present) {
    capture.ratio(p.name, "week_within");
    capture.ratio(p.name, "dpcore ai-week");
  }
  if (!agreed) fmt::print("\nThe tools disagree with the generator's counts (or the week was partial).\n");
  return agreed ? 0 : 1;
}
