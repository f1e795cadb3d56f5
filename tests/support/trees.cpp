/*
 * Makes and ages files on disk for tests, reporting failures through gtest; both file makers get
 * an emptied file from one helper, then size it differently.
 */
#include "tests/support/trees.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/support.h"

namespace dustpail::testing {

void set_tree_mtime(const fs::path& dir, std::int64_t unix_seconds) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec), end; !ec && it != end;
       it.increment(ec)) {
    set_mtime(it->path(), unix_seconds);
  }
  // A walk error ends the loop and returns here, so the top folder's own time stays unset.
  ASSERT_FALSE(ec) << ec.message();
  set_mtime(dir, unix_seconds);
}

namespace {
int create(const fs::path& path) {
  fs::create_directories(path.parent_path());
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}
}  // namespace

void allocate_file(const fs::path& path, std::uint64_t bytes) {
  const int fd = create(path);
  ASSERT_GE(fd, 0) << path;
  // posix_fallocate returns the error number itself; EXPECT, unlike ASSERT, goes on to the close
  // below.
  EXPECT_EQ(::posix_fallocate(fd, 0, static_cast<off_t>(bytes)), 0) << path;
  ::close(fd);
}

void sparse_file(const fs::path& path, std::uint64_t length) {
  const int fd = create(path);
  ASSERT_GE(fd, 0) << path;
  EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(length)), 0) << path;
  ::close(fd);
}

}  // namespace dustpail::testing
