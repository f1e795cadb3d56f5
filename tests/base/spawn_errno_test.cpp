/*
 * Starts programs that can't run through spawn::run_or_errno and checks that the error is the
 * system's own errno, then that the same Options work once corrected.
 */
#include <cerrno>

#include <gtest/gtest.h>

#include "core/base/spawn.h"
#include "tests/support/support.h"

namespace dustpail {
namespace {

TEST(SpawnErrno, StartFailuresCarryTheErrorNumber) {
  testing::TempDir t;
  spawn::Options o;
  o.program = (t / "missing-tool").string();
  auto r = spawn::run_or_errno(o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ENOENT);

  // Mode 0644 has no execute bit, and without one even root gets EACCES.
  testing::write_file(t / "not-exec", "#!/bin/sh\n", 0644);
  o.program = (t / "not-exec").string();
  r = spawn::run_or_errno(o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), EACCES);

  o.program = "/bin/true";
  o.cwd = t / "no-such-folder";
  r = spawn::run_or_errno(o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ENOENT);

  o.cwd = t.path();
  r = spawn::run_or_errno(o);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->exited_ok());
}

}  // namespace
}  // namespace dustpail
