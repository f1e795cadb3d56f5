#include "core/base/state.h"

#include "core/base/env.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/base/fd.h"
#include "core/base/files.h"
#include "core/base/remove.h"
#include "core/base/text.h"
#include "core/base/util.h"
#include "core/platform/platform.h"

namespace dustpail::state {
namespace {

// Creates the folder and its missing parents, each with mode 0700. Returns 0 or errno.
int create_dir_all(const fs::path& p) {
  if (p.empty()) return 0;
  if (::mkdir(p.c_str(), 0700) == 0) return 0;
  int err = errno;
  if (err == ENOENT) {
    const fs::path parent = p.parent_path();
    if (!parent.empty() && parent != p) {
      if (const int e = create_dir_all(parent); e != 0) return e;
      if (::mkdir(p.c_str(), 0700) == 0) return 0;
      err = errno;
    }
  }
  struct stat st{};
  if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
  return err;
}

std::string displayed(const fs::path& p) { return text::path_text(p); }

}  // namespace

std::optional<fs::path> dir(const Env& env) { return env.state_dir; }


Result<fs::path> secure_dir(const Env& env) {
  const auto path = dir(env);
  if (!path) return fail("DustPail couldn't find your home folder.");
  struct stat st{};
  if (::lstat(path->c_str(), &st) != 0) {
    if (const int e = create_dir_all(*path); e != 0) return fail(os_error_text(e));
  }
  if (::lstat(path->c_str(), &st) != 0) return fail(os_error_text(errno));
  if (!S_ISDIR(st.st_mode)) {
    return fail(fmt::format("{} isn't a real folder. Move it aside, then open DustPail again.", displayed(*path)));
  }
  if (st.st_uid != ::geteuid()) {
    return fail(fmt::format("{} belongs to another user. Fix its owner, then try again.", displayed(*path)));
  }
  if ((st.st_mode & 0077) != 0) {
    if (::chmod(path->c_str(), 0700) != 0) return fail(os_error_text(errno));
  }
  return *path;
}

std::optional<fs::path> file(const Env& env, std::string_view name) {
  auto d = secure_dir(env);
  if (!d) return std::nullopt;
  return *d / fs::path(name);
}

Result<fs::path> locate(const Env& env, std::string_view name) {
  auto d = secure_dir(env);
  if (!d) return fail(d.error());
  return *d / fs::path(name);
}

Result<fs::path> journal_path(const Env& env) { return locate(env, "journal.jsonl"); }
Result<fs::path> stops_path(const Env& env) { return locate(env, "stops.jsonl"); }

std::optional<std::string> read_private(const fs::path& path, std::uint64_t max_bytes) {
  auto data = read_private_bytes(path, max_bytes);
  if (!data || !text::valid_utf8(*data)) return std::nullopt;
  return data;
}

namespace {

// What reading an open state file found.
struct Opened {
  std::optional<std::string> bytes;
  std::string why;  // when there are no bytes
};

// Reads an open file when it is a regular file of the effective user no larger than
// `max_bytes`; at most `max_bytes` + 1 bytes are read, so one that grew meanwhile is refused too.
Opened read_open(int fd, std::uint64_t max_bytes) {
  Opened out;
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    out.why = os_error_text(errno);
    return out;
  }
  if (!S_ISREG(st.st_mode)) {
    out.why = "it isn't a regular file";
    return out;
  }
  if (st.st_uid != ::geteuid()) {
    out.why = "it belongs to another user";
    return out;
  }
  const auto size = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
  const auto too_big = [&](std::uint64_t n) {
    return fmt::format("it's {}, far more than DustPail ever writes there", util::human_bytes(n));
  };
  if (size > max_bytes) {
    out.why = too_big(size);
    return out;
  }
  const std::uint64_t cap = max_bytes == kNoLimit ? kNoLimit : max_bytes + 1;
  auto bytes = files::read_all(fd, size, cap);
  if (!bytes) {
    out.why = os_error_text(EIO);
    return out;
  }
  if (bytes->size() > max_bytes) {
    out.why = too_big(bytes->size());
    return out;
  }
  out.bytes = std::move(bytes);
  return out;
}

// Opens without following a final link, and without waiting on a FIFO planted under a state
// file's name (O_NONBLOCK has no effect on the regular files that pass the tests).
int open_private(const fs::path& path) { return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK); }

