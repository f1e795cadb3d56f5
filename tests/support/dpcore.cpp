/*
 * Runs dpcore either to completion through run_command, with its exit code checked and its output
 * parsed as JSON, or in the background through DpcoreRun. A background run prints into files of
 * its own temp folder, so its output can be read while it goes on. A thread waits for the child
 * and reports the end through two atomics that `wait` and the destructor read.
 */
#include "tests/support/dpcore.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <gtest/gtest.h>

namespace dustpail::testing {

// `args` needs at least one entry, since the failure message names the first. Output is parsed
// only after exit code 0, so an expected failure gives JSON null.
nlohmann::ordered_json dpcore_ordered(const World& w, const std::vector<std::string>& args, int want_exit,
                                      std::string* err) {
  std::vector<std::string> argv = {DUSTPAIL_DPCORE};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto r = run_command(argv, std::nullopt, w.child_env());
  EXPECT_EQ(r.exit_code, want_exit) << args.front() << ": " << r.err;
  if (err) *err = r.err;
  if (r.exit_code != 0) return nullptr;
  return nlohmann::ordered_json::parse(r.out);
}

nlohmann::json dpcore(const World& w, const std::vector<std::string>& args, int want_exit, std::string* err) {
  // The default json type holds objects in a sorted map, so parsing the text again sorts the keys
  // at every level.
  return nlohmann::json::parse(dpcore_ordered(w, args, want_exit, err).dump());
}

nlohmann::json dpcore_on_full_disk(const World& w, const std::vector<std::string>& args, int want_exit,
                                   std::string* err) {
  // The shell takes the program as $0 and the rest as $@, so no argument needs quoting. An ignored
  // signal stays ignored across exec, and the exit code is dpcore's own.
  std::vector<std::string> argv = {"/bin/sh", "-c", "trap '' XFSZ; exec \"$0\" \"$@\"", DUSTPAIL_DPCORE};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto r = run_command(argv, std::nullopt, w.child_env());
  EXPECT_EQ(r.exit_code, want_exit) << args.front() << ": " << r.err;
  if (err) *err = r.err;
  if (r.exit_code != 0) return nullptr;
  return nlohmann::json::parse(r.out);
}

DpcoreRun::DpcoreRun(const std::vector<std::string>& args,
                     const std::vector<std::pair<std::string, std::string>>& vars_in) {
  std::vector<std::string> argv = {DUSTPAIL_DPCORE};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> vars = {"PATH=/usr/bin:/bin"};
  for (const auto& [name, value] : vars_in) vars.push_back(name + "=" + value);
  // A sanitizer build's child reports by the same options as its test.
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* v = std::getenv(name)) vars.push_back(std::string(name) + "=" + v);
  }
  // Filled only once both string lists are complete: a later push_back could move the strings and
  // leave these pointers dangling.
  std::vector<char*> argp, envp;
  for (auto& a : argv) argp.push_back(a.data());
  argp.push_back(nullptr);
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  const std::string out_path = (files_ / "out").string();
  const std::string err_path = (files_ / "err").string();
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int spawned = ::posix_spawn(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(spawned, 0) << "dpcore " << args.front() << " didn't start";
  if (spawned != 0) {
    pid_ = -1;
    ended_ = true;
    return;
  }
  reaper_ = std::thread([this] {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Stored before `ended_` is set, so whoever sees the end also sees the final code. Death by
    // SIGKILL (9) gives 128 + 9 = 137.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    ended_ = true;
  });
}

DpcoreRun::~DpcoreRun() {
  if (!ended_) {
    ::kill(pid_, SIGKILL);
    ::kill(pid_, SIGCONT);
  }
  // Destroying a thread that is still joinable would terminate the test program.
  if (reaper_.joinable()) reaper_.join();
}

std::optional<int> DpcoreRun::wait() const {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!ended_) {
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_.load();
}

std::string DpcoreRun::out() const { return read_file(files_ / "out"); }
std::string DpcoreRun::err() const { return read_file(files_ / "err"); }

bool wait_until_open(pid_t pid, const std::filesystem::path& file) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  while (std::chrono::steady_clock::now() < until) {
    std::error_code ec;
    // A listing or link that can't be read counts as no match, and the next round tries again. The
    // links hold absolute, resolved paths, so `file` must be one too.
    for (std::filesystem::directory_iterator it(fds, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code link_ec;
      if (std::filesystem::read_symlink(it->path(), link_ec) == file) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace dustpail::testing
