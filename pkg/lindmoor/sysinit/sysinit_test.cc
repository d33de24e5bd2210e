#include "pkg/lindmoor/sysinit/sysinit.h"

#include <cstddef>

#include <gtest/gtest.h>

#include "test/support/fake_runner.h"

namespace lindmoor::sysinit {
namespace {

using test::support::FakeRunner;

class NewTest : public testing::Test {
 protected:
  void SetUp() override { SetCachedSystemdCheck(std::nullopt); }
  void TearDown() override { SetCachedSystemdCheck(std::nullopt); }
};

// Whether New can be called with a `R`.
template <class R>
concept MakesAManagerFrom = requires(R r) { New(r); };

TEST_F(NewTest, NoRunnerNoManagerAndNoProbe) {
  // A manager needs a runner: there is no call that gives none, so every
  // manager New makes is there to use.
  static_assert(!MakesAManagerFrom<std::nullptr_t>);
  static_assert(!MakesAManagerFrom<Runner*>);
  static_assert(MakesAManagerFrom<FakeRunner&>);
  FakeRunner runner;
  runner.Expect({"systemctl", "--version"});
  EXPECT_EQ(New(runner)->Name(), "systemd");  // the probe was still to come
}

TEST_F(NewTest, TheFirstCallProbesAndTheAnswerHolds) {
  FakeRunner first;
  first.Expect({"systemctl", "--version"}).Stdout("systemd 252 (252.39-1~deb12u1)");
  EXPECT_EQ(New(first)->Name(), "systemd");
  FakeRunner later;  // scripted with nothing: any command would fail the test
  EXPECT_EQ(New(later)->Name(), "systemd");
  EXPECT_EQ(New(first)->Name(), "systemd");
  EXPECT_EQ(first.Calls().size(), 1u);
}

TEST_F(NewTest, AFailedProbeMeansOpenRCForGood) {
  FakeRunner first;
  first.Expect({"systemctl", "--version"})
      .Fails(R"(exec: "systemctl": executable file not found in $PATH)");
  EXPECT_EQ(New(first)->Name(), "OpenRC");
  FakeRunner later;
  EXPECT_EQ(New(later)->Name(), "OpenRC");
}

TEST_F(NewTest, TheManagerUsesTheRunnerItWasGiven) {
  SetCachedSystemdCheck(false);
  FakeRunner runner;
  runner.Expect({"sudo", "service", "kubelet", "status"});
  EXPECT_TRUE(New(runner)->Active("kubelet"));
}

}  // namespace
}  // namespace lindmoor::sysinit
