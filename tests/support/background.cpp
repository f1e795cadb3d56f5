/*
 * Starts helper processes for tests and waits, always with a time limit, for signs that they are
 * ready or over. The classes start their program as leader of a new process group, so that cleanup
 * can signal the group rather than one process. One class reaps its child when it is stopped,
 * another from a thread as soon as the child ends. The waiting functions poll against the steady
 * clock, which changes to the system time don't disturb.
 */
#include "tests/support/background.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace dustpail::testing {

namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Waits up to `timeout` for our child to end; true when it was reaped.
bool reap_within(pid_t pid, std::chrono::milliseconds timeout) {
  // The child is checked before the deadline, so a zero timeout still looks once. ECHILD counts as
  // success because there is no child left to wait for.
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD)) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Starts the program in a process group of its own with standard output and error (unless
// `keep_stderr`) on /dev/null; -1 when it could not start.
pid_t spawn_in_group(const std::vector<std::string>& argv, const std::string& stdin_path,
                     const std::optional<std::filesystem::path>& cwd, bool keep_stderr) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attr);
  ::posix_spawn_file_actions_addopen(&actions, 0, stdin_path.c_str(), O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (!keep_stderr) ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // File actions run in the order they were added, so a relative `stdin_path` is opened before the
  // directory changes and refers to the caller's directory.
  if (cwd) ::posix_spawn_file_actions_addchdir_np(&actions, cwd->c_str());
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  ::posix_spawnattr_setpgroup(&attr, 0);
  // The pointers refer to the strings in `argv`, which outlives the call; the null entry ends the
  // list.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns an error number, with 0 for success, and does not search PATH, so argv[0]
  // has to be a path.
  const bool started = ::posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ) == 0;
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attr);
  return started ? pid : -1;
}

}  // namespace

RunningProgram::RunningProgram(const std::vector<std::string>& argv, const Options& options)
    : pid_(spawn_in_group(argv, options.stdin_path ? options.stdin_path->string() : "/dev/null", options.cwd,
                          false)) {}

RunningProgram::~RunningProgram() { stop(); }

// The group id equals the leader's pid, so the negative pid reaches the group. SIGTERM gets five
// seconds before SIGKILL follows. Setting pid_ to -1 makes a second call, such as the
// destructor's, do nothing.
void RunningProgram::stop() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGTERM);
  if (!reap_within(pid_, std::chrono::seconds(5))) {
    ::kill(-pid_, SIGKILL);
    reap_within(pid_, std::chrono::seconds(5));
  }
  pid_ = -1;
}

// With --close, flock keeps the lock itself and runs the shell as a child without the lock's
// descriptor. The shell's $PPID is therefore the holder's pid, and its $0 is the `ready` path. The
// pid is written only once the lock is held, so the file's arrival also signals that.
LockHolder::LockHolder(const std::filesystem::path& file, const std::filesystem::path& ready)
    : process_({"/usr/bin/flock", "--exclusive", "--close", file.string(), "/bin/sh", "-c",
                "echo \"$PPID\" > \"$0\" && exec sleep 600", ready.string()}) {
  if (process_.pid() <= 0) return;
  const auto line = wait_for_file(ready, std::chrono::seconds(60));
  if (!line) return;
  said_pid_ = static_cast<pid_t>(std::stol(*line));
}

Reaped::Reaped(const std::vector<std::string>& argv) : pid_(spawn_in_group(argv, "/dev/null", std::nullopt, true)) {
  if (pid_ <= 0) {
    // Counts a failed start as ended, so wait_ended returns true at once and the destructor sends
    // no signal.
    ended_ = true;
    return;
  }
  // Blocks in waitpid so the child doesn't linger as a zombie; a wait broken off by a signal is
  // resumed.
  waiter_ = std::thread([this] {
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    ended_ = true;
  });
}

// The kill has to come before the join, which would otherwise last until the child ended by
// itself.
Reaped::~Reaped() {
  if (!ended_) ::kill(-pid_, SIGKILL);
  if (waiter_.joinable()) waiter_.join();
}

bool Reaped::wait_ended(std::chrono::milliseconds timeout) const {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!ended_) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Binding to port 0 lets the kernel choose, and getsockname reads the choice back. The socket is
// closed before returning, so the port is not reserved; 0 means failure.
std::uint16_t free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in a = loopback(0);
  socklen_t len = sizeof a;
  std::uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

bool wait_for_port(std::uint16_t port, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    // Each try takes a new socket, since one whose connect failed can't be relied on for another.
    // A successful try reaches the server as a connection that closes at once.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a = loopback(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Signals this one process, not its group.
void kill_and_reap(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  reap_within(pid, std::chrono::seconds(5));
}

std::optional<std::string> wait_for_file(const std::filesystem::path& path, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    // The final newline marks a finished write: "12" keeps the loop waiting, "1234\n" is returned,
    // newline included.
    if (in && !ss.str().empty() && ss.str().back() == '\n') return ss.str();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

// Needs the whole content to be equal, not just to contain `text`, and compares at least once even
// with a zero timeout.
bool wait_for_text(const std::filesystem::path& path, const std::string& text, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    if (in && ss.str() == text) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace dustpail::testing
