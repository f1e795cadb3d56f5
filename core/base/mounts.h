// The file systems mounted on this machine, as far as this process sees them: the mount
// points of the system's mount table. Any thread may call; nothing is kept between calls.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dustpail::mounts {

// The mount points of a mount table text in the mountinfo form (the fifth field of each
// line, its octal escapes such as "\040" for a space undone), in the order listed.
std::vector<std::string> points_from(std::string_view table);

// The mount points of the system's table; nothing when it can't be read.
std::optional<std::vector<std::string>> points();

// The type of the file system that `path` (absolute, links resolved) lies on, from a mount
// table text in the mountinfo form: the first field after the " - " separator ("fuse.sshfs"
// for a FUSE file system with a subtype) of the mount whose point is the path itself or the
// longest one above it, the last listed when several share it. Nothing when no line fits.
std::optional<std::string> type_from(std::string_view table, std::string_view path);

// True for the types of file systems whose files get their times from another computer's
// clock: network file systems (NFS, SMB, 9p, Ceph, AFS…), FUSE ones that reach over the
// network (sshfs, rclone, s3fs…) and a virtual machine's shared folders.
bool remote_type(std::string_view type);

// True when the folder lies on such a file system, by the system's table; false when the table
// or the folder's real path can't be read.
bool on_remote_file_system(const std::string& folder);

}  // namespace dustpail::mounts
