/*
 * Checks formatting, valid parsing and rejected texts with tables of cases, including values at
 * the edge of the 64-bit range.
 */
#include "platform/text/duration.h"

#include <gtest/gtest.h>

namespace platform::text {
namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// The largest count is 9223372036 whole seconds plus a nine-digit fraction; 2562047 hours leave
// 2836 seconds, which are 47 minutes and 16 seconds.
TEST(DurationTest, Format) {
  struct Case {
    Duration d;
    const char* want;
  } cases[] = {
      {nanoseconds(0), "0s"},
      {nanoseconds(7), "7ns"},
      {microseconds(500), "500\xc2\xb5s"},
      {nanoseconds(281'250'000), "281.25ms"},
      {milliseconds(1500), "1.5s"},
      {minutes(1), "1m0s"},
      {minutes(90) + milliseconds(500), "1h30m0.5s"},
      {-milliseconds(1500), "-1.5s"},
      {nanoseconds(INT64_MAX), "2562047h47m16.854775807s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want);
}

TEST(DurationTest, ParseValid) {
  struct Case {
    const char* text;
    Duration want;
  } cases[] = {
      {"30s", seconds(30)},
      {"1m30s", seconds(90)},
      {"0", nanoseconds(0)},
      {"1.5h", minutes(90)},
      {"250ms", milliseconds(250)},
      {"100us", microseconds(100)},
      {"-2s", -seconds(2)},
      {".5s", milliseconds(500)},
      {"1h2m3s4ms5us6ns",
       hours(1) + minutes(2) + seconds(3) + milliseconds(4) + microseconds(5) + nanoseconds(6)},
      {"2562047h", hours(2562047)},
  };
  for (const auto& c : cases) {
    auto r = ParseDuration(c.text);
    // Stops the test on an error, because the next line reads the value, which a failed result
    // does not hold.
    ASSERT_TRUE(r) << c.text << ": " << r.error().Text();
    EXPECT_EQ(*r, c.want) << c.text;
  }
}

TEST(DurationTest, ParseInvalid) {
  // The cases cover a missing number, a missing or unknown unit, a second number that is only a
  // dot, and a space inside. The last three exceed the range: in the product with the unit, by one
  // nanosecond, and in the digits themselves.
  for (const char* text : {"", "s", "10", "1x", "1.s.", "-", ".s", "1m 2s", "2562048h",
                           "9223372036854775808ns", "99999999999999999999s"}) {
    EXPECT_FALSE(ParseDuration(text)) << text;
  }
}

}  // namespace
}  // namespace platform::text
