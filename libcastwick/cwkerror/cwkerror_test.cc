/*
 * Checks the error's exact text and that its typed detail can be read back.
 */
#include "libcastwick/cwkerror/cwkerror.h"

#include <gtest/gtest.h>

namespace castwick::cwkerror {
namespace {

TEST(HostAlreadyInState, TextAndDetail) {
  platform::Error e = HostAlreadyInState("dev", state::State::kRunning);
  EXPECT_EQ(e.Text(), "Machine \"dev\" is already running.");
  const auto* d = e.As<ErrHostAlreadyInState>();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Name, "dev");
  EXPECT_EQ(d->State, state::State::kRunning);

  // A quote inside the name comes out escaped, so the name's end stays clear.
  EXPECT_EQ(HostAlreadyInState("a\"b", state::State::kStopped).Text(),
            "Machine \"a\\\"b\" is already stopped.");
}

}  // namespace
}  // namespace castwick::cwkerror
