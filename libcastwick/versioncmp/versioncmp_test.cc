/*
 * Runs Compare over a table of pairs with the expected sign, then checks each predicate, with
 * equal versions among its cases.
 */
#include "libcastwick/versioncmp/versioncmp.h"

#include <gtest/gtest.h>

namespace castwick::versioncmp {
namespace {

TEST(Compare, Table) {
  struct Case {
    const char* v1;
    const char* v2;
    int want;
  };
  // "v1.9" is older than "1.9" because "v1" is no number and counts as 0. The twenty-digit part is
  // capped at 9223372036854775807, so it beats a part one smaller and ties with that value itself.
  const Case kCases[] = {
      {"1.12.0-rc1", "1.12.0", 1},
      {"1.12.0-rc1", "1.12.0-rc2", -1},
      {"17.03.0-ce", "1.13.1", 1},
      {"1.13.1", "17.03.0-ce", -1},
      {"17.06.0-ce", "17.03.1-ce", 1},
      {"17.03.1-ce", "17.03.1-ce", 0},
      {"1.10", "1.9", 1},
      {"1.9.0", "1.9", 0},
      {"v1.9", "1.9", -1},
      {"1.9.x", "1.9.0", 0},
      {"1.8.3-dirty", "1.8.3", 0},
      {"", "0", 0},
      {"1.99999999999999999999", "1.9223372036854775806", 1},
      {"1.99999999999999999999", "1.9223372036854775807", 0},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Compare(c.v1, c.v2), c.want) << c.v1 << " vs " << c.v2;
  }
}

TEST(Compare, Predicates) {
  EXPECT_TRUE(GreaterThanOrEqualTo("1.9", "1.9.0"));
  // Comparing as text would put "1.10" before "1.9"; as numbers, 10 is greater than 9.
  EXPECT_TRUE(GreaterThanOrEqualTo("1.10", "1.9"));
  EXPECT_FALSE(GreaterThanOrEqualTo("1.8", "1.9"));
  EXPECT_TRUE(LessThan("1.8", "1.9"));
  EXPECT_FALSE(LessThan("1.9", "1.9"));
  EXPECT_TRUE(LessThanOrEqualTo("1.9", "1.9"));
  EXPECT_FALSE(LessThanOrEqualTo("1.10", "1.9"));
}

}  // namespace
}  // namespace castwick::versioncmp
