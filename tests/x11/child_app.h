// A window program the X11 tests start as a child (the entry window, the web window): given
// commands on its standard input, answering a line each on its standard output, ended with its
// handle.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace dustpail::testing {

class ChildApp {
 public:
  // Runs `args` (the program first) with its standard input and output piped to this process.
  explicit ChildApp(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to_child[0], 0);
      dup2(from_child[1], 1);
      close(to_child[1]);
      close(from_child[0]);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    in_ = to_child[1];
    out_ = from_child[0];
  }
  ~ChildApp() {
    if (in_ >= 0) close(in_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  ChildApp(const ChildApp&) = delete;
  ChildApp& operator=(const ChildApp&) = delete;

  pid_t pid() const { return pid_; }

  // Where each of its threads stands, for a program that didn't answer: gdb's backtraces when
  // gdb is installed, else what the kernel says each thread waits in.
  std::string where_it_stands() const {
    if (pid_ <= 0) return "it didn't start";
    const std::string gdb = "gdb -batch -nx -p " + std::to_string(pid_) + " -ex 'thread apply all bt 25' 2>&1";
    const std::string proc = "for t in /proc/" + std::to_string(pid_) +
                             "/task/*; do echo \"$t $(cat $t/comm) $(cat $t/wchan)\"; done 2>&1";
    const std::string cmd = "if command -v gdb >/dev/null; then " + gdb + "; else " + proc + "; fi";
    std::string out;
    if (FILE* f = popen(cmd.c_str(), "r")) {
      std::array<char, 4096> buf{};
      for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), f)) > 0;) out.append(buf.data(), n);
      pclose(f);
    }
    return out;
  }

  // The next line, waiting generously: on a busy machine a window can take over half a minute
  // to start (seen beside openbox at a load of 29 on 8 cores), a web process longer. A signal
  // this process handles meanwhile (GLib's, when a child of WebKit's ends) cuts a wait short,
  // not the line.
  std::optional<std::string> line() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string l = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return l;
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      const int ready = poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return std::nullopt;
      char buf[512];
      const ssize_t n = read(out_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }
  // Sends a command and waits for its answer.
  std::optional<std::string> ask(const std::string& cmd) {
    const std::string l = cmd + "\n";
    if (write(in_, l.data(), l.size()) != static_cast<ssize_t>(l.size())) return std::nullopt;
    return line();
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
};

}  // namespace dustpail::testing
