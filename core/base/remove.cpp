#include "core/base/remove.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/base/fd.h"
#include "core/platform/platform.h"

namespace dustpail::remove {
namespace {

constexpr int kWalkFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int kListFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

using Fd = UniqueFd;

std::unexpected<std::string> os_fail(int err) { return std::unexpected(os_error_text(err)); }

// One open folder of the walk with all its entries read ahead, so that removing entries
// never disturbs the listing. Frames are reused by depth to keep their buffers.
struct Frame {
  int fd = -1;
  std::string names;  // the entry names, each ended by a NUL
  struct Entry {
    ino64_t ino;
    std::uint32_t offset;  // in `names`
    unsigned char type;    // d_type
  };
  std::vector<Entry> entries;
  std::size_t next = 0;
};

// Reads every entry of the folder except "." and "..". Returns 0 or the error number.
int list(Frame& f, std::vector<char>& buf) {
  f.names.clear();
  f.entries.clear();
  f.next = 0;
  for (;;) {
    const ssize_t n = ::getdents64(f.fd, buf.data(), buf.size());
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (ssize_t pos = 0; pos < n;) {
      const auto* d = reinterpret_cast<const struct dirent64*>(buf.data() + pos);
      pos += d->d_reclen;
      const char* name = d->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      f.entries.push_back({d->d_ino, static_cast<std::uint32_t>(f.names.size()), d->d_type});
      f.names.append(name, std::strlen(name) + 1);
    }
  }
}

// Removing in inode order keeps the file system's writes close together (as rm does for big
// folders); it costs a sort of what was already read.
void sort_by_inode(Frame& f) {
  std::sort(f.entries.begin(), f.entries.end(), [](const Frame::Entry& a, const Frame::Entry& b) { return a.ino < b.ino; });
}

// Removes everything inside the open folder `root`, which lies on the mounted file system
// `mount`. A folder on another one (a mount inside the tree) stops the walk before anything on
// it is touched.
Result<void> remove_contents(int root, const platform::MountKey& mount) {
  std::vector<char> buf(1 << 16);
  std::vector<Frame> frames(1);
  std::size_t depth = 0;
  // Closes the descriptors this walk opened (every frame but the caller's) on any return.
  struct Closer {
    std::vector<Frame>& frames;
    std::size_t& depth;
    ~Closer() {
      for (std::size_t i = 1; i <= depth && i < frames.size(); ++i) ::close(frames[i].fd);
    }
  } closer{frames, depth};

  frames[0].fd = root;
  if (const int e = list(frames[0], buf); e != 0) return os_fail(e);
  sort_by_inode(frames[0]);

  for (;;) {
    Frame& f = frames[depth];
    if (f.next == f.entries.size()) {
      if (depth == 0) return {};
      ::close(f.fd);
      f.fd = -1;
      --depth;
      const Frame& parent = frames[depth];
      const char* name = parent.names.data() + parent.entries[parent.next - 1].offset;
      if (::unlinkat(parent.fd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) return os_fail(errno);
      continue;
    }
    const auto [ino, offset, type] = f.entries[f.next++];
    const char* name = f.names.data() + offset;
    if (type != DT_DIR) {
      if (::unlinkat(f.fd, name, 0) == 0) continue;
      const int e = errno;
      if (e == ENOENT) continue;
      // A folder the listing could not type (or one that took the entry's place).
      if (e != EISDIR) return os_fail(e);
    }
    const int child = ::openat(f.fd, name, kListFlags);
    if (child < 0) {
      const int e = errno;
      if (e == ENOENT) continue;
      // No longer a folder (a link or file took its place): remove the entry itself.
      if (e == ENOTDIR || e == ELOOP) {
        if (::unlinkat(f.fd, name, 0) != 0 && errno != ENOENT) return os_fail(errno);
        continue;
      }
      return os_fail(e);
    }
    if (platform::mount_key(child) != mount) {
      ::close(child);
      return std::unexpected(std::string(kMountedText));
    }
    if (depth + 1 == frames.size()) frames.emplace_back();
    ++depth;
    Frame& c = frames[depth];  // `f` may be stale after the emplace
    c.fd = child;
    if (const int e = list(c, buf); e != 0) return os_fail(e);
    sort_by_inode(c);
  }
}

}  // namespace

std::optional<Identity> folder_identity(const fs::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return Identity{st.st_dev, st.st_ino};
}

Result<void> tree(const fs::path& path, std::optional<Identity> expected) {
  const std::string& native = path.native();
  if (native.empty() || native.find('\0') != std::string::npos) return os_fail(EINVAL);

  // Walk to the parent folder one component at a time, never through a link.
  std::vector<std::string_view> parts;
  for (std::size_t i = 0; i < native.size();) {
    const std::size_t slash = native.find('/', i);
    const std::size_t end = slash == std::string::npos ? native.size() : slash;
    const std::string_view part(native.data() + i, end - i);
    if (part == "..") return os_fail(EINVAL);
    if (!part.empty() && part != ".") parts.push_back(part);
    i = end + 1;
  }
  if (parts.empty()) return os_fail(EINVAL);

  Fd dir(::open(native[0] == '/' ? "/" : ".", kWalkFlags));
  if (dir.get() < 0) return os_fail(errno);
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string part(parts[i]);
    const int next = ::openat(dir.get(), part.c_str(), kWalkFlags);
    if (next < 0) return os_fail(errno);
    dir.reset(next);
    struct stat st{};
    if (::fstat(dir.get(), &st) != 0) return os_fail(errno);
    if (!S_ISDIR(st.st_mode)) return os_fail(ENOTDIR);
  }

  const std::string name(parts.back());
  Fd target(::openat(dir.get(), name.c_str(), kListFlags));
  if (target.get() < 0) return os_fail(errno);
  struct stat st{};
  if (::fstat(target.get(), &st) != 0) return os_fail(errno);
  if (expected && (st.st_dev != expected->dev || st.st_ino != expected->ino)) {
    return std::unexpected(std::string(kReplacedText));
  }
  const auto mount = platform::mount_key(target.get());
  if (!mount) return os_fail(errno);
  // The folder itself mounted there: what is on it lives elsewhere.
  if (platform::mount_key(dir.get()) != mount) return std::unexpected(std::string(kMountedText));
  if (auto r = remove_contents(target.get(), *mount); !r) return r;
  target.reset(-1);
  if (::unlinkat(dir.get(), name.c_str(), AT_REMOVEDIR) != 0) return os_fail(errno);
  return {};
}

}  // namespace dustpail::remove
