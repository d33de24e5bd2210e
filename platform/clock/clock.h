// The one clock of the program. Every sleep, deadline and timer wait goes
// through the process-wide Clock, so that tests can put a FakeClock in its
// place and test a three-minute wait in a millisecond.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform::clock {

using Duration = std::chrono::nanoseconds;
using TimePoint = std::chrono::time_point<std::chrono::steady_clock, Duration>;

class Clock {
 public:
  virtual ~Clock() = default;
  // A monotonic reading.
  virtual TimePoint Now() = 0;
  // The wall-clock time, for text shown to people.
  virtual std::chrono::system_clock::time_point WallNow() = 0;
  virtual void Sleep(Duration d) = 0;
  // Waits on `cv` (whose mutex `lock` holds) until `ready` is true or the
  // clock reaches `deadline`; returns the last value of `ready`. A deadline of
  // TimePoint::max() waits for `ready` alone.
  virtual bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                         TimePoint deadline, const std::function<bool()>& ready) = 0;
};

// `from` moved on by `d`; a moment beyond the clock's range is
// TimePoint::max(), which every wait takes as never.
TimePoint After(TimePoint from, Duration d);

// The process-wide clock: the real one unless a test replaced it.
Clock& Get();

// Installs `clock` for as long as the guard lives. Not thread-safe: install
// before starting the threads that use it.
class ScopedClock {
 public:
  explicit ScopedClock(Clock& clock);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  Clock* previous_;
};

// A clock that moves only when told to. Sleep moves it forward by the time
// slept (and wakes the waiters whose deadline that reaches), so code that
// sleeps runs at once; WaitUntil blocks until Advance or a Sleep of another
// thread reaches the deadline. Sleep and Advance take the mutexes of the
// waiting threads, so neither may be called while holding one of them.
class FakeClock : public Clock {
 public:
  TimePoint Now() override;
  std::chrono::system_clock::time_point WallNow() override;
  void Sleep(Duration d) override;
  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                 TimePoint deadline, const std::function<bool()>& ready) override;

  void Advance(Duration d);
  // The total time slept through Sleep.
  Duration Slept();
  // How many threads are inside WaitUntil with a finite deadline.
  int TimedWaiters();
  // How many threads are inside WaitUntil, with a deadline or without.
  int Waiters();

 private:
  struct Waiter {
    std::mutex* mu;
    std::condition_variable* cv;
    bool timed;
  };
  void Wake();

  std::mutex mu_;       // guards now_ and slept_
  std::mutex wake_mu_;  // guards waiters_
  Duration now_{std::chrono::hours(1)};
  Duration slept_{0};
  std::vector<Waiter*> waiters_;
};

}  // namespace platform::clock
