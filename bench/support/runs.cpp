#include "bench/support/runs.h"

#include <unistd.h>

#include <cstdlib>

#include <fmt/format.h>

#include "core/base/spawn.h"

namespace dustpail::bench {

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  return std::strtoull(v, nullptr, 10);
}

std::optional<std::string> run_tool(const std::vector<std::string>& argv,
                                    const std::optional<std::filesystem::path>& cwd,
                                    const std::vector<std::pair<std::string, std::string>>& env) {
  spawn::Options o;
  o.program = argv.at(0);
  o.args.assign(argv.begin() + 1, argv.end());
  o.cwd = cwd;
  o.set_env = env;
  const auto r = spawn::run(o);
  if (!r || !r->exited_ok()) return std::nullopt;
  return r->out;
}

const std::vector<std::pair<std::string, std::string>>& git_env() {
  static const std::vector<std::pair<std::string, std::string>> env = {
      {"GIT_CONFIG_NOSYSTEM", "1"},          {"GIT_CONFIG_GLOBAL", "/dev/null"},
      {"GIT_AUTHOR_NAME", "Bench"},           {"GIT_AUTHOR_EMAIL", "bench@example.com"},
      {"GIT_COMMITTER_NAME", "Bench"},        {"GIT_COMMITTER_EMAIL", "bench@example.com"},
  };
  return env;
}

bool git(const std::filesystem::path& repo, const std::vector<std::string>& args, std::optional<std::string> input) {
  spawn::Options o;
  o.program = "/usr/bin/git";
  o.args = {"-C", repo.string()};
  o.args.insert(o.args.end(), args.begin(), args.end());
  o.set_env = git_env();
  o.stdin_data = std::move(input);
  o.capture_stderr = true;
  const auto r = spawn::run(o);
  return r && r->exited_ok();
}

void bench_tool(benchmark::State& state, const std::vector<std::string>& argv,
                const std::vector<std::pair<std::string, std::string>>& env) {
  for (auto _ : state) {
    if (!run_tool(argv, std::nullopt, env)) {
      state.SkipWithError("the tool failed");
      return;
    }
  }
}

TreeFolder::TreeFolder() {
  if (const char* t = std::getenv("DUSTPAIL_BENCH_TREE"); t && *t) {
    path_ = t;
    keep_ = true;
    return;
  }
  std::string tmpl = (std::filesystem::temp_directory_path() / "dustpail-bench-XXXXXX").string();
  if (::mkdtemp(tmpl.data())) path_ = tmpl;
}

TreeFolder::~TreeFolder() {
  if (keep_ || path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);  // our own temp tree
}

Capture::Capture() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

void Capture::ReportRuns(const std::vector<Run>& runs) {
  for (const auto& r : runs) {
    if (!r.error_occurred) ms[r.run_name.function_name] = r.GetAdjustedRealTime();
  }
  ConsoleReporter::ReportRuns(runs);
}

}  // namespace dustpail::bench

namespace dustpail::bench {

void Capture::ratio(const std::string& a, const std::string& b) const {
  if (!ms.count(a) || !ms.count(b) || ms.at(b) <= 0) return;
  fmt::print("{:>36} / {:<12} = {:.2f}x\n", a, b, ms.at(a) / ms.at(b));
}

}  // namespace dustpail::bench
