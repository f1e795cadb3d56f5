#include "core/base/state.h"
#include "core/base/state_lines.h"

#include "core/base/env.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/base/fd.h"
#include "core/base/files.h"
#include "core/base/text.h"
#include "core/base/time.h"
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

std::optional<std::string> read_private_tail(const fs::path& path, std::uint64_t max_bytes) {
  const UniqueFd file(open_private(path));
  if (!file.valid()) return std::nullopt;
  struct stat st{};
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
  if (size <= max_bytes) return files::read_all(file.get(), size, kNoLimit);
  // One byte before the kept part too: a line that starts right at it is whole.
  const std::uint64_t from = size - max_bytes - 1;
  if (::lseek(file.get(), static_cast<off_t>(from), SEEK_SET) < 0) return std::nullopt;
  auto bytes = files::read_all(file.get(), max_bytes + 1, max_bytes + 1);
  if (!bytes) return std::nullopt;
  const auto end_of_cut = bytes->find('\n');
  if (end_of_cut == std::string::npos) return std::string();
  bytes->erase(0, end_of_cut + 1);
  return bytes;
}

void read_private_lines_backward(const fs::path& path, std::uint64_t max_bytes,
                                 const std::function<bool(std::string_view)>& line) {
  constexpr std::uint64_t kBlock = 64 * 1024;
  const UniqueFd file(open_private(path));
  if (!file.valid()) return;
  struct stat st{};
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return;
  const auto size = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
  // As `read_private_tail`: of a longer file one byte before the kept part is read too, and the
  // bytes up to its first line feed (a line cut in two) are left out.
  const bool whole = size <= max_bytes;
  const std::uint64_t floor = whole ? 0 : size - max_bytes - 1;
  const auto give = [&](std::string_view l) {
    if (l.ends_with('\r')) l.remove_suffix(1);
    return l.empty() || line(l);
  };
  std::string rest;  // the start of the file's part already read, up to its first line feed
  std::uint64_t pos = size;
  while (pos > floor) {
    const std::uint64_t from = pos - std::min(kBlock, pos - floor);
    std::string block(static_cast<std::size_t>(pos - from), '\0');
    std::size_t got = 0;
    while (got < block.size()) {
      const ssize_t n = ::pread(file.get(), block.data() + got, block.size() - got, static_cast<off_t>(from + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      got += static_cast<std::size_t>(n);
    }
    block += rest;
    std::size_t end = block.size();
    while (end > 0) {
      const std::size_t nl = block.rfind('\n', end - 1);
      if (nl == std::string::npos) break;
      if (!give(std::string_view(block).substr(nl + 1, end - nl - 1))) return;
      end = nl;
    }
    rest = block.substr(0, end);
    pos = from;
  }
  if (whole) give(rest);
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

namespace {

// Further dated copies made within one second get "-2", "-3", … so none replaces another.
constexpr int kMaxSameSecondCopies = 100;

std::string bad_prefix(const fs::path& path) { return text::path_text(path.filename()) + ".bad"; }

// Every entry beside the damaged file at `path` whose name starts as a copy's does: the copies
// the program made, and whatever else is named so.
std::vector<fs::path> bad_copies(const fs::path& path) {
  std::vector<fs::path> out;
  const std::string prefix = bad_prefix(path);
  std::error_code ec;
  fs::directory_iterator it(path.parent_path(), ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (text::path_text(it->path().filename()).starts_with(prefix)) out.push_back(it->path());
  }
  return out;
}

// When a copy was made, as its name tells: the "YYYY-MM-DD-HHMMSS" of its time and its number
// within that second (1 for the plain name, then 2 up to the most copies of one second). Only
// for a name exactly as `free_bad_copy_name` gives it for the file named `file`:
// "<file>.bad-YYYY-MM-DD-HHMMSS", with "-2" and up after it; nothing for any other name.
std::optional<std::pair<std::string, int>> dated_copy_order(std::string_view name, std::string_view file) {
  const std::string head = std::string(file) + ".bad-";
  if (!name.starts_with(head)) return std::nullopt;
  std::string_view rest = name.substr(head.size());
  // "YYYY-MM-DD-HHMMSS"
  constexpr std::size_t kStampSize = 17;
  if (rest.size() < kStampSize) return std::nullopt;
  const std::string_view stamp = rest.substr(0, kStampSize);
  if (!text::all_digits(stamp.substr(0, 4)) || stamp[4] != '-' || !text::all_digits(stamp.substr(5, 2)) || stamp[7] != '-' ||
      !text::all_digits(stamp.substr(8, 2)) || stamp[10] != '-' || !text::all_digits(stamp.substr(11, 6))) {
    return std::nullopt;
  }
  rest.remove_prefix(kStampSize);
  if (rest.empty()) return std::pair{std::string(stamp), 1};
  if (rest[0] != '-') return std::nullopt;
  rest.remove_prefix(1);
  if (!text::all_digits(rest) || rest.size() > 3 || rest[0] == '0') return std::nullopt;
  const int n = std::stoi(std::string(rest));
  if (n < 2 || n > kMaxSameSecondCopies) return std::nullopt;
  return std::pair{std::string(stamp), n};
}

// Bounds the dated copies of the damaged file at `path`: the first one made always stays (it
// is the likeliest to hold what the person had before anything went wrong), and of the later
// ones the newest stay, so that no more than the kept number are there. Which came first is
// read from the names, never from the files' times: a person who opened and saved a copy, or a
// state folder put back without its times, would otherwise make the first look like the
// newest. Only names of the program's own dated shape are counted or removed: an undated
// "<name>.bad" and anything else a person named so are left alone. `fresh` stays.
void drop_oldest_bad_copies(const fs::path& path, const fs::path& fresh) {
  const std::string file = text::path_text(path.filename());
  std::vector<std::tuple<std::string, int, fs::path>> dated;
  for (auto& c : bad_copies(path)) {
    if (auto order = dated_copy_order(text::path_text(c.filename()), file)) {
      dated.emplace_back(std::move(order->first), order->second, std::move(c));
    }
  }
  if (dated.size() <= kKeptBadCopies) return;
  // The stamps have fixed widths, so their texts sort as their times do.
  std::ranges::sort(dated);
  const std::size_t extra = dated.size() - kKeptBadCopies;
  // The first stays; those after it go, oldest first.
  for (std::size_t i = 1, gone = 0; gone < extra && i < dated.size(); ++i) {
    const fs::path& copy = std::get<2>(dated[i]);
    if (copy == fresh) continue;
    ::unlink(copy.c_str());
    ++gone;
  }
}

}  // namespace

std::optional<fs::path> bad_copy_holding(const fs::path& path, std::string_view bytes, const fs::path& except) {
  for (const auto& c : bad_copies(path)) {
    if (c == except) continue;
    if (const auto held = read_private_bytes(c, bytes.size()); held && *held == bytes) return c;
  }
  return std::nullopt;
}

std::optional<fs::path> free_bad_copy_name(const Env& env, const fs::path& path) {
  const std::string base = fmt::format("{}-{}", bad_prefix(path), time::local_format(env.now(), "%Y-%m-%d-%H%M%S"));
  for (int n = 1; n <= kMaxSameSecondCopies; ++n) {
    const fs::path target = path.parent_path() / (n == 1 ? base : fmt::format("{}-{}", base, n));
    struct stat st{};
    if (::lstat(target.c_str(), &st) == 0 || errno != ENOENT) continue;
    return target;
  }
  return std::nullopt;
}

FileResult<fs::path> keep_bad_copy(const Env& env, const fs::path& path, std::string_view bytes) {
  if (auto held = bad_copy_holding(path, bytes)) return std::move(*held);
  const auto target = free_bad_copy_name(env, path);
  if (!target) return std::unexpected(FileError::other("every name for a copy is taken"));
  if (auto w = write_private(*target, bytes); !w) return std::unexpected(w.error());
  drop_oldest_bad_copies(path, *target);
  return *target;
}

Unwritten unwritten(const FileError& error, const fs::path& folder) {
  // A system error's text ends in "(os error N)" (`os_error_text`).
  int code = 0;
  const std::string_view tail = "(os error ";
  if (const auto at = error.text.rfind(tail); at != std::string::npos && error.text.ends_with(")")) {
    const std::string number = error.text.substr(at + tail.size(), error.text.size() - at - tail.size() - 1);
    if (text::all_digits(number) && number.size() < 6) code = std::stoi(number);
  }
  if (code == ENOSPC || code == EDQUOT || code == EFBIG) return {" because the disk is full", "Free some disk space"};
  if (error.kind == FileError::Kind::PermissionDenied || code == EROFS || code == EACCES || code == EPERM) {
    return {fmt::format(" because {} can't be written", displayed(folder)), "Make that folder writable"};
  }
  return {fmt::format(" ({})", text::clause(error.text)), {}};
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

}  // namespace dustpail::state
