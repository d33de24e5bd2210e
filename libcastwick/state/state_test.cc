/*
 * Checks names from both ends of the enumeration, and that 9, one past kTimeout, and -1 both give
 * an empty name.
 */
#include "libcastwick/state/state.h"

#include <gtest/gtest.h>

namespace castwick::state {
namespace {

TEST(State, Names) {
  EXPECT_EQ(String(State::kNone), "");
  EXPECT_EQ(String(State::kRunning), "Running");
  EXPECT_EQ(String(State::kStopping), "Stopping");
  EXPECT_EQ(String(State::kTimeout), "Timeout");
  EXPECT_EQ(String(static_cast<State>(9)), "");
  EXPECT_EQ(String(static_cast<State>(-1)), "");
}

}  // namespace
}  // namespace castwick::state
