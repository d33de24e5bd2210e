/*
 * Checks how often Expo calls an operation, how long it waits, what it logs and which error it
 * returns, on a fake clock where a wait moves the time on at once instead of blocking. The tests
 * of failing operations mostly go through FailingRun, which installs its own clock and notes when
 * each attempt began; waits are then read as the gaps between those starts. Since the waits are
 * drawn at random, the tests compare them with bounds or with values taken from the same run.
 */
#include "pkg/util/retry/retry.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/clock/clock.h"
#include "platform/log/log.h"
#include "platform/text/duration.h"

namespace util::retry {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Runs Expo over an operation that always fails at once and notes when each
// attempt began on the fake clock.
struct Attempts {
  platform::Status status;
  std::vector<Duration> starts;  // since the first attempt

  int Count() const { return static_cast<int>(starts.size()); }
  // The gap between two starts also holds the run time of attempt i, so it equals the wait only
  // when attempts take no time. Needs i + 1 < Count().
  Duration Wait(size_t i) const { return starts[i + 1] - starts[i]; }
};

// Without `cap` the call leaves out the last argument, so Expo's own default applies.
// `attempt_time` is how far each attempt moves the fake clock.
Attempts FailingRun(Duration init, Duration max_time, std::optional<uint64_t> cap = std::nullopt,
                    Duration attempt_time = Duration::zero()) {
  platform::clock::FakeClock clock;
  // Declared after `clock`, so it is destroyed first and the previous clock is back before this
  // one goes.
  platform::clock::ScopedClock use(clock);
  Attempts run;
  platform::clock::TimePoint first = clock.Now();
  auto attempt = [&]() -> platform::Status {
    // Noted before the clock is advanced, so a start never includes the attempt's own run time;
    // the first is exactly zero.
    run.starts.push_back(clock.Now() - first);
    if (attempt_time != Duration::zero()) clock.Advance(attempt_time);
    return platform::Errorf("attempt {} failed", run.starts.size());
  };
  // Tests whether a cap is present, not its value: a cap of 0 still reaches Expo as 0.
  run.status = cap ? Expo(attempt, init, max_time, *cap) : Expo(attempt, init, max_time);
  return run;
}

TEST(ExpoTest, SuccessAtOnceMakesOneCallAndNoWait) {
  platform::clock::FakeClock clock;
  platform::clock::ScopedClock use(clock);
  auto log = platform::log::CaptureDiagnostic();
  int calls = 0;
  platform::Status s = Expo(
      [&]() -> platform::Status {
        ++calls;
        return platform::Ok();
      },
      milliseconds(250), seconds(2));
  EXPECT_TRUE(s);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(clock.Slept(), Duration::zero());
  EXPECT_THAT(log.sink().Texts(), testing::IsEmpty());
}

TEST(ExpoTest, SucceedsOnALaterAttempt) {
  platform::clock::FakeClock clock;
  platform::clock::ScopedClock use(clock);
  int calls = 0;
  platform::Status s = Expo(
      [&]() -> platform::Status {
        if (++calls < 3) return platform::Error("not yet");
        return platform::Ok();
      },
      milliseconds(250), seconds(2));
  EXPECT_TRUE(s);
  EXPECT_EQ(calls, 3);
}

TEST(ExpoTest, ShortLimitGivesFourToSixAttemptsWithSpreadWaits) {
  // The draws are random: look at many runs.
  for (int i = 0; i < 300; ++i) {
    Attempts run = FailingRun(milliseconds(250), seconds(2));
    // The intervals are 250, 375, 562.5, 843.75 and 1265.6 ms. At their longest the first three
    // waits take 1781 ms, so a fourth attempt always fits in 2 s. At their shortest five waits
    // take 1648 ms and a sixth would end near 2598 ms, so there are at most six attempts.
    ASSERT_GE(run.Count(), 4);
    ASSERT_LE(run.Count(), 6);
    // The last error comes back unchanged.
    ASSERT_FALSE(run.status);
    EXPECT_EQ(run.status.error().Text(), fmt::format("attempt {} failed", run.Count()));
    // Each wait lies within ±50 % of 250 ms × 1.5^k, and no retry starts
    // after the limit.
    double interval = 250e6;
    for (size_t k = 0; k + 1 < run.starts.size(); ++k) {
      double wait = static_cast<double>(run.Wait(k).count());
      ASSERT_GE(wait, 0.5 * interval) << "wait " << k;
      // The extra nanosecond allows for rounding at the upper edge.
      ASSERT_LE(wait, 1.5 * interval + 1) << "wait " << k;
      // Growth applies to the interval before the spread, not to the wait that was drawn.
      interval *= 1.5;
    }
    ASSERT_LE(run.starts.back(), seconds(2));
  }
}

TEST(ExpoTest, EachRetryIsLoggedWithItsWaitAndError) {
  auto log = platform::log::CaptureDiagnostic();
  Attempts run = FailingRun(milliseconds(250), seconds(2));
  std::vector<std::string> want;
  for (size_t k = 0; k + 1 < run.starts.size(); ++k) {
    // Wait k follows attempt k + 1. The last failure has no wait after it and so no line in the
    // log.
    want.push_back(fmt::format("will retry after {}: attempt {} failed",
                               platform::text::FormatDuration(run.Wait(k)), k + 1));
  }
  EXPECT_EQ(log.sink().Texts(), want);
}

TEST(ExpoTest, TheCapEndsTheRetries) {
  // Five retries after the first attempt make six calls. Even the longest waits add up to about
  // 19.8 s, so the cap is what ends the run.
  for (int i = 0; i < 50; ++i) {
    // The waits add up to far less than the minute.
    EXPECT_EQ(FailingRun(seconds(1), seconds(60), 5).Count(), 6);
  }
  EXPECT_EQ(FailingRun(milliseconds(250), seconds(2), 0).Count(), 1);
  EXPECT_EQ(FailingRun(milliseconds(250), seconds(2), 1).Count(), 2);
}

TEST(ExpoTest, WithoutALimitOnlyTheCapEndsAndWaitsStopGrowingAtAMinute) {
  Attempts run = FailingRun(seconds(10), Duration::zero(), 20);
  ASSERT_EQ(run.Count(), 21);
  // From the sixth wait on the interval is the 60 s ceiling.
  for (size_t k = 5; k + 1 < run.starts.size(); ++k) {
    // The intervals run 10, 15, 22.5, 33.75 and 50.6 s; the next would be 75.9 s and is held at 60
    // s. The spread is applied after the ceiling, so a single wait may still reach 90 s.
    EXPECT_GE(run.Wait(k), seconds(30)) << k;
    EXPECT_LE(run.Wait(k), seconds(90)) << k;
  }
}

TEST(ExpoTest, AnAttemptLongerThanTheLimitIsNotRetried) {
  // The clock stands at 3 s when the first attempt returns, so any further wait would end past the
  // 2 s limit.
  EXPECT_EQ(FailingRun(milliseconds(250), seconds(2), std::nullopt, seconds(3)).Count(), 1);
}

TEST(RetriableErrorTest, TextAndDetail) {
  platform::Error e = Retriable(platform::Error("connection refused"));
  EXPECT_EQ(e.Text(), "Temporary Error: connection refused");
  const RetriableError* detail = e.As<RetriableError>();
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->Err.Text(), "connection refused");

  // Retried like any other error.
  platform::clock::FakeClock clock;
  platform::clock::ScopedClock use(clock);
  int calls = 0;
  platform::Status s = Expo(
      [&]() -> platform::Status {
        ++calls;
        return Retriable(platform::Error("x"));
      },
      milliseconds(250), seconds(2), 2);
  // The two waits take at most 937.5 ms, so the cap of 2 ends the run, not the time limit.
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(s.error().Text(), "Temporary Error: x");
}

}  // namespace
}  // namespace util::retry
