// Small helpers the benchmarks share: settings from the environment, running a peer tool, and
// a console reporter that keeps each case's mean time for the closing ratios.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

namespace dustpail::bench {

// A whole number from the environment, or `fallback` when unset or empty.
std::uint64_t env_number(const char* name, std::uint64_t fallback);

// Runs a program to its end; its standard output, or nothing when it failed.
std::optional<std::string> run_tool(const std::vector<std::string>& argv,
                                    const std::optional<std::filesystem::path>& cwd = std::nullopt,
                                    const std::vector<std::pair<std::string, std::string>>& env = {});

// Git's environment for benchmark repositories: a fixed identity, no user or system config.
const std::vector<std::pair<std::string, std::string>>& git_env();

// Runs /usr/bin/git in the repository with `git_env()` and optional input; true when it
// exited with 0.
bool git(const std::filesystem::path& repo, const std::vector<std::string>& args,
         std::optional<std::string> input = std::nullopt);

// The body of a benchmark that runs a peer tool once per iteration; a failed run ends it
// with an error.
void bench_tool(benchmark::State& state, const std::vector<std::string>& argv,
                const std::vector<std::pair<std::string, std::string>>& env = {});

// A program spoken to in lines: its standard input and output are pipes, its standard error
// is dropped, and its environment is `env` alone. Ending it closes its input and waits for it.
class LineChild {
 public:
  LineChild(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env);
  ~LineChild();
  LineChild(const LineChild&) = delete;
  LineChild& operator=(const LineChild&) = delete;
  bool ok() const { return pipes_ != nullptr; }
  // Writes one line (the line break is added).
  bool send(const std::string& line);
  // The next line it wrote, without its line break; nothing at the end of its output.
  std::optional<std::string> read_line();

 private:
  struct Pipes;
  std::unique_ptr<Pipes> pipes_;
};

// The folder a benchmark builds its tree in: DUSTPAIL_BENCH_TREE when set (kept, and reused
// when it already holds a tree), else a fresh temp folder removed with this object.
class TreeFolder {
 public:
  TreeFolder();
  ~TreeFolder();
  TreeFolder(const TreeFolder&) = delete;
  TreeFolder& operator=(const TreeFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  bool ok() const { return !path_.empty(); }

 private:
  std::filesystem::path path_;
  bool keep_ = false;
};

// Remembers each benchmark's mean real time (in the benchmark's unit) by function name.
class Capture : public benchmark::ConsoleReporter {
 public:
  Capture();
  std::map<std::string, double> ms;
  void ReportRuns(const std::vector<Run>& runs) override;
  // Prints "a / b = N.NNx" when both cases ran.
  void ratio(const std::string& a, const std::string& b) const;
};

}  // namespace dustpail::bench
