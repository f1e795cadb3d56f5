/*
 * Answers questions about files, mounts, processes and memory with Linux system calls and the text
 * files under /proc. Nothing is remembered between calls, so each answer is a fresh look that may
 * be outdated at once. Most process functions take their text from `proc_file`, which turns a
 * failed open or read into an empty string; their parsers therefore treat empty text as a process
 * that is gone or can't be read. Failed system calls come back as an empty optional, a default
 * value or an error number.
 */
#include "core/platform/platform.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <limits>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <map>
#include <string_view>
#include <iterator>
#include <sstream>

namespace dustpail::platform {

int full_flush(int fd) {
  for (;;) {
    if (::fsync(fd) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

std::optional<std::vector<std::string>> xattr_names_nofollow(const char* path, std::size_t capacity) {
  std::string buf(capacity, '\0');
  const ssize_t n = ::llistxattr(path, buf.data(), buf.size());
  // A negative result also covers a list longer than the buffer (ERANGE), so a cut list is never
  // parsed.
  if (n <= 0) return std::nullopt;
  std::vector<std::string> names;
  std::size_t start = 0;
  const auto end = static_cast<std::size_t>(n);
  // The kernel returns the names back to back, each ended by a NUL: "user.a", NUL, "user.b", NUL
  // is 14 bytes, cut at 0 to 6 and 7 to 13, and `start` then reaches 14 and ends the loop.
  while (start < end) {
    std::size_t stop = buf.find('\0', start);
    if (stop == std::string::npos || stop > end) stop = end;
    if (stop > start) names.emplace_back(buf.data() + start, stop - start);
    start = stop + 1;
  }
  return names;
}

std::optional<VolumeStats> volume_stats(const char* path) {
  struct statvfs s{};
  if (::statvfs(path, &s) != 0) return std::nullopt;
  // The block counts are in units of `fragment_size`, not bytes: 1000 blocks of 4096 are 4,096,000
  // bytes.
  return VolumeStats{static_cast<std::uint64_t>(s.f_frsize), static_cast<std::uint64_t>(s.f_blocks),
                     static_cast<std::uint64_t>(s.f_bfree), static_cast<std::uint64_t>(s.f_bavail)};
}

std::optional<std::int64_t> birth_time_seconds(const char* path) {
  struct statx sx{};
  if (::statx(AT_FDCWD, path, 0, STATX_BTIME, &sx) != 0) return std::nullopt;
  // The call can succeed without a creation time; only the returned mask tells whether the field
  // was filled in.
  if (!(sx.stx_mask & STATX_BTIME)) return std::nullopt;
  return static_cast<std::int64_t>(sx.stx_btime.tv_sec);
}

void set_background_priority(Background background) {
  if (background == Background::normal) return;
  // Linux keeps the nice value per thread, so passing the thread id slows only the caller and
  // leaves the other threads alone. The results of both calls are ignored: a refusal leaves that
  // priority as it was.
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  ::setpriority(PRIO_PROCESS, tid, 10);
#ifdef SYS_ioprio_set
  // IOPRIO_WHO_PROCESS = 1; class best-effort (2) at its lowest level (7).
  constexpr int who_process = 1;
  // The class sits above the 13 bits of the level, so class 2 at level 7 is (2 << 13) | 7 = 16391.
  constexpr int class_shift = 13;
  ::syscall(SYS_ioprio_set, who_process, static_cast<int>(tid), (2 << class_shift) | 7);
#endif
}

const std::vector<std::string_view>& external_volume_prefixes() {
  // The closing slash keeps the test to whole folder names: "/mnt/disk" matches, "/mnt2/disk" and
  // "/mnt" itself don't.
  static const std::vector<std::string_view> prefixes = {"/Volumes/", "/media/", "/run/media/", "/mnt/"};
  return prefixes;
}

bool on_external_volume(std::string_view path_text) {
  for (const auto p : external_volume_prefixes()) {
    if (path_text.starts_with(p)) return true;
  }
  return false;
}

bool trusted_tool_group(gid_t gid) { return gid == 0; }

// Debian always has C.UTF-8; en_US.UTF-8 is often not generated.
std::string_view tool_locale() { return "C.UTF-8"; }

bool system_bin_holds_stubs() { return false; }

std::optional<LockedFlags> locked_flags_nofollow(const char* path) {
  struct statx sx{};
  if (::statx(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &sx) != 0) return std::nullopt;
  LockedFlags f;
  // The mask says which attributes the file system reports at all. Where it reports none, the flag
  // stays false, which then means "not known to be set".
  if (sx.stx_attributes_mask & STATX_ATTR_IMMUTABLE) f.immutable = (sx.stx_attributes & STATX_ATTR_IMMUTABLE) != 0;
  if (sx.stx_attributes_mask & STATX_ATTR_APPEND) f.append_only = (sx.stx_attributes & STATX_ATTR_APPEND) != 0;
  return f;
}

namespace {

// The whole of /proc/PID/NAME, or nothing when it can't be read. A process that ends while we
// read makes read() fail (ESRCH): that is an answer ("gone"), not an error to throw.
std::string proc_file(std::uint32_t pid, const char* name) {
  const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string out;
  char buf[4096];
  for (;;) {
    // Files under /proc don't tell their length beforehand, so this reads in pieces until `read`
    // gives 0.
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // Text read before the failure is dropped, so that callers never parse half a file.
      if (n < 0) out.clear();
      break;
    }
  }
  ::close(fd);
  return out;
}

// The real user id from /proc/PID/status, or nothing when the process is gone.
std::optional<uid_t> real_uid(std::uint32_t pid) {
  std::istringstream status(proc_file(pid, "status"));
  std::string line;
  while (std::getline(status, line)) {
    if (!line.starts_with("Uid:")) continue;
    // The line lists the real, effective, saved and file system ids in that order; the first one
    // is the real id.
    std::istringstream fields(line.substr(4));
    unsigned long long id = 0;
    if (fields >> id) return static_cast<uid_t>(id);
    return std::nullopt;
  }
  return std::nullopt;
}

// `systemd --user`: the per-user service manager, which marks itself as child subreaper.
bool user_service_manager(std::uint32_t pid) {
  const std::string cmdline = proc_file(pid, "cmdline");
  std::vector<std::string_view> words;
  std::size_t start = 0;
  // Arguments are separated by NUL. "/usr/lib/systemd/systemd", NUL, "--user", NUL gives two
  // words, and the first is compared by its file name only.
  while (start < cmdline.size()) {
    std::size_t stop = cmdline.find('\0', start);
    if (stop == std::string::npos) stop = cmdline.size();
    words.emplace_back(std::string_view(cmdline).substr(start, stop - start));
    start = stop + 1;
  }
  // Kernel threads have an empty command line, as does a process that can't be read.
  if (words.empty()) return false;
  std::string_view program = words.front();
  if (const auto slash = program.rfind('/'); slash != std::string_view::npos) program.remove_prefix(slash + 1);
  if (program != "systemd") return false;
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (words[i] == "--user") return true;
  }
  return false;
}

}  // namespace

bool adopts_orphans(std::uint32_t ppid, uid_t uid) {
  if (ppid < 2) return true;
  // `prctl` can read the subreaper flag of the calling process only, so this case is asked
  // directly and any other parent goes through the command line check below.
  if (ppid == static_cast<std::uint32_t>(::getpid())) {
    int flag = 0;
    return ::getuid() == uid && ::prctl(PR_GET_CHILD_SUBREAPER, &flag, 0, 0, 0) == 0 && flag != 0;
  }
  // The owner must match as well, because another user's service manager doesn't adopt this user's
  // orphans. An unreadable owner answers false.
  const auto owner = real_uid(ppid);
  return owner && *owner == uid && user_service_manager(ppid);
}

bool has_ended(std::uint32_t pid) {
  // "PID (COMMAND) STATE …": the command may hold spaces and parentheses, the state follows the
  // last ")".
  const std::string stat = proc_file(pid, "stat");
  const auto close = stat.rfind(')');
  // With "12 (a) b) S 1" the last ")" is the one before " S", and the state is two characters
  // after it. Empty text has no ")" and answers false.
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
  const char state = stat[close + 2];
  return state == 'Z' || state == 'X';
}

std::optional<ProcessLook> process_look(std::uint32_t pid) {
  // "PID (COMMAND) STATE …", as above; the command is the program's short name.
  const std::string stat = proc_file(pid, "stat");
  const auto open = stat.find('(');
  const auto close = stat.rfind(')');
  // The first "(" and the last ")" enclose the name, so "7 (my (x) app) T 1" gives "my (x) app".
  // The length check keeps the state's index inside the text.
  if (open == std::string::npos || close == std::string::npos || close < open || close + 2 >= stat.size()) {
    return std::nullopt;
  }
  const char state = stat[close + 2];
  if (state == 'Z' || state == 'X' || state == 'x') return std::nullopt;
  // 'T' is a process stopped by a signal, 't' one stopped by a tracer such as a debugger.
  return ProcessLook{stat.substr(open + 1, close - open - 1), state == 'T' || state == 't'};
}

std::string program_name(std::uint32_t pid, std::string_view short_name) {
  // Every name begins with an empty text, so without this the first candidate would be returned
  // unchecked.
  if (short_name.empty()) return {};
  const auto file_name = [](std::string_view path) {
    if (const auto slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
    return std::string(path);
  };
  const std::string proc = "/proc/" + std::to_string(pid);
  std::vector<std::string> names;
  char target[4096];
  const ssize_t n = ::readlink((proc + "/exe").c_str(), target, sizeof target);
  // `readlink` cuts a long target without saying so and adds no NUL; a completely filled buffer
  // may be a cut path and isn't used.
  if (n > 0 && static_cast<std::size_t>(n) < sizeof target) {
    std::string_view exe(target, static_cast<std::size_t>(n));
    if (exe.ends_with(" (deleted)")) exe.remove_suffix(10);  // replaced by an update while it runs
    names.push_back(file_name(exe));
  }
  const std::string cmdline = proc_file(pid, "cmdline");
  // `c_str()` ends the view at the first NUL, which leaves just the first argument.
  names.push_back(file_name(std::string_view(cmdline.c_str())));
  // The executable comes first because a process can overwrite its own arguments.
  // "WebKitWebProces" is completed to "WebKitWebProcess" by either one.
  for (const auto& name : names) {
    if (name.starts_with(short_name)) return name;
  }
  return std::string(short_name);
}

namespace {

// The system's boot time in Unix seconds ("btime" of /proc/stat).
std::optional<std::int64_t> boot_seconds() {
  std::ifstream stat("/proc/stat");
  std::string line;
  while (std::getline(stat, line)) {
    if (!line.starts_with("btime ")) continue;
    std::int64_t value = 0;
    const char* first = line.data() + 6;
    const auto [end, ec] = std::from_chars(first, line.data() + line.size(), value);
    if (ec != std::errc() || end == first) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

}  // namespace

ProcessStart process_start(std::uint32_t pid) {
  ProcessStart out;
  // Must come before `kill`: id 0 would address the caller's own process group, and a value too
  // big for `pid_t` would turn negative, which also doesn't mean a single process.
  if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) return out;
  // Signal 0 sends nothing and only checks that the process exists. EPERM means it does exist but
  // belongs to someone else.
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return out;
  // The fields after the command's closing parenthesis: state is the 3rd, starttime the 22nd.
  const std::string stat = proc_file(pid, "stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) {
    out.running = true;  // there, but not to be looked at
    return out;
  }
  std::istringstream fields(stat.substr(close + 1));
  std::string state;
  fields >> state;
  if (state == "Z" || state == "X" || state == "x") return out;
  out.running = true;
  std::string field;
  // The state was field 3; this skips fields 4 to 21, so the next read gives field 22.
  for (int i = 4; i < 22 && fields >> field; ++i) {}
  unsigned long long ticks = 0;
  const long per_second = ::sysconf(_SC_CLK_TCK);
  const auto boot = boot_seconds();
  if (fields >> ticks && per_second > 0 && boot) {
    // The start is counted in clock ticks since boot: with boot at 1000, 250 ticks at 100 per
    // second give 1002, the fraction being dropped. Without any of the three values `started`
    // stays empty while `running` is still true.
    out.started = *boot + static_cast<std::int64_t>(ticks / static_cast<unsigned long long>(per_second));
  }
  return out;
}

// ---- Memory ----------------------------------------------------------------------------

namespace {

// The amount of one meminfo line ("MemTotal:  16310560 kB"), in bytes.
std::optional<std::uint64_t> meminfo_bytes(std::string_view rest) {
  std::size_t i = 0;
  while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
  std::uint64_t value = 0;
  const char* first = rest.data() + i;
  const char* last = rest.data() + rest.size();
  const auto [end, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || end == first) return std::nullopt;
  std::string_view unit(end, static_cast<std::size_t>(last - end));
  while (!unit.empty() && (unit.front() == ' ' || unit.front() == '\t')) unit.remove_prefix(1);
  while (!unit.empty() && (unit.back() == ' ' || unit.back() == '\t' || unit.back() == '\r')) unit.remove_suffix(1);
  // Some lines are plain counts without a unit and are returned unscaled; a unit other than "kB"
  // rejects the line.
  if (unit.empty()) return value;
  if (unit != "kB") return std::nullopt;
  // Caps the result where the multiplication would wrap around. The usual case is 16310560 kB
  // giving 16,702,013,440 bytes.
  if (value > UINT64_MAX / 1024) return UINT64_MAX;
  return value * 1024;
}

}  // namespace

MemoryFacts memory_facts(const std::filesystem::path& meminfo) {
  MemoryFacts facts;
  std::ifstream in(meminfo);
  if (!in) return facts;
  // `std::less<>` allows lookups by `string_view` without building a string. `emplace` keeps the
  // first value if a key comes twice.
  std::map<std::string, std::uint64_t, std::less<>> values;
  std::string line;
  while (std::getline(in, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    if (const auto bytes = meminfo_bytes(std::string_view(line).substr(colon + 1))) {
      values.emplace(line.substr(0, colon), *bytes);
    }
  }
  const auto get = [&](std::string_view key) -> std::optional<std::uint64_t> {
    const auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
  const auto total = get("MemTotal");
  facts.total_bytes = total.value_or(0);
  const auto swap_total = get("SwapTotal");
  const auto swap_free = get("SwapFree");
  // The comparison keeps the unsigned subtraction from wrapping; when nothing is used, or a line
  // is absent, the field stays 0.
  if (swap_total && swap_free && *swap_total > *swap_free) facts.swap_used_bytes = *swap_total - *swap_free;
  const auto available = get("MemAvailable");
  if (total && *total > 0 && available) {
    // Multiplying first keeps the precision: 4096 available of 16384 is 409600 / 16384 = 25. If
    // that product would overflow, the total is divided by 100 instead, with at least 1 as
    // divisor.
    const std::uint64_t percent = *available <= UINT64_MAX / 100 ? *available * 100 / *total
                                  : *available / std::max<std::uint64_t>(*total / 100, 1);
    // The limit only makes the value fit 32 bits; it isn't held to 100, so a file that lists more
    // available than total memory gives a higher number.
    facts.free_percent = static_cast<std::uint32_t>(std::min<std::uint64_t>(percent, UINT32_MAX));
  }
  return facts;
}

std::filesystem::path meminfo_path() { return "/proc/meminfo"; }

std::vector<std::filesystem::path> docker_settings_dirs(const std::filesystem::path& home) {
  return {home / "Library" / "Group Containers" / "group.com.docker", home / ".docker" / "desktop"};
}

std::filesystem::path mount_table_path() { return "/proc/self/mountinfo"; }

std::optional<MountKey> mount_key(int fd) {
#ifndef STATX_MNT_ID
  constexpr unsigned kMntId = 0x00001000U;
#else
  constexpr unsigned kMntId = STATX_MNT_ID;
#endif
  struct statx sx{};
  // The empty path with AT_EMPTY_PATH makes `statx` describe the open descriptor itself, so a
  // rename of the file meanwhile doesn't matter.
  if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_INO | kMntId, &sx) == 0) {
    MountKey key{::makedev(sx.stx_dev_major, sx.stx_dev_minor), 0};
    // A kernel that doesn't know the mount id leaves its bit out of the mask, and the id stays 0.
    if (sx.stx_mask & kMntId) key.mount_id = sx.stx_mnt_id;
    return key;
  }
  // When `statx` fails, the device alone still makes a key, but bind mounts of one device then
  // look the same.
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return MountKey{static_cast<std::uint64_t>(st.st_dev), 0};
}

}  // namespace dustpail::platform
