#include "libcastwick/pkgaction/pkgaction.h"

#include <gtest/gtest.h>

namespace castwick::pkgaction {
namespace {

TEST(PackageAction, Words) {
  EXPECT_EQ(String(PackageAction::kInstall), "install");
  EXPECT_EQ(String(PackageAction::kRemove), "remove");
  EXPECT_EQ(String(PackageAction::kUpgrade), "upgrade");
  EXPECT_EQ(String(PackageAction::kPurge), "purge");
  EXPECT_EQ(String(static_cast<PackageAction>(4)), "");
}

}  // namespace
}  // namespace castwick::pkgaction
