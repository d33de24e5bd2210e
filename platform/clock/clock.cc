/*
 * Holds the process-wide pointer to the clock in use, with one clock that reads and waits on the
 * system and a fake one that moves through Sleep and Advance. A ScopedClock swaps the pointer and
 * later restores what it found, so nested guards must end in reverse order. The fake clock changes
 * its time first and then has Wake notify every registered waiter, each of which checks its own
 * deadline again.
 */
#include "platform/clock/clock.h"

#include <algorithm>
#include <thread>

namespace platform::clock {
namespace {

class RealClock : public Clock {
 public:
  TimePoint Now() override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point WallNow() override {
    return std::chrono::system_clock::now();
  }
  void Sleep(Duration d) override { std::this_thread::sleep_for(d); }
  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                 TimePoint deadline, const std::function<bool()>& ready) override {
    if (deadline == TimePoint::max()) {
      // This form returns only once `ready` holds, hence the fixed true.
      cv.wait(lock, ready);
      return true;
    }
    return cv.wait_until(lock, deadline, ready);
  }
};

RealClock real_clock;
Clock* current = &real_clock;

}  // namespace

Clock& Get() { return *current; }

TimePoint After(TimePoint from, Duration d) {
  // Compares against max - d because from + d itself could overflow, which is undefined for signed
  // counts. With `from` at 1 h and `d` at the maximum, 1 h > 0 holds and the result is clamped.
  if (d > Duration::zero() && from.time_since_epoch() > Duration::max() - d) {
    return TimePoint::max();
  }
  if (d < Duration::zero() && from.time_since_epoch() < Duration::min() - d) {
    return TimePoint::min();
  }
  return from + d;
}

ScopedClock::ScopedClock(Clock& clock) : previous_(current) { current = &clock; }
ScopedClock::~ScopedClock() { current = previous_; }

TimePoint FakeClock::Now() {
  std::lock_guard<std::mutex> lock(mu_);
  return TimePoint(now_);
}

std::chrono::system_clock::time_point FakeClock::WallNow() {
  std::lock_guard<std::mutex> lock(mu_);
  // Takes the fake reading as time since the system clock's epoch, so a new fake clock shows one
  // hour past it.
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(now_));
}

void FakeClock::Sleep(Duration d) {
  {
    // The scope ends before Wake: a waiter calls Now, which needs mu_, while holding the mutex
    // that Wake waits for, so keeping mu_ could deadlock.
    std::lock_guard<std::mutex> lock(mu_);
    now_ += d;
    slept_ += d;
  }
  Wake();
}

void FakeClock::Advance(Duration d) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    now_ += d;
  }
  Wake();
}

Duration FakeClock::Slept() {
  std::lock_guard<std::mutex> lock(mu_);
  return slept_;
}

int FakeClock::TimedWaiters() {
  std::lock_guard<std::mutex> lock(wake_mu_);
  return static_cast<int>(
      std::count_if(waiters_.begin(), waiters_.end(), [](const Waiter* w) { return w->timed; }));
}

int FakeClock::Waiters() {
  std::lock_guard<std::mutex> lock(wake_mu_);
  return static_cast<int>(waiters_.size());
}

// Lock order: wake_mu_ before a waiter's own mutex. WaitUntil therefore
// touches the list of waiters only while it does not hold its caller's lock.
void FakeClock::Wake() {
  std::lock_guard<std::mutex> guard(wake_mu_);
  for (Waiter* w : waiters_) {
    // Taking the waiter's mutex before notifying closes the gap between its
    // look at the time and its wait.
    std::lock_guard<std::mutex> lock(*w->mu);
    w->cv->notify_all();
  }
}

bool FakeClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                          TimePoint deadline, const std::function<bool()>& ready) {
  // The list holds a pointer to this stack object, so it is taken out again before either return.
  Waiter self{lock.mutex(), &cv, deadline != TimePoint::max()};
  while (true) {
    lock.unlock();
    {
      std::lock_guard<std::mutex> guard(wake_mu_);
      waiters_.push_back(&self);
    }
    // Time or state may have moved while the lock was free, so both are tested before the first
    // wait.
    lock.lock();
    while (!ready() && Now() < deadline) cv.wait(lock);
    lock.unlock();
    {
      std::lock_guard<std::mutex> guard(wake_mu_);
      std::erase(waiters_, &self);
    }
    lock.lock();
    // The state may have moved while the lock was free: look again.
    if (ready()) return true;
    // If `ready` was true and turned false again before the deadline, neither return applies and
    // the waiter registers anew.
    if (Now() >= deadline) return false;
  }
}

}  // namespace platform::clock
