/*
 * Checks how the Linux mountinfo table is read: which mount points it lists, which file system a
 * path lies on and which types count as remote. Fixed text stands in for the table, so no real
 * mounts are needed, and only the last test reads the running process's own.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "core/base/mounts.h"

namespace dustpail {
namespace {

TEST(MountInfo, MountPointsWithTheirEscapesUndone) {
  // The fifth field is the mount point. An escape has three octal digits, so \040 becomes a space
  // while \04e stays as written. The empty line and the broken one are skipped, and the last line
  // counts without a line break.
  const std::string text =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "35 22 0:31 / /home/u/shop/node_modules rw,nosuid - tmpfs none rw\n"
      "36 22 8:1 /srv/data /home/u/my\\040project/node_modules/cache rw - ext4 /dev/sda1 rw\n"
      "37 22 0:32 / /mnt/tab\\011and\\134backslash rw - tmpfs none rw\n"
      "38 22 0:33 / /mnt/not\\04escape rw - tmpfs none rw\n"
      "40 22 0:35 / /mnt/no\xC2\xA0" "break rw - tmpfs none rw\n"
      "\n"
      "broken line\n"
      "39 22 0:34 / /last/without/newline rw - tmpfs none rw";
  EXPECT_EQ(mounts::points_from(text),
            (std::vector<std::string>{"/", "/home/u/shop/node_modules", "/home/u/my project/node_modules/cache",
                                      "/mnt/tab\tand\\backslash", "/mnt/not\\04escape", "/mnt/no\xC2\xA0" "break",
                                      "/last/without/newline"}));
  EXPECT_TRUE(mounts::points_from("").empty());
}

// The file system a path lies on: the longest mount point above it, the last listed of those
// mounted at one place; optional fields before the separator.
TEST(MountInfo, TheTypeOfTheFileSystemAPathLiesOn) {
  const std::string text =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "30 22 0:40 / /home/u/net rw,relatime shared:5 master:2 - nfs4 server:/export rw,vers=4.2\n"
      "31 22 0:41 / /home/u/net/local rw - tmpfs none rw\n"
      "32 22 0:42 / /home/u/remote\\040box rw,nosuid,nodev - fuse.sshfs me@host:/srv rw,user_id=1000\n"
      "33 22 8:17 / /media/usb rw - fuseblk /dev/sdb1 rw\n"
      "34 22 0:43 / /media/usb rw - cifs //nas/share rw\n";
  // /home/u/network/app shares letters with /home/u/net but not a whole component, so it falls
  // back to / and ext4. /media/usb is listed twice, and the later cifs hides fuseblk.
  const std::pair<const char*, const char*> cases[] = {
      {"/", "ext4"},
      {"/home/u/code/app", "ext4"},
      {"/home/u/net", "nfs4"},
      {"/home/u/net/app", "nfs4"},
      {"/home/u/network/app", "ext4"},
      {"/home/u/net/local/app", "tmpfs"},
      {"/home/u/remote box/app", "fuse.sshfs"},
      {"/media/usb/app", "cifs"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(mounts::type_from(text, path), std::optional<std::string>(type)) << path;
  EXPECT_EQ(mounts::type_from("", "/x"), std::nullopt);

  for (const char* type : {"nfs", "nfs4", "cifs", "smb3", "9p", "ceph", "fuse.sshfs", "fuse.rclone", "virtiofs"}) {
    EXPECT_TRUE(mounts::remote_type(type)) << type;
  }
  // A FUSE type is remote only by its full name: fuse.sshfsx begins like fuse.sshfs and still
  // counts as local.
  for (const char* type : {"ext4", "btrfs", "xfs", "tmpfs", "overlay", "fuseblk", "fuse", "fuse.encfs", "fuse.sshfsx"}) {
    EXPECT_FALSE(mounts::remote_type(type)) << type;
  }
}

TEST(MountInfo, ThisProcessSeesItsRoot) {
  const auto points = mounts::points();
  ASSERT_TRUE(points);
  EXPECT_NE(std::find(points->begin(), points->end(), "/"), points->end());
}

}  // namespace
}  // namespace dustpail
