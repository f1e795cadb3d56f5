// The test programs' entry: the program's start-up first, as every DustPail program does.
#include <gtest/gtest.h>

#include "core/base/startup.h"

int main(int argc, char** argv) {
  dustpail::start_up();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
