// The state folder's locks: the one lock of the destructive jobs, which never waits, and the
// change locks around each load-change-save of a state file, which wait a while.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/base/fd.h"
#include "core/base/files.h"
#include "core/base/state.h"
#include "core/base/text.h"
#include "core/base/util.h"
#include "core/platform/platform.h"

namespace dustpail::state {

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

// Writes this process's id into the lock file it now holds, so that a process waiting in vain
// can say who holds it. A failed note costs only that.
void note_holder(int fd) {
  const std::string id = fmt::format("{}\n", ::getpid());
  if (::ftruncate(fd, 0) != 0) return;
  [[maybe_unused]] const ssize_t written = ::pwrite(fd, id.data(), id.size(), 0);
}

// Why the lock couldn't be had, naming its holder when the file names a process that runs.
std::string held_sentence(int fd) {
  const auto text = ::lseek(fd, 0, SEEK_SET) == 0 ? files::read_all(fd, 0, 32) : std::nullopt;
  const auto pid = text ? text::parse_u32(text::trim(*text)) : std::nullopt;
  const auto holder = pid && *pid != static_cast<std::uint32_t>(::getpid()) ? platform::process_look(*pid)
                                                                             : std::nullopt;
  if (!holder) return std::string(kStillSavingSentence);
  const std::string who = fmt::format("Another DustPail process ({}, process {})", util::printable(holder->name), *pid);
  if (holder->stopped) {
    return fmt::format("{} seems stuck: it was stopped in the middle of a change. Let it go on or quit it, then try "
                       "again.",
                       who);
  }
  return fmt::format("{} is still saving a change. Try again in a moment.", who);
}

}  // namespace

Result<ChangeLock> lock_change(const Env& env, std::string_view name) {
  auto d = secure_dir(env);
  if (!d) return fail(d.error());
  fs::path p = *d / fs::path(name);
  p += ".lock";
  // "No limit" is a long one: the clock can't count past it.
  const auto deadline = std::chrono::steady_clock::now() + std::min<std::chrono::milliseconds>(env.change_wait, 8760h);
  std::unique_lock in_process(process_mutex(p), std::defer_lock);
  if (!in_process.try_lock_until(deadline)) return fail(std::string(kStillSavingSentence));
  // Open for writing: the NFS client takes a whole-file lock in flock's place, and that needs a
  // file open for writing. Non-blocking: a FIFO named like the lock file fails at once instead
  // of waiting.
  UniqueFd fd(::open(p.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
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
    if (std::chrono::steady_clock::now() + pause > deadline) return fail(held_sentence(fd.get()));
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::milliseconds>(pause * 2, 50ms);
  }
  note_holder(fd.get());
  return ChangeLock(std::move(in_process), std::move(fd));
}

}  // namespace dustpail::state
