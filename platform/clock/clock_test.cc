/*
 * Checks the clamping of After at both ends of the range and the fake clock's sleeping and
 * waiting. The waiting tests block a second thread in WaitUntil and release it from the main
 * thread, by time in one and by state in the other.
 */
#include "platform/clock/clock.h"

#include <thread>

#include <gtest/gtest.h>

namespace platform::clock {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

TEST(ClockTest, AfterStopsAtTheEdgesOfTheRange) {
  const TimePoint hour(std::chrono::hours(1));
  EXPECT_EQ(After(hour, std::chrono::seconds(5)), hour + std::chrono::seconds(5));
  EXPECT_EQ(After(hour, Duration::max()), TimePoint::max());
  // Lands exactly on the maximum without clamping, since the sum still fits; the next case stays
  // an hour below it.
  EXPECT_EQ(After(hour, Duration::max() - std::chrono::hours(1)), TimePoint::max());
  EXPECT_EQ(After(hour, Duration::max() - std::chrono::hours(2)),
            TimePoint(Duration::max() - std::chrono::hours(1)));
  EXPECT_EQ(After(TimePoint(-std::chrono::hours(1)), Duration::min()), TimePoint::min());
}

TEST(FakeClockTest, SleepMovesTimeAtOnce) {
  FakeClock fake;
  TimePoint start = fake.Now();
  fake.Sleep(minutes(3));
  EXPECT_EQ(fake.Now() - start, minutes(3));
  EXPECT_EQ(fake.Slept(), minutes(3));
}

TEST(FakeClockTest, WaitUntilEndsWhenAdvancePassesTheDeadline) {
  FakeClock fake;
  std::mutex mu;
  std::condition_variable cv;
  TimePoint deadline = fake.Now() + seconds(10);
  // Starts as the opposite of the expected answer, so a result that was never written would show.
  bool result = true;
  std::thread waiter([&] {
    std::unique_lock<std::mutex> lock(mu);
    result = fake.WaitUntil(lock, cv, deadline, [] { return false; });
  });
  while (fake.TimedWaiters() == 0) std::this_thread::yield();
  fake.Advance(seconds(9));
  // At 9 s the waiter may wake, but it finds the deadline unreached and waits again without
  // leaving the list.
  EXPECT_EQ(fake.TimedWaiters(), 1);
  fake.Advance(seconds(1));
  waiter.join();
  EXPECT_FALSE(result);
}

TEST(FakeClockTest, WaitUntilEndsWhenReady) {
  FakeClock fake;
  std::mutex mu;
  std::condition_variable cv;
  bool ready = false;
  bool result = false;
  std::thread waiter([&] {
    std::unique_lock<std::mutex> lock(mu);
    result = fake.WaitUntil(lock, cv, TimePoint::max(), [&] { return ready; });
  });
  {
    std::lock_guard<std::mutex> lock(mu);
    // Set under the waiter's mutex: the thread either sees true before it waits or is already
    // waiting when the notification comes. No need to wait for it to register first.
    ready = true;
  }
  cv.notify_all();
  waiter.join();
  EXPECT_TRUE(result);
}

}  // namespace
}  // namespace platform::clock
