#include <algorithm>

#include <gtest/gtest.h>

#include "core/base/mounts.h"

namespace dustpail {
namespace {

TEST(MountInfo, MountPointsWithTheirEscapesUndone) {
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

TEST(MountInfo, ThisProcessSeesItsRoot) {
  const auto points = mounts::points();
  ASSERT_TRUE(points);
  EXPECT_NE(std::find(points->begin(), points->end(), "/"), points->end());
}

}  // namespace
}  // namespace dustpail
