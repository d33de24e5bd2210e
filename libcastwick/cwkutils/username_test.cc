#include "libcastwick/cwkutils/username.h"

#include <stdlib.h>

#include <gtest/gtest.h>

namespace castwick::cwkutils {
namespace {

TEST(GetUsername, FromEnvironment) {
  ASSERT_EQ(setenv("USER", "ada", 1), 0);
  EXPECT_EQ(GetUsername(), "ada");
  ASSERT_EQ(setenv("USER", "", 1), 0);
  EXPECT_EQ(GetUsername(), "unknown");
  ASSERT_EQ(unsetenv("USER"), 0);
  EXPECT_EQ(GetUsername(), "unknown");
}

}  // namespace
}  // namespace castwick::cwkutils