// True when `inner` is `outer` or lies below it, compared component by component.
bool inside(const fs::path& outer, const fs::path& inner) {
  auto o = outer.begin();
  auto i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *o != *i) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> read_private_bytes(const fs::path& path, std::uint64_t max_bytes) {
  const UniqueFd file(open_private(path));
  if (!file.valid()) return std::nullopt;
  return read_open(file.get(), max_bytes).bytes;
}

PrivateText read_private_text(const fs::path& path, std::uint64_t max_bytes) {
  PrivateText out;
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return out;
  auto text = read_private(path, max_bytes);
  if (!text) {
    out.state = FileState::Unreadable;
    return out;
  }
  out.state = FileState::Readable;
  out.text = std::move(*text);
  return out;
}

StateFile read_state_file(const Env& env, const fs::path& path, std::uint64_t max_bytes, LinkRule links) {
  StateFile out;
  out.place = path;
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return out;
    out.state = FileState::Unreadable;
    out.why = os_error_text(errno);
    return out;
  }
  out.state = FileState::Unreadable;
  if (S_ISLNK(st.st_mode)) {
    if (links == LinkRule::Refuse) {
      out.why = "it's a link";
      return out;
    }
    std::error_code ec;
    const fs::path target = fs::canonical(path, ec);
    if (ec) {
      out.why = "it's a link that leads nowhere";
      return out;
    }
    const fs::path home = env.home ? fs::canonical(*env.home, ec) : fs::path();
    if (!env.home || ec || home == target || !inside(home, target)) {
      out.why = "it's a link that leads outside your home folder";
      return out;
    }
    out.place = target;
  }
  const UniqueFd file(open_private(out.place));
  if (!file.valid()) {
    out.why = os_error_text(errno);
    return out;
  }
  auto read = read_open(file.get(), max_bytes);
  if (!read.bytes) {
    out.why = std::move(read.why);
    return out;
  }
  out.state = FileState::Readable;
  out.bytes = std::move(*read.bytes);
  return out;
}

FileResult<void> keep_bad_copy(const fs::path& path, std::string_view text) {
  fs::path bad = path;
  bad += ".bad";
  return write_private_if_changed(bad, text);
}

