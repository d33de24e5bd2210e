// The SSH runner where no machine is needed: what it refuses before it
// connects, and the phrase each operation puts around a connection that
// cannot be had. Its work on a real sshd is in ssh_runner_node_test.cc.
#include "pkg/lindmoor/command/ssh_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/lindmoor/assets/memory_asset.h"
#include "platform/clock/clock.h"
#include "platform/log/log.h"
#include "test/support/fake_driver.h"

namespace lindmoor::command {
namespace {

using platform::Error;

platform::process::Command Cmd(std::vector<std::string> args) {
  platform::process::Command c;
  c.args = std::move(args);
  return c;
}

TEST(SSHRunner, AStandardInputIsRefusedBeforeAnythingIsLoggedOrDialled) {
  auto capture = platform::log::CaptureDiagnostic();
  test::support::FakeDriver d;
  d.host = Error("the driver was asked");
  auto runner = NewSSHRunner(d);
  const std::string refused = "SSHRunner does not support stdin - you could be the first to add it";
  auto run = Cmd({"cat"});
  run.stdin_reader = std::make_shared<platform::io::StringReader>("x");
  EXPECT_EQ(runner->RunCmd(std::move(run)).error->Text(), refused);
  auto start = Cmd({"cat"});
  start.stdin_reader = std::make_shared<platform::io::StringReader>("x");
  auto started = runner->StartCmd(std::move(start));
  EXPECT_EQ(started.error->Text(), refused);
  EXPECT_EQ(started.value, nullptr);
  EXPECT_EQ(runner->ReadableFile("etc/x").error().Text(),
            "sourcePath must be an absolute Path. Relative Path is not allowed");
  EXPECT_THAT(capture.sink().Texts(), ::testing::IsEmpty());
}

TEST(SSHRunner, WhatCannotLandAsGivenIsRefusedBeforeTheMachineIsDialled) {
  platform::clock::FakeClock clock;  // a fault would dial, and back off on it
  platform::clock::ScopedClock scoped(clock);
  test::support::FakeDriver d;
  d.host = Error("the driver was asked");
  auto runner = NewSSHRunner(d);
  struct Case {
    const char* dir;
    const char* perms;
  } copies[] = {
      {"/tmp", "10000"}, {"/tmp", "rw-r--r--"}, {"", "0644"}, {"tmp", "0644"}, {"./tmp", "0644"}};
  for (const Case& c : copies) {
    SCOPED_TRACE(fmt::format("{} {}", c.dir, c.perms));
    auto a = assets::NewMemoryAsset("x", c.dir, "f", c.perms);
    auto copied = runner->Copy(a);
    ASSERT_FALSE(copied);
    EXPECT_THAT(copied.error().Text(), ::testing::Not(::testing::HasSubstr("driver was asked")));
  }
  for (const char* dir : {"", "tmp", "./tmp"}) {
    SCOPED_TRACE(dir);
    auto a = assets::NewMemoryAsset("x", dir, "f", "0644");
    for (auto st : {runner->CopyFrom(a), runner->Remove(a)}) {
      ASSERT_FALSE(st);
      EXPECT_THAT(st.error().Text(), ::testing::HasSubstr("is not an absolute path"));
    }
  }
}

TEST(SSHRunner, WithoutAConnectionEachOperationSaysWhereItFailed) {
  platform::clock::FakeClock clock;  // the back-off waits on it
  platform::clock::ScopedClock scoped(clock);
  test::support::FakeDriver d;
  d.host = Error("no address yet");
  auto runner = NewSSHRunner(d);
  // The session's attempt wraps the client's own failure once more.
  const std::string cause =
      "NewSession: new client: new client: Error creating new ssh host from driver: Error "
      "getting ssh host name for driver: no address yet";
  auto asset = assets::NewMemoryAsset("data", "/tmp", "f", "0644");

  auto run = runner->RunCmd(Cmd({"true"}));
  EXPECT_EQ(run.error->Text(), cause);
  EXPECT_EQ(run.value.Args, std::vector<std::string>{"true"});
  auto started = runner->StartCmd(Cmd({"true"}));
  EXPECT_EQ(started.error->Text(), cause);
  ASSERT_NE(started.value, nullptr);
  EXPECT_EQ(runner->WaitCmd(*started.value).error->Text(), "there is no SSH command started");
  EXPECT_EQ(runner->Copy(asset).error().Text(), cause);
  // The download's own session comes before the stat that sizes the file.
  EXPECT_EQ(runner->CopyFrom(asset).error().Text(), cause);
  // ReadableFile passes the stat's failure on as it is.
  EXPECT_EQ(runner->ReadableFile("/tmp/f").error().Text(), cause);
  EXPECT_EQ(runner->Remove(asset).error().Text(),
            "getting ssh session: " + cause.substr(std::string("NewSession: ").size()));
}

}  // namespace
}  // namespace lindmoor::command
