// The one way the program deletes a folder tree.
//
// Descriptor based: the path is walked from the root with O_NOFOLLOW|O_DIRECTORY at every
// component, the folder itself is opened the same way and compared with the identity the
// caller saw, and everything below is removed with openat/unlinkat relative to open folder
// descriptors. A link met anywhere (also one swapped in while the removal runs) is removed
// itself and never followed, and no other file system mounted in the tree (or at the folder
// itself) is entered, so nothing outside the tree can be touched.
//
// Safe for concurrent use; nothing is kept between calls.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/base/result.h"

namespace dustpail::remove {

namespace fs = std::filesystem;

// Which file a path named when it was looked at.
struct Identity {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const Identity&) const = default;
};

// The identity of a folder itself (a final link is not followed); nothing when it cannot be
// read or is not a folder.
std::optional<Identity> folder_identity(const fs::path& path);

// The text given when the folder at the path is no longer the one the caller saw.
inline constexpr const char* kReplacedText = "it was replaced after it was checked, nothing removed";

// The text given when another file system is mounted at the folder or inside it.
inline constexpr const char* kMountedText = "another file system is mounted in it, nothing on that one was touched";

// Deletes the folder and everything in it for good. When `expected` is given the folder must
// still be that folder (else `kReplacedText`). The error is the system's text
// ("… (os error N)") of the first failure; what was deleted before it stays deleted.
Result<void> tree(const fs::path& path, std::optional<Identity> expected = std::nullopt);

}  // namespace dustpail::remove
