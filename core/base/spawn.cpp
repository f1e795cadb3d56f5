#include "core/base/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <stop_token>

#include "core/base/fd.h"

extern char** environ;

namespace dustpail::spawn {
namespace {

using Fd = UniqueFd;

constexpr int kStreamPipeBytes = 1 << 20;

bool make_pipe(Fd& read_end, Fd& write_end) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return false;
  read_end = Fd(p[0]);
  write_end = Fd(p[1]);
  return true;
}

void set_nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
  }
#endif
  (void)pid;
  return -1;
}

// Reads one chunk into `sink`; false at end of file, on an error other than EAGAIN, or when
// the sink wants no more. One read per wake-up, so that a child that writes without pause
// can't keep the loop from its deadline.
template <class Sink>
bool drain(int fd, Sink&& sink) {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) return sink(std::string_view(buf, static_cast<std::size_t>(n)));
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

std::vector<std::string> child_environment(const Options& o) {
  std::vector<std::string> env;
  if (!o.clear_env) {
    for (char** e = environ; e && *e; ++e) {
      std::string_view entry(*e);
      const auto eq = entry.find('=');
      const std::string_view name = entry.substr(0, eq);
      if (o.drop_env && o.drop_env(name)) continue;
      bool replaced = false;
      for (const auto& [k, v] : o.set_env) {
        if (k == name) { replaced = true; break; }
      }
      if (!replaced) env.emplace_back(entry);
    }
  }
  for (const auto& [k, v] : o.set_env) env.push_back(k + "=" + v);
  return env;
}

}  // namespace

std::optional<Outcome> run(const Options& o) {
  auto r = run_or_errno(o);
  if (!r) return std::nullopt;
  return std::move(*r);
}

