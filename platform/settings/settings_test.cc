/*
 * Checks reads of absent or mistyped keys, restoring by the scoped guard, and concurrent use. The
 * store is shared by the whole process, so each test has key names of its own.
 */
#include "platform/settings/settings.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace platform::settings {
namespace {

TEST(Settings, UnsetAndMistypedKeysReadAsZero) {
  EXPECT_FALSE(IsSet("s-unset"));
  EXPECT_FALSE(GetBool("s-unset"));
  EXPECT_EQ(GetString("s-unset"), "");
  Scoped text("s-text", std::string("lindmoor"));
  EXPECT_TRUE(IsSet("s-text"));
  EXPECT_EQ(GetString("s-text"), "lindmoor");
  EXPECT_FALSE(GetBool("s-text"));
  EXPECT_EQ(GetInt("s-text"), 0);
}

TEST(Settings, ScopedRestoresThePreviousValueOrNone) {
  Set("s-flag", true);
  {
    Scoped off("s-flag", false);
    EXPECT_FALSE(GetBool("s-flag"));
    // The key had no value before, so at the closing brace this guard must remove it, not store a
    // zero.
    Scoped fresh("s-new", int64_t{7});
    EXPECT_EQ(GetInt("s-new"), 7);
  }
  EXPECT_TRUE(GetBool("s-flag"));
  EXPECT_FALSE(IsSet("s-new"));
  Unset("s-flag");
  EXPECT_FALSE(IsSet("s-flag"));
}

TEST(Settings, ConcurrentWritersAndReadersSeeWholeValues) {
  std::vector<std::thread> threads;
  threads.reserve(4);
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([i] {
      for (int n = 0; n < 500; ++n) {
        Set("s-shared", std::string(static_cast<size_t>(16 + i), 'a'));
        std::string v = GetString("s-shared");
        // The value read may be another thread's, so any of the four written lengths, 16 to 19, is
        // right.
        EXPECT_TRUE(v.size() >= 16 && v.size() < 20 && v.find_first_not_of('a') == v.npos);
      }
    });
  }
  for (auto& t : threads) t.join();
}

}  // namespace
}  // namespace platform::settings
