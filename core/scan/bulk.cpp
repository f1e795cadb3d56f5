/*
 * Turns the directory records of one folder into entries, adding a status read where the caller
 * wants one or the record gives no type. Listing by path opens the folder and hands the descriptor
 * on to the block reader, while the ordinary route goes through the C library. Both pass each name
 * through the same step, so they agree on what is kept and what is dropped. A failed listing
 * empties the output, so a half-read folder can't pass for a complete one.
 */
#include "core/scan/bulk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "core/base/fd.h"

namespace dustpail::bulk {

namespace {

constexpr std::size_t kBufferBytes = 256 * 1024;

Kind kind_of_mode(mode_t mode) {
  if (S_ISDIR(mode)) return Kind::folder;
  if (S_ISREG(mode)) return Kind::file;
  if (S_ISLNK(mode)) return Kind::link;
  return Kind::other;
}

// The kind the listing gives, or nothing when it doesn't say.
std::optional<Kind> kind_of_dtype(unsigned char t) {
  switch (t) {
    case DT_DIR: return Kind::folder;
    case DT_REG: return Kind::file;
    case DT_LNK: return Kind::link;
    case DT_UNKNOWN: return std::nullopt;
    default: return Kind::other;
  }
}

// Only the two exact names match: "..." and ".git" are kept. The third character is read only when
// the second is a dot, so the test never runs past the terminator.
bool dot_or_dotdot(const char* n) { return n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0')); }

// Overwrites the listing's kind and inode too, so all fields describe the same object even if the
// name was replaced after the listing.
void fill_status(Entry& e, const struct stat& st) {
  e.kind = kind_of_mode(st.st_mode);
  // `st_blocks` counts 512-byte units whatever the file system's own block size: 8 blocks give
  // 4096 bytes. A sparse file can therefore have less here than in `length`.
  e.alloc_size = e.kind == Kind::folder ? 0 : static_cast<std::uint64_t>(st.st_blocks) * 512;
  e.mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  e.mtime_nsec = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
  e.dev = static_cast<std::uint64_t>(st.st_dev);
  e.ino = static_cast<std::uint64_t>(st.st_ino);
  e.nlink = static_cast<std::uint32_t>(st.st_nlink);
  e.length = static_cast<std::uint64_t>(st.st_size);
  e.mode = static_cast<std::uint32_t>(st.st_mode);
  // The seconds are widened to 64 bits before multiplying: 2 s and 5 ns give 2000000005.
  e.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  e.ctime_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  e.has_status = true;
}

// Adds one listed name to `out`. An entry that vanished since the listing is left out, and so
// is one whose type is unknown and can't be read; one of known type whose status can't be read
// is kept without it.
void add_entry(int dirfd, const char* name, std::size_t len, std::optional<Kind> kind, std::uint64_t ino,
               std::vector<Entry>& out, const WantStatus& want) {
  Entry e;
  e.name.assign(name, len);
  e.ino = ino;
  if (kind) e.kind = *kind;
  // The order matters: `*kind` is reached only when a kind is known, and an empty `want` is never
  // called, which would throw.
  if (!kind || !want || want(e.name, *kind)) {
    struct stat st{};
    if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      fill_status(e, st);
    } else if (errno == ENOENT || !kind) {
      return;
    }
  }
  out.push_back(std::move(e));
}

// One reusable buffer per thread: listings never nest on a thread.
char* thread_buffer() {
  thread_local std::unique_ptr<char[]> buf(new char[kBufferBytes]);
  return buf.get();
}


}  // namespace

bool list_fd(int fd, std::vector<Entry>& out, const WantStatus& want) {
  out.clear();
  char* buf = thread_buffer();
  for (;;) {
    const ssize_t n = ::getdents64(fd, buf, kBufferBytes);
    if (n == 0) return true;
    if (n < 0) {
      // An interrupted call is simply repeated; entries gathered from earlier blocks stay in
      // `out`.
      if (errno == EINTR) continue;
      out.clear();
      return false;
    }
    // Records are read in place from the thread's buffer, so `want` must not list another folder
    // on this thread: that would overwrite the records still to come.
    for (ssize_t off = 0; off < n;) {
      const auto* d = reinterpret_cast<const struct dirent64*>(buf + off);
      // Records vary in length, so 24 then 32 bytes put the next at offset 56. Advancing before
      // the dot test keeps `continue` from looping on one record.
      off += d->d_reclen;
      if (dot_or_dotdot(d->d_name)) continue;
      add_entry(fd, d->d_name, std::strlen(d->d_name), kind_of_dtype(d->d_type), d->d_ino, out, want);
    }
  }
}

bool list_into(const char* dir, std::vector<Entry>& out, const WantStatus& want) {
  out.clear();
  const UniqueFd f{::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (!f.valid()) return false;
  return list_fd(f.get(), out, want);
}

bool list_plain(const char* dir, std::vector<Entry>& out, const WantStatus& want) {
  out.clear();
  DIR* d = ::opendir(dir);
  if (!d) return false;
  const int fd = ::dirfd(d);
  for (;;) {
    // `readdir` returns null both at the end and on error, and only `errno` tells them apart. It
    // is cleared every round because a failed status read in `add_entry` may have set it.
    errno = 0;
    const struct dirent* e = ::readdir(d);
    if (!e) {
      // Taken before `closedir`, which may change `errno`.
      const bool ok = errno == 0;
      ::closedir(d);
      if (!ok) out.clear();
      return ok;
    }
    if (dot_or_dotdot(e->d_name)) continue;
    add_entry(fd, e->d_name, std::strlen(e->d_name), kind_of_dtype(e->d_type), e->d_ino, out, want);
  }
}

std::optional<std::vector<Entry>> list(const std::filesystem::path& dir) {
  std::vector<Entry> out;
  if (!list_into(dir, out)) return std::nullopt;
  return out;
}

}  // namespace dustpail::bulk