FileResult<void> write_private(const fs::path& path, std::string_view bytes) {
  if (path.empty() || !path.has_filename()) {
    return std::unexpected(FileError::other("That file has no folder."));
  }
  // Unique within the process by the counter, across processes by the pid, and against a
  // stale file of an earlier process with the same pid by the running time.
  static std::atomic<std::uint64_t> serial{0};
  const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  const std::string name = text::path_text(path.filename());
  const fs::path tmp = path.parent_path() / fmt::format(".{}.{}.{}.{}.tmp", name, static_cast<unsigned>(::getpid()),
                                                        ticks, serial.fetch_add(1));

  UniqueFd file(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file.valid()) return std::unexpected(FileError::from_errno(errno));

  int err = 0;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(file.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (err == 0) err = platform::full_flush(file.get());
  if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  file.reset();
  if (err != 0) {
    ::unlink(tmp.c_str());
    return std::unexpected(FileError::from_errno(err));
  }
  // The rename lives in the folder: it reaches the disk only with the folder's own flush, so
  // after a crash the file is the new one or the old one, never missing.
  const fs::path parent = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  const UniqueFd folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return std::unexpected(FileError::from_errno(errno));
  if (const int e = platform::full_flush(folder.get()); e != 0) return std::unexpected(FileError::from_errno(e));
  return {};
}

FileResult<void> write_private_if_changed(const fs::path& path, std::string_view bytes) {
  if (const auto old = read_private_bytes(path, bytes.size()); old && *old == bytes) return {};
  return write_private(path, bytes);
}

FileResult<void> append_line(const fs::path& path, std::string_view line, Sync sync) {
  if (const fs::path parent = path.parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(FileError::from_errno(ec.value()));
  }
  // Not following a final link; O_NONBLOCK keeps a FIFO in the file's place from hanging us.
  // Opened for reading too, to look at the last byte.
  const UniqueFd file(::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
  if (!file.valid()) return std::unexpected(FileError::from_errno(errno));
  const int fd = file.get();
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(FileError::from_errno(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(FileError::from_errno(EINVAL));
  // A line torn by an earlier crash gets its own end first, so it can't swallow this one.
  std::string_view head;
  if (st.st_size > 0) {
    char last = '\n';
    ssize_t got = -1;
    while ((got = ::pread(fd, &last, 1, st.st_size - 1)) < 0 && errno == EINTR) {}
    if (got < 0) return std::unexpected(FileError::from_errno(errno));
    if (got == 1 && last != '\n') head = "\n";
  }
  int err = 0;
  for (const std::string_view part : {head, line}) {
    std::size_t done = 0;
    while (err == 0 && done < part.size()) {
      const ssize_t n = ::write(fd, part.data() + done, part.size() - done);
      if (n < 0) {
        if (errno != EINTR) err = errno;
        continue;
      }
      done += static_cast<std::size_t>(n);
    }
  }
  if (err == 0 && sync == Sync::Yes) err = platform::full_flush(fd);
  if (err != 0) {
    // Whatever part of the line got out is cut off again, so the file still ends where a line
    // ended and the next append starts clean.
    if (::ftruncate(fd, st.st_size) == 0 && sync == Sync::Yes) (void)platform::full_flush(fd);
    return std::unexpected(FileError::from_errno(err));
  }
  return {};
}


JobResult<LockHandle> lock(const Env& env) {
  auto d = secure_dir(env);
  if (!d) return job_fail(JobError::Kind::Other, d.error());
  const fs::path p = *d / "lock";
  // Non-blocking open: a FIFO named "lock" fails at once instead of waiting for a reader.
  UniqueFd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
  if (!fd.valid()) return job_fail(JobError::Kind::Other, os_error_text(errno));
  struct stat st{};
  const int stat_err = ::fstat(fd.get(), &st) != 0 ? errno : (S_ISREG(st.st_mode) ? 0 : EINVAL);
  if (stat_err != 0) return job_fail(JobError::Kind::Other, os_error_text(stat_err));
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return job_fail(JobError::Kind::Busy, std::string(kLockedSentence));
  return LockHandle(std::move(fd));
}

namespace {

using namespace std::chrono_literals;

constexpr auto kChangeWait = 30s;

// One mutex per lock file for the threads of this process: they queue on it, so only other
// processes are waited for by polling the file lock. The table is never destroyed: a thread
// still saving while the process exits (a use counted after an expansion) must not meet a
// table that static destruction took apart.
std::timed_mutex& process_mutex(const fs::path& lock_file) {
  static auto* const guard = new std::mutex;
  static auto* const table = new std::map<std::string, std::unique_ptr<std::timed_mutex>>;
  std::lock_guard hold(*guard);
  auto& entry = (*table)[lock_file.native()];
  if (!entry) entry = std::make_unique<std::timed_mutex>();
  return *entry;
}

}  // namespace

Result<ChangeLock> lock_change(const Env& env, std::string_view name) {
  auto d = secure_dir(env);
  if (!d) return fail(d.error());
  fs::path p = *d / fs::path(name);
  p += ".lock";
  const auto deadline = std::chrono::steady_clock::now() + kChangeWait;
  std::unique_lock in_process(process_mutex(p), std::defer_lock);
  if (!in_process.try_lock_until(deadline)) return fail(std::string(kStillSavingSentence));
  // Non-blocking open: a FIFO named like the lock file fails at once instead of waiting.
  UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
  if (!fd.valid()) return fail(os_error_text(errno));
  struct stat st{};
  const int stat_err = ::fstat(fd.get(), &st) != 0 ? errno : (S_ISREG(st.st_mode) ? 0 : EINVAL);
  if (stat_err != 0) return fail(os_error_text(stat_err));
  // Another process holds it for the few milliseconds of its change: asked again after a pause
  // that grows from 1 ms to 50 ms.
  auto pause = 1ms;
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return fail(os_error_text(errno));
    if (std::chrono::steady_clock::now() + pause > deadline) return fail(std::string(kStillSavingSentence));
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::milliseconds>(pause * 2, 50ms);
  }
  return ChangeLock(std::move(in_process), std::move(fd));
}

std::optional<std::uint32_t> owner_in_name(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  const std::string_view rest = name.substr(prefix.size());
  std::uint32_t pid = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
  if (ec != std::errc() || end == rest.data() || pid == 0) return std::nullopt;
  if (end != rest.data() + rest.size() && *end != '-') return std::nullopt;
  return pid;
}

std::optional<std::uint32_t> temp_owner(std::string_view name) {
  if (!name.starts_with('.') || !name.ends_with(".tmp")) return std::nullopt;
  std::string_view rest = name.substr(1, name.size() - 5);
  // From the end: serial, ticks, pid, each all digits, each after a dot.
  std::string_view parts[3];
  for (auto& part : parts) {
    const auto dot = rest.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    part = rest.substr(dot + 1);
    rest = rest.substr(0, dot);
    if (part.empty() || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
  }
  if (rest.empty()) return std::nullopt;  // the target's own name
  std::uint32_t pid = 0;
  const auto [end, ec] = std::from_chars(parts[2].data(), parts[2].data() + parts[2].size(), pid);
  if (ec != std::errc() || end != parts[2].data() + parts[2].size() || pid == 0) return std::nullopt;
  return pid;
}

bool owner_gone(std::uint32_t pid, std::int64_t changed) {
  const auto process = platform::process_start(pid);
  if (!process.running) return true;
  // The start time is known to the second and the boot time too; a process that started
  // within that much of the change may still be the one that made it.
  constexpr std::int64_t kSlack = 2;
  return process.started && *process.started > changed + kSlack;
}

namespace {

// Removes the entry when the named owner is gone; a folder with the program's remover.
void remove_if_stale(const fs::path& entry, std::optional<std::uint32_t> owner) {
  if (!owner) return;
  struct stat st{};
  if (::lstat(entry.c_str(), &st) != 0) return;
  if (!owner_gone(*owner, st.st_mtim.tv_sec)) return;
  if (S_ISDIR(st.st_mode)) {
    (void)remove::tree(entry, remove::Identity{st.st_dev, st.st_ino});
  } else {
    ::unlink(entry.c_str());
  }
}

// The entries of a folder with the owner each names; the listing ends at its first error.
template <class Owner>
void sweep_with(const fs::path& folder, const Owner& owner_of) {
  std::error_code ec;
  std::vector<std::pair<fs::path, std::optional<std::uint32_t>>> found;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = text::path_text(it->path().filename());
    if (auto owner = owner_of(name)) found.emplace_back(it->path(), owner);
  }
  for (const auto& [entry, owner] : found) remove_if_stale(entry, owner);
}

}  // namespace

void sweep_stale(const fs::path& folder, std::string_view prefix) {
  sweep_with(folder, [&](std::string_view name) { return owner_in_name(name, prefix); });
}

void sweep_leftovers(const Env& env) {
  const auto d = secure_dir(env);
  if (!d) return;
  sweep_with(*d, [](std::string_view name) { return temp_owner(name); });
  for (const std::string_view prefix : {"run-", "backup-", ".update-"}) sweep_stale(*d, prefix);
}

}  // namespace dustpail::state
