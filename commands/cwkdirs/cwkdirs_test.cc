#include "commands/cwkdirs/cwkdirs.h"

#include <stdlib.h>

#include <gtest/gtest.h>

namespace castwick::cwkdirs {
namespace {

TEST(GetBaseDir, EnvironmentThenHome) {
  ASSERT_EQ(setenv("MACHINE_STORAGE_PATH", "/srv/m", 1), 0);
  Init();
  EXPECT_EQ(GetBaseDir(), "/srv/m");

  ASSERT_EQ(unsetenv("MACHINE_STORAGE_PATH"), 0);
  ASSERT_EQ(setenv("HOME", "/home/u", 1), 0);
  Init();
  EXPECT_EQ(GetBaseDir(), "/home/u/.castwick");
  // Fixed by the first call: a later HOME does not move the store.
  ASSERT_EQ(setenv("HOME", "/elsewhere", 1), 0);
  EXPECT_EQ(GetBaseDir(), "/home/u/.castwick");

  ASSERT_EQ(setenv("HOME", "", 1), 0);
  Init();
  EXPECT_EQ(GetBaseDir(), ".castwick");
}

}  // namespace
}  // namespace castwick::cwkdirs
