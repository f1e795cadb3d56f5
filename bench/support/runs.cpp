/*
 * Runs the programs that benchmarks measure or need, and keeps the timings. One-shot tools go
 * through spawn::run and count as successful only on a good exit, while LineChild keeps one GLib
 * subprocess alive and trades lines with it over pipes. TreeFolder settles where a tree lives and
 * whether it is removed, and Capture stores times as runs are reported, so ratio has figures only
 * after the benchmarks have run.
 */
#include "bench/support/runs.h"

#include <unistd.h>

#include <cstdlib>

#include <gio/gio.h>

#include <fmt/format.h>

#include "core/base/spawn.h"

namespace dustpail::bench {

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  // Parsing stops at the first character that isn't a digit: "12k" gives 12, and text without a
  // leading number gives 0, not the fallback.
  return std::strtoull(v, nullptr, 10);
}

std::optional<std::string> run_tool(const std::vector<std::string>& argv,
                                    const std::optional<std::filesystem::path>& cwd,
                                    const std::vector<std::pair<std::string, std::string>>& env) {
  spawn::Options o;
  // at() throws on an empty list, before begin() + 1 below could step past its end.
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
  // Git takes -C before the subcommand, so it must come ahead of the caller's arguments.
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
      // After SkipWithError the loop must be left at once, hence the return.
      state.SkipWithError("the tool failed");
      return;
    }
  }
}

TreeFolder::TreeFolder() {
  // A variable that is set but empty counts as unset.
  if (const char* t = std::getenv("DUSTPAIL_BENCH_TREE"); t && *t) {
    path_ = t;
    keep_ = true;
    return;
  }
  std::string tmpl = (std::filesystem::temp_directory_path() / "dustpail-bench-XXXXXX").string();
  // mkdtemp fills in the X's in place, so it needs a writable string. On failure the path stays
  // empty and ok() is false.
  if (::mkdtemp(tmpl.data())) path_ = tmpl;
}

TreeFolder::~TreeFolder() {
  if (keep_ || path_.empty()) return;
  // The overload with an error code doesn't throw, as a destructor must not.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);  // our own temp tree
}

// Tabular output either way; colour only when standard output is a terminal.
Capture::Capture() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

void Capture::ReportRuns(const std::vector<Run>& runs) {
  for (const auto& r : runs) {
    // Stored under the plain function name, without suffixes such as the iteration count, so ratio
    // can look it up by the registered name. Failed runs are left out.
    if (!r.error_occurred) ms[r.run_name.function_name] = r.GetAdjustedRealTime();
  }
  ConsoleReporter::ReportRuns(runs);
}

}  // namespace dustpail::bench

namespace dustpail::bench {

void Capture::ratio(const std::string& a, const std::string& b) const {
  // Prints nothing when a case is absent, or when its time would make the division meaningless.
  // 300 against 100 prints 3.00x; both cases must use the same time unit.
  if (!ms.count(a) || !ms.count(b) || ms.at(b) <= 0) return;
  fmt::print("{:>36} / {:<12} = {:.2f}x\n", a, b, ms.at(a) / ms.at(b));
}

struct LineChild::Pipes {
  GSubprocess* process = nullptr;
  GOutputStream* input = nullptr;  // owned by the process
  GDataInputStream* output = nullptr;
};

LineChild::LineChild(const std::vector<std::string>& argv,
                     const std::vector<std::pair<std::string, std::string>>& env) {
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
      G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE));
  std::vector<std::string> entries;
  for (const auto& [k, v] : env) entries.push_back(k + "=" + v);
  std::vector<gchar*> envp;
  // These pointers lead into `entries`, so they are taken only once it is complete; growing it
  // could move the strings.
  for (auto& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  g_subprocess_launcher_set_environ(launcher, envp.data());
  std::vector<const gchar*> args;
  for (const auto& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);
  GSubprocess* process = g_subprocess_launcher_spawnv(launcher, args.data(), nullptr);
  g_object_unref(launcher);
  // If the launch failed, `pipes_` stays null, which ok(), send and read_line all check.
  if (!process) return;
  pipes_ = std::make_unique<Pipes>();
  pipes_->process = process;
  pipes_->input = g_subprocess_get_stdin_pipe(process);
  pipes_->output = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process));
}

LineChild::~LineChild() {
  if (!pipes_) return;
  // Closing the input first lets a child that reads to the end of its input finish; waiting first
  // could block forever.
  g_output_stream_close(pipes_->input, nullptr, nullptr);
  g_object_unref(pipes_->output);
  g_subprocess_wait(pipes_->process, nullptr, nullptr);
  g_object_unref(pipes_->process);
}

bool LineChild::send(const std::string& line) {
  if (!pipes_) return false;
  const std::string text = line + "\n";
  return g_output_stream_write_all(pipes_->input, text.data(), text.size(), nullptr, nullptr, nullptr) &&
         g_output_stream_flush(pipes_->input, nullptr, nullptr);
}

std::optional<std::string> LineChild::read_line() {
  if (!pipes_) return std::nullopt;
  gsize length = 0;
  gchar* line = g_data_input_stream_read_line(pipes_->output, &length, nullptr, nullptr);
  // Null stands for the end of output and for a read error alike.
  if (!line) return std::nullopt;
  std::string out(line, length);
  g_free(line);
  return out;
}

}  // namespace dustpail::bench
