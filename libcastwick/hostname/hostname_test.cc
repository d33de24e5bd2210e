#include "libcastwick/hostname/hostname.h"

#include <string>

#include <gtest/gtest.h>

namespace castwick::hostname {
namespace {

TEST(HostnameTest, AcceptsOnlyPlainNames) {
  struct Case {
    std::string name;
    bool valid;
  };
  const Case cases[] = {
      {"node-1.local", true}, {"n", true},      {"9lives", true}, {"", false},
      {"-node", false},       {".node", false}, {"a b", false},   {"a;reboot", false},
      {"$(id)", false},       {"a\nb", false},  {"nöde", false},  {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Valid(c.name), c.valid) << c.name;
    EXPECT_EQ(Check(c.name).has_value(), c.valid) << c.name;
  }
}

}  // namespace
}  // namespace castwick::hostname
