#include "libcastwick/serviceaction/serviceaction.h"

#include <gtest/gtest.h>

namespace castwick::serviceaction {
namespace {

TEST(ServiceAction, Words) {
  EXPECT_EQ(String(ServiceAction::kRestart), "restart");
  EXPECT_EQ(String(ServiceAction::kStart), "start");
  EXPECT_EQ(String(ServiceAction::kStop), "stop");
  EXPECT_EQ(String(ServiceAction::kEnable), "enable");
  EXPECT_EQ(String(ServiceAction::kDisable), "disable");
  EXPECT_EQ(String(ServiceAction::kDaemonReload), "daemon-reload");
  EXPECT_EQ(String(static_cast<ServiceAction>(6)), "");
}

}  // namespace
}  // namespace castwick::serviceaction
