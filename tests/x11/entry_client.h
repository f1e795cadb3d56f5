// The entry window (tests/x11/entry_window.cpp) as the X11 and real-window tests drive it: a
// child program talked to over its standard input and output, ended with its handle.
#pragma once

#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

namespace dustpail::testing {

// The entry window, talked to over its standard input and output.
class EntryWindow {
 public:
  // `bare`: a bare X window that tells nothing through AT-SPI2, as a terminal.
  explicit EntryWindow(bool bare = false) {
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to_child[0], 0);
      dup2(from_child[1], 1);
      close(to_child[1]);
      close(from_child[0]);
      execl(DUSTPAIL_ENTRY_WINDOW, DUSTPAIL_ENTRY_WINDOW, bare ? "--no-accessibility" : static_cast<char*>(nullptr),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    in_ = to_child[1];
    out_ = from_child[0];
  }
  ~EntryWindow() {
    if (in_ >= 0) close(in_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  EntryWindow(const EntryWindow&) = delete;
  EntryWindow& operator=(const EntryWindow&) = delete;

  pid_t pid() const { return pid_; }

  // Where each of its threads stands, for a window that didn't answer: gdb's backtraces when gdb
  // is installed, else what the kernel says each thread waits in.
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

  // The next line, waiting generously: on a busy machine the window can take over half a
  // minute to start (seen beside openbox at a load of 29 on 8 cores). A signal this process
  // handles meanwhile (GLib's, when a child of WebKit's ends) cuts a wait short, not the line.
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
  std::optional<std::string> ask(const std::string& cmd) {
    const std::string l = cmd + "\n";
    if (write(in_, l.data(), l.size()) != static_cast<ssize_t>(l.size())) return std::nullopt;
    return line();
  }
  // The plain entry's text; "(no answer)" when it doesn't answer.
  std::string text() {
    const auto t = ask("text plain");
    return t && t->size() >= 2 ? t->substr(1, t->size() - 2) : "(no answer)";
  }
  // The X window of "main" or "second", None when it doesn't answer.
  Window xid(const std::string& which) {
    const auto id = ask("xid " + which);
    return id ? static_cast<Window>(std::strtoul(id->c_str(), nullptr, 10)) : None;
  }
  // Waits (generously) until that window has the keyboard focus.
  bool active_when(const std::string& which) {
    for (int i = 0; i < 1500; ++i) {
      if (ask("active " + which) == std::optional<std::string>("yes")) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // The entry's text once it equals `want`, else the last text seen after a generous wait.
  std::string text_when(const std::string& which, const std::string& want) {
    std::string last;
    for (int i = 0; i < 300; ++i) {
      auto t = ask("text " + which);
      if (!t || t->size() < 2) return "(no answer)";
      last = t->substr(1, t->size() - 2);
      if (last == want) return last;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return last;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
};

}  // namespace dustpail::testing
