/*
 * Sets up one flag of each kind and reads names and defaults back through the base class, as a
 * driver-neutral caller would.
 */
#include "libcastwick/cwkflag/flag.h"

#include <memory>

#include <gtest/gtest.h>

namespace castwick::cwkflag {
namespace {

TEST(Flag, DefaultsOfEachKind) {
  StringFlag s;
  s.Name = "driver-url";
  s.Value = "tcp://x";
  StringSliceFlag l;
  l.Name = "engine-opt";
  l.Value = {"a", "b"};
  IntFlag i;
  i.Name = "memory";
  i.Value = 2048;
  BoolFlag b;
  b.Name = "debug";

  const Flag* flags[] = {&s, &l, &i, &b};
  EXPECT_EQ(flags[0]->String(), "driver-url");
  EXPECT_EQ(flags[3]->String(), "debug");
  EXPECT_EQ(flags[0]->Default(), Value(std::string("tcp://x")));
  EXPECT_EQ(flags[1]->Default(), Value(std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(flags[2]->Default(), Value(int64_t{2048}));
  // A bool flag yields no value at all, which differs from a default of false.
  EXPECT_FALSE(flags[3]->Default().has_value());
}

}  // namespace
}  // namespace castwick::cwkflag