std::expected<Outcome, int> run_or_errno(const Options& o) {
  if (o.stop.stop_requested()) return std::unexpected(ECANCELED);

  Fd out_r, out_w, err_r, err_w, in_r, in_w;
  if (o.capture_stdout && !make_pipe(out_r, out_w)) return std::unexpected(errno);
  // A streamed output is a large one: a bigger pipe lets the child write on while this loop
  // waits for its turn, instead of stopping every 64 KiB. The kernel's own limit may refuse;
  // the default size then stays.
  if (o.capture_stdout && o.on_stdout) ::fcntl(out_r.get(), F_SETPIPE_SZ, kStreamPipeBytes);
  if (o.capture_stderr && !make_pipe(err_r, err_w)) return std::unexpected(errno);
  if (o.stdin_data && !make_pipe(in_r, in_w)) return std::unexpected(errno);

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  struct Cleanup {
    posix_spawn_file_actions_t* fa;
    posix_spawnattr_t* attr;
    ~Cleanup() {
      posix_spawn_file_actions_destroy(fa);
      posix_spawnattr_destroy(attr);
    }
  } cleanup{&fa, &attr};

  if (o.stdin_data) posix_spawn_file_actions_adddup2(&fa, in_r.get(), 0);
  else posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (o.capture_stdout) posix_spawn_file_actions_adddup2(&fa, out_w.get(), 1);
  else posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  if (o.capture_stderr) posix_spawn_file_actions_adddup2(&fa, err_w.get(), 2);
  else posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  if (o.cwd) posix_spawn_file_actions_addchdir_np(&fa, o.cwd->c_str());

  // The child starts with no blocked signals, default dispositions (SIGPIPE included) and a
  // process group of its own, so a deadline can end everything it started.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<std::string> argv_store;
  argv_store.reserve(o.args.size() + 1);
  argv_store.push_back(o.program);
  for (const auto& a : o.args) argv_store.push_back(a);
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_store = child_environment(o);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const bool search = o.program.find('/') == std::string::npos;
  const int rc = search ? ::posix_spawnp(&pid, o.program.c_str(), &fa, &attr, argv.data(), envp.data())
                        : ::posix_spawn(&pid, o.program.c_str(), &fa, &attr, argv.data(), envp.data());
  if (rc != 0) return std::unexpected(rc);

  // Only our ends stay open here.
  out_w.reset();
  err_w.reset();
  in_r.reset();
  if (out_r.valid()) set_nonblocking(out_r.get());
  if (err_r.valid()) set_nonblocking(err_r.get());
  if (in_w.valid()) set_nonblocking(in_w.get());

  Fd pidfd(open_pidfd(pid));
  // The stop token wakes the loop through an eventfd; the callback only writes to it, so it
  // is safe on whichever thread asks for the stop.
  Fd stop_fd;
  std::optional<std::stop_callback<std::function<void()>>> on_stop;
  if (o.stop.stop_possible()) {
    stop_fd = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (stop_fd.valid()) {
      on_stop.emplace(o.stop, std::function<void()>([fd = stop_fd.get()] {
                        const std::uint64_t one = 1;
                        (void)!::write(fd, &one, sizeof one);
                      }));
    }
  }
  const bool watch_stop = o.stop.stop_possible();
  Outcome result;
  // The child has ended. It stays unreaped (a zombie) until the end of this call, so that its
  // id can't be given to another process while the loop may still signal its group.
  bool ended = false;
  // Someone else reaped it (SIGCHLD ignored in this process): its id may name another process
  // by now, so only its group is signalled any more.
  bool lost = false;
  Clock::time_point ended_at{};
  int status = 0;
  std::size_t written = 0;
  const std::string* input = o.stdin_data ? &*o.stdin_data : nullptr;
  if (input && input->empty()) in_w.reset();

  const auto keep = [&](std::string& into, std::string_view chunk) {
    if (into.size() < o.keep_bytes) into.append(chunk.substr(0, o.keep_bytes - into.size()));
  };
  auto out_sink = [&](std::string_view chunk) {
    if (o.on_stdout) return o.on_stdout(chunk);
    keep(result.out, chunk);
    return true;
  };
  auto err_sink = [&](std::string_view chunk) {
    keep(result.err, chunk);
    return true;
  };

  const auto peek = [&] {
    if (ended) return;
    siginfo_t si{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &si, WEXITED | WNOHANG | WNOWAIT) == 0) {
      if (si.si_pid != pid) return;
    } else if (errno == ECHILD) {
      lost = true;
    } else {
      return;
    }
    ended = true;
    ended_at = Clock::now();
  };
  const auto signal_group = [&](int sig) {
    // The group's id can't go to a new process group while a member of it lives, so the
    // group is signalled even when the child itself was reaped elsewhere; the child's own id
    // only while it is still ours.
    ::kill(-pid, sig);
    if (!lost) ::kill(pid, sig);  // in case it left its group
  };
  // Waits until the child ends or the moment passes.
  const auto wait_end = [&](Clock::time_point until) {
    for (peek(); !ended; peek()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0) return;
      const int step = static_cast<int>(std::min<long long>(left, 25));
      if (pidfd.valid()) {
        pollfd p{pidfd.get(), POLLIN, 0};
        ::poll(&p, 1, step);
      } else {
        ::poll(nullptr, 0, step);
      }
    }
  };
  // Ends a child that is still running: SIGTERM and the grace first when asked for, then
  // SIGKILL to the whole group in any case.
  const auto stop_child = [&] {
    if (o.term_grace) {
      signal_group(SIGTERM);
      wait_end(Clock::now() + *o.term_grace);
    }
    signal_group(SIGKILL);
  };

  const auto reap = [&] {
    if (lost) return;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  };
  try {
    for (;;) {
      if (ended && !out_r.valid() && !err_r.valid()) break;
      // Without a deadline or a stop and with every pipe closed, wait for the child plainly below.
      if (!ended && !out_r.valid() && !err_r.valid() && !in_w.valid() && !o.deadline && !watch_stop) break;

      // Once the child ended, pipe_grace bounds the reading instead of the deadline.
      const std::optional<Clock::time_point> limit =
          ended && o.pipe_grace ? std::optional<Clock::time_point>(ended_at + *o.pipe_grace) : o.deadline;

      std::array<pollfd, 5> fds{};
      nfds_t n = 0;
      int i_out = -1, i_err = -1, i_in = -1, i_pid = -1;
      if (stop_fd.valid()) fds[n++] = {stop_fd.get(), POLLIN, 0};
      if (out_r.valid()) { i_out = static_cast<int>(n); fds[n++] = {out_r.get(), POLLIN, 0}; }
      if (err_r.valid()) { i_err = static_cast<int>(n); fds[n++] = {err_r.get(), POLLIN, 0}; }
      if (in_w.valid()) { i_in = static_cast<int>(n); fds[n++] = {in_w.get(), POLLOUT, 0}; }
      if (!ended && pidfd.valid()) { i_pid = static_cast<int>(n); fds[n++] = {pidfd.get(), POLLIN, 0}; }

      int timeout = -1;
      if (limit) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*limit - Clock::now()).count();
        timeout = left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
      }
      if (!ended && !pidfd.valid() && (timeout < 0 || timeout > 10)) timeout = 10;
      // Without an eventfd the token is looked at every 10 ms.
      if (watch_stop && !stop_fd.valid() && (timeout < 0 || timeout > 10)) timeout = 10;

      const int ready = ::poll(fds.data(), n, timeout);
      if (watch_stop && o.stop.stop_requested()) {
        result.cancelled = true;
        result.timed_out = true;
        signal_group(SIGKILL);
        break;
      }
      if (ready < 0 && errno != EINTR) {
        // The loop can no longer watch the child: end it rather than wait without a limit.
        result.timed_out = true;
        if (!ended) stop_child();
        else signal_group(SIGKILL);
        break;
      }

      if (ready > 0) {
        if (i_out >= 0 && fds[i_out].revents && !drain(out_r.get(), out_sink)) out_r.reset();
        if (i_err >= 0 && fds[i_err].revents && !drain(err_r.get(), err_sink)) err_r.reset();
        if (i_in >= 0 && fds[i_in].revents) {
          if (fds[i_in].revents & (POLLERR | POLLHUP)) {
            in_w.reset();
          } else {
            const ssize_t w = ::write(in_w.get(), input->data() + written, input->size() - written);
            if (w > 0) written += static_cast<std::size_t>(w);
            else if (w < 0 && errno != EAGAIN && errno != EINTR) in_w.reset();
            if (written >= input->size()) in_w.reset();
          }
        }
      }
      if (!ended && (!pidfd.valid() || (i_pid >= 0 && fds[i_pid].revents))) peek();

      if (limit && Clock::now() >= *limit) {
        peek();
        if (!ended) {
          result.timed_out = true;
          stop_child();
          break;
        }
        if (out_r.valid() || err_r.valid()) {
          // Ended, but something it left behind still holds a pipe.
          if (o.pipe_grace) result.pipes_cut = true;
          else result.timed_out = true;
          signal_group(SIGKILL);
          break;
        }
      }
    }
  } catch (...) {
    // The output callback threw: end the whole group (also when the child already ended,
    // for what it left behind), reap the child, and let the exception go on.
    signal_group(SIGKILL);
    reap();
    throw;
  }
  reap();

  if (lost) return result;
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) result.term_signal = WTERMSIG(status);
  return result;
}

std::optional<Clock::time_point> deadline_after(std::chrono::milliseconds limit) {
  const Clock::time_point now = Clock::now();
  if (limit.count() <= 0) return now;
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
  if (room.count() <= 0 || limit >= room) return std::nullopt;
  return now + limit;
}

}  // namespace dustpail::spawn
