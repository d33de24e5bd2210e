#include "test/support/scripted_guest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "libcastwick/drivers/ssh_commands.h"
#include "libcastwick/log/log.h"
#include "test/support/fake_driver.h"

namespace test::support {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(ScriptedGuest, AnswersByRuleInOrderAndRecordsEveryLine) {
  castwick::log::Init();
  ScriptedGuest guest;
  guest.On("docker --version", "Docker version 1.11.2, build b9f10c9\n").Times(1);
  guest.On("docker --version", "", 127);
  guest.On("cat /etc/os-release", "ID=debian\n");
  test::support::FakeDriver d;

  auto first = castwick::drivers::RunSSHCommandFromDriver(d, "docker --version");
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(*first, "Docker version 1.11.2, build b9f10c9\n");
  auto second = castwick::drivers::RunSSHCommandFromDriver(d, "docker --version");
  ASSERT_FALSE(second);
  EXPECT_THAT(second.error().Text(), HasSubstr("exit status 127"));
  auto multi = castwick::drivers::RunSSHCommandFromDriver(d, "x\ncat /etc/os-release\n");
  ASSERT_TRUE(multi);
  EXPECT_EQ(*multi, "ID=debian\n");
  EXPECT_TRUE(castwick::drivers::RunSSHCommandFromDriver(d, "unknown 'quoted' $x"));
  EXPECT_THAT(guest.Commands(), ElementsAre("docker --version", "docker --version",
                                            "x\ncat /etc/os-release\n", "unknown 'quoted' $x"));
}

}  // namespace
}  // namespace test::support
