#include "pkg/lindmoor/pause/pause.h"

#include <gtest/gtest.h>

#include "platform/log/log.h"
#include "test/support/fake_runner.h"

namespace lindmoor::pause {
namespace {

using platform::log::Severity;
using test::support::FakeRunner;

TEST(PausedFileTest, MadeAndRemovedByCommandsWithoutSudo) {
  auto log = platform::log::CaptureDiagnostic();
  FakeRunner runner;
  runner.Expect({"touch", "paused"});
  runner.Expect({"rm", "-f", "paused"});
  CreatePausedFile(runner);
  RemovePausedFile(runner);
  EXPECT_TRUE(log.sink().Entries().empty());
}

TEST(PausedFileTest, FaultsAreOnlyLogged) {
  auto log = platform::log::CaptureDiagnostic();
  FakeRunner runner;
  runner.Expect({"touch", "paused"}).Stderr("Permission denied").Exit(1);
  runner.Expect({"rm", "-f", "paused"}).Fails(R"(exec: "rm": executable file not found in $PATH)");
  CreatePausedFile(runner);
  RemovePausedFile(runner);
  auto entries = log.sink().Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].severity, Severity::kError);
  EXPECT_EQ(entries[0].text,
            "failed to create paused file, apiserver may display incorrect status");
  EXPECT_EQ(entries[1].severity, Severity::kError);
  EXPECT_EQ(entries[1].text,
            "failed to remove paused file, apiserver may display incorrect status");
}

}  // namespace
}  // namespace lindmoor::pause
