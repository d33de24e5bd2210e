#include "pkg/lindmoor/cruntime/registry_prefix.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace lindmoor::cruntime {
namespace {

TEST(AddRegistryPreixTest, PutsTheRegistryInFrontOfNamesWithoutOne) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"nginx", "P/library/nginx"},
      {"team/app:1", "P/team/app:1"},
      {"a/b/c", "P/a/b/c"},
      {"localhost/app", "localhost/app"},
      {"localhost:5000/app", "localhost:5000/app"},
      {"registry:5000/app", "registry:5000/app"},
      {"my.registry/app", "my.registry/app"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(addRegistryPreix(name, "P"), want) << name;
}

}  // namespace
}  // namespace lindmoor::cruntime
