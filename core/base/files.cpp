/*
 * Looks at paths through stat or lstat and reads an open descriptor in pieces; a failed look comes
 * back as nothing, so callers can't tell a missing path from a forbidden one.
 */
#include "core/base/files.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

namespace dustpail::files {

std::optional<struct stat> status(const fs::path& path, Links links) {
  if (std::string_view(path.native()).find('\0') != std::string_view::npos) return std::nullopt;
  struct stat st{};
  const int rc = links == Links::Follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return std::nullopt;
  return st;
}

bool exists(const fs::path& path) { return status(path, Links::Follow).has_value(); }

bool exists_here(const fs::path& path) { return status(path, Links::NoFollow).has_value(); }

bool is_folder(const fs::path& path) {
  const auto st = status(path, Links::Follow);
  return st && S_ISDIR(st->st_mode);
}

std::optional<std::string> read_all(int fd, std::uint64_t size_hint, std::uint64_t max_bytes) {
  std::string out;
  // The hint is capped at 1 GiB, so a wrong one can't reserve more than that up front.
  out.reserve(static_cast<std::size_t>(std::min({size_hint, max_bytes, std::uint64_t{1} << 30})));
  char buf[65536];
  while (out.size() < max_bytes) {
    // With max_bytes at 100000, a full first read of 65536 leaves at most 34464 for the next, so
    // the result never exceeds the limit.
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, max_bytes - out.size()));
    const ssize_t n = ::read(fd, buf, want);
    if (n == 0) break;
    if (n < 0) {
      // A signal broke off the read before any data came, so trying again loses nothing.
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace dustpail::files
