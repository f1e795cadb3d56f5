#include "core/base/userfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "core/base/fd.h"
#include "core/base/files.h"
#include "core/base/text.h"
#include "core/platform/platform.h"

namespace dustpail::userfile {
namespace {

// The non-empty "/"-separated parts of a path.
std::vector<std::string> parts(const fs::path& p) {
  std::vector<std::string> out;
  const std::string& s = p.native();
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t slash = s.find('/', i);
    const std::size_t end = slash == std::string::npos ? s.size() : slash;
    if (end > i) out.emplace_back(s.substr(i, end - i));
    i = end + 1;
  }
  return out;
}

std::unexpected<WriteError> failed(Step step, int err) {
  return std::unexpected(WriteError{step, FileError::from_errno(err)});
}

// Opens `root` and walks down `relative` without following a link at any level; creates
// missing folders when asked. The folder's descriptor, or the error number.
std::expected<UniqueFd, int> open_folder(const fs::path& root, const fs::path& relative, bool create) {
  UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.valid()) return std::unexpected(errno);
  for (const auto& part : parts(relative)) {
    if (part == ".") continue;
    if (part == "..") return std::unexpected(EINVAL);
    int fd = ::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create) {
      if (::mkdirat(dir.get(), part.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(errno);
      fd = ::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) return std::unexpected(errno);
    dir.reset(fd);
  }
  return dir;
}

// The folder part and the file name of a relative file path; nothing for a path without a
// usable file name.
std::optional<std::pair<fs::path, std::string>> split_file(const fs::path& relative) {
  auto p = parts(relative);
  if (p.empty() || p.back() == "." || p.back() == "..") return std::nullopt;
  std::string name = std::move(p.back());
  p.pop_back();
  fs::path folder;
  for (auto& part : p) folder /= part;
  return std::make_pair(folder, std::move(name));
}

// Writes all bytes; 0 or the error number.
int write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

std::optional<fs::path> below(const fs::path& root, const fs::path& target) {
  if (root.native().starts_with('/') != target.native().starts_with('/')) return std::nullopt;
  const auto r = parts(root);
  const auto t = parts(target);
  if (t.size() < r.size()) return std::nullopt;
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (r[i] != t[i]) return std::nullopt;
  }
  fs::path rest;
  for (std::size_t i = r.size(); i < t.size(); ++i) rest /= t[i];
  return rest;
}

Result<void> no_links(const fs::path& root, const fs::path& target) {
  const auto rest = below(root, target);
  if (!rest) return fail("Outside the project.");
  struct stat st{};
  if (::lstat(root.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return fail("The project folder is a link.");
  fs::path partial = root;
  for (const auto& part : parts(*rest)) {
    partial /= part;
    if (::lstat(partial.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      return fail(fmt::format("{} is a link, so DustPail won't write through it.", text::path_text(partial)));
    }
  }
  return {};
}

FileResult<void> make_folders(const fs::path& root, const fs::path& relative) {
  auto dir = open_folder(root, relative, true);
  if (!dir) return std::unexpected(FileError::from_errno(dir.error()));
  return {};
}

WriteResult<void> replace(const fs::path& root, const fs::path& relative, std::string_view bytes,
                          std::string_view temp_name) {
  const auto split = split_file(relative);
  if (!split) return failed(Step::Folder, EINVAL);
  const auto& [folder, name] = *split;
  const std::string temp(temp_name);
  if (temp.empty() || temp.find('/') != std::string::npos || temp == name) return failed(Step::Create, EINVAL);

  auto dir = open_folder(root, folder, false);
  if (!dir) return failed(Step::Folder, dir.error());
  const int dfd = dir->get();

  mode_t bits = 0644;
  struct stat st{};
  if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    // A link stays what it is: the file it names is not ours to replace through it.
    if (S_ISLNK(st.st_mode)) return failed(Step::Create, ELOOP);
    if (S_ISREG(st.st_mode)) bits = st.st_mode & 0777;
  }

  ::unlinkat(dfd, temp.c_str(), 0);
  UniqueFd file(::openat(dfd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, bits));
  if (!file.valid()) return failed(Step::Create, errno);

  Step step = Step::Write;
  int err = ::fchmod(file.get(), bits) == 0 ? 0 : errno;
  if (err == 0) err = write_all(file.get(), bytes);
  if (err == 0) err = platform::full_flush(file.get());
  if (err == 0 && ::renameat(dfd, temp.c_str(), dfd, name.c_str()) != 0) {
    err = errno;
    step = Step::Rename;
  }
  file.reset();
  if (err != 0) {
    ::unlinkat(dfd, temp.c_str(), 0);
    return failed(step, err);
  }
  // The rename is in place; flushing the folder makes it survive a crash.
  platform::full_flush(dfd);
  return {};
}

WriteResult<void> create_new(const fs::path& root, const fs::path& relative, std::string_view bytes, mode_t mode) {
  const auto split = split_file(relative);
  if (!split) return failed(Step::Folder, EINVAL);
  const auto& [folder, name] = *split;
  auto dir = open_folder(root, folder, false);
  if (!dir) return failed(Step::Folder, dir.error());
  const int dfd = dir->get();

  UniqueFd file(::openat(dfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!file.valid()) return failed(Step::Create, errno);
  int err = write_all(file.get(), bytes);
  if (err == 0) err = platform::full_flush(file.get());
  file.reset();
  if (err != 0) {
    ::unlinkat(dfd, name.c_str(), 0);
    return failed(Step::Write, err);
  }
  platform::full_flush(dfd);
  return {};
}

std::optional<std::string> read_bounded(const fs::path& path, std::uint64_t max_bytes, Links links,
                                        Oversize oversize) {
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (links == Links::Refuse ? O_NOFOLLOW : 0);
  const UniqueFd file(::open(path.c_str(), flags));
  if (!file.valid()) return std::nullopt;
  struct stat st{};
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size < 0 ? 0 : st.st_size);
  if (size > max_bytes && oversize == Oversize::Refuse) return std::nullopt;

  return files::read_all(file.get(), size, max_bytes);
}

}  // namespace dustpail::userfile
