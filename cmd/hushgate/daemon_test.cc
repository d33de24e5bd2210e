#include "cmd/hushgate/daemon.h"

#include <atomic>
#include <future>

#include <gtest/gtest.h>

#include "platform/log/log.h"

namespace hushgate {
namespace {

using namespace std::chrono_literals;
using platform::Error;
using platform::Result;

// The machine's state as the daemon's operations leave it.
struct World {
  std::mutex mu;
  bool paused = false;
  int checks = 0;
  int pauses = 0;
  int unpauses = 0;
  std::optional<Error> fail_pause;
  std::optional<Error> fail_build;
  std::vector<std::pair<Failure, std::string>> fatals;
};

class FakeMachine : public Machine {
 public:
  explicit FakeMachine(World& w) : w_(w) {}
  Result<bool> CheckIfPaused() override {
    std::lock_guard<std::mutex> lock(w_.mu);
    w_.checks++;
    return w_.paused;
  }
  Result<std::vector<std::string>> Pause() override {
    std::lock_guard<std::mutex> lock(w_.mu);
    w_.pauses++;
    if (w_.fail_pause) return *w_.fail_pause;
    w_.paused = true;
    return std::vector<std::string>{"a", "b"};
  }
  Result<std::vector<std::string>> Unpause() override {
    std::lock_guard<std::mutex> lock(w_.mu);
    w_.unpauses++;
    w_.paused = false;
    return std::vector<std::string>{"a", "b", "c"};
  }

 private:
  World& w_;
};

template <class Pred>
bool Eventually(Pred pred) {
  auto end = std::chrono::steady_clock::now() + 5s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

class DaemonTest : public ::testing::Test {
 protected:
  DaemonTest() : clock_guard_(clock_) {}

  std::unique_ptr<Daemon> Start(bool paused_at_start = false,
                                std::chrono::nanoseconds interval = 1min) {
    world_.paused = paused_at_start;
    auto d = std::make_unique<Daemon>(
        interval, Hooks{[this]() -> Result<std::unique_ptr<Machine>> {
                          std::lock_guard<std::mutex> lock(world_.mu);
                          if (world_.fail_build) return *world_.fail_build;
                          return std::unique_ptr<Machine>(new FakeMachine(world_));
                        },
                        [this](Failure f, const std::string& msg, const Error& e) {
                          std::lock_guard<std::mutex> lock(world_.mu);
                          world_.fatals.emplace_back(f, msg + ": " + e.Text());
                        }});
    d->StartTicker();
    d->AlreadyPaused();
    d->StartLoop();
    return d;
  }

  // Sends one request and waits for its answer.
  void RequestAndWait(Daemon& d) {
    std::promise<void> answered;
    d.Request([&] { answered.set_value(); });
    ASSERT_EQ(answered.get_future().wait_for(5s), std::future_status::ready);
  }

  void WaitForTicker() {
    ASSERT_TRUE(Eventually([&] { return clock_.TimedWaiters() == 1; }));
  }

  std::vector<std::string> Lines() { return lines_.sink().Texts(); }

  platform::clock::FakeClock clock_;
  platform::clock::ScopedClock clock_guard_;
  platform::log::CaptureGuard lines_ = platform::log::CaptureLines();
  World world_;
};

TEST_F(DaemonTest, RequestWhileWatchingRunsNothingAndRestartsTheInterval) {
  auto d = Start();
  WaitForTicker();
  clock_.Advance(50s);
  RequestAndWait(*d);
  EXPECT_EQ(world_.unpauses, 0);
  // The interval counts again from the request: 50 s later nothing happened.
  WaitForTicker();
  clock_.Advance(50s);
  WaitForTicker();
  EXPECT_EQ(world_.pauses, 0);
  clock_.Advance(10s);
  ASSERT_TRUE(Eventually([&] { return Lines().size() == 5; }));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"containers paused status: false", "Got request",
                                               "Already unpaused, skipping", "Pausing...",
                                               "Paused 2 containers"}));
}

TEST_F(DaemonTest, OneIdleIntervalPausesOnceAndARequestWakes) {
  auto d = Start();
  WaitForTicker();
  clock_.Advance(1min);
  ASSERT_TRUE(Eventually([&] { return Lines().size() == 3; }));
  // Paused: the ticker is stopped, so no interval wakes the loop.
  ASSERT_TRUE(Eventually([&] { return clock_.TimedWaiters() == 0; }));
  clock_.Advance(10min);
  RequestAndWait(*d);
  EXPECT_EQ(world_.pauses, 1);
  EXPECT_EQ(world_.unpauses, 1);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"containers paused status: false", "Pausing...",
                                               "Paused 2 containers", "Got request", "Unpausing...",
                                               "Unpaused 3 containers"}));
}

TEST_F(DaemonTest, StartedWhilePausedSkipsOnceThenWaitsForARequest) {
  auto d = Start(/*paused_at_start=*/true);
  WaitForTicker();
  clock_.Advance(1min);
  ASSERT_TRUE(Eventually([&] { return Lines().size() == 2; }));
  ASSERT_TRUE(Eventually([&] { return clock_.TimedWaiters() == 0; }));
  clock_.Advance(5min);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"containers paused status: true",
                                               "Already paused, skipping"}));
  RequestAndWait(*d);
  EXPECT_EQ(world_.unpauses, 1);
}

TEST_F(DaemonTest, RequestsTogetherAreHandledOneAfterAnother) {
  auto d = Start(/*paused_at_start=*/true);
  std::atomic<int> answered{0};
  for (int i = 0; i < 5; i++) d->Request([&] { answered++; });
  ASSERT_TRUE(Eventually([&] { return answered.load() == 5; }));
  EXPECT_EQ(world_.unpauses, 1);
  auto lines = Lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Got request"), 5);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Already unpaused, skipping"), 4);
}

TEST_F(DaemonTest, AnIntervalBeyondTheClocksRangeNeverEnds) {
  // The largest interval the option takes, on a clock that has run an hour.
  auto d = Start(/*paused_at_start=*/false, std::chrono::hours(2562047));
  for (int round = 0; round < 2; round++) {
    // The loop waits with no deadline at all, and paused nothing.
    ASSERT_TRUE(Eventually([&] { return clock_.Waiters() == 1; }));
    EXPECT_EQ(clock_.TimedWaiters(), 0);
    EXPECT_EQ(world_.pauses, 0);
    clock_.Advance(1000h);
    // A request resets the ticker to the same interval.
    RequestAndWait(*d);
  }
  EXPECT_EQ(world_.pauses, 0);
}

TEST_F(DaemonTest, FailuresGoToTheExitPathWithTheirReason) {
  world_.fail_pause = Error("list running: boom");
  auto d = Start();
  WaitForTicker();
  clock_.Advance(1min);
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard<std::mutex> lock(world_.mu);
    return !world_.fatals.empty();
  }));
  EXPECT_EQ(world_.fatals[0].first, Failure::kPause);
  EXPECT_EQ(world_.fatals[0].second, "Pause: list running: boom");
  d->StopLoop();

  world_.fatals.clear();
  world_.fail_build = Error("unknown runtime type: \"podman\"");
  Daemon other(1min,
               Hooks{[this]() -> Result<std::unique_ptr<Machine>> { return *world_.fail_build; },
                     [this](Failure f, const std::string& msg, const Error& e) {
                       world_.fatals.emplace_back(f, msg + ": " + e.Text());
                     }});
  other.AlreadyPaused();
  ASSERT_EQ(world_.fatals.size(), 1u);
  EXPECT_EQ(world_.fatals[0].first, Failure::kNewRuntime);
  EXPECT_EQ(world_.fatals[0].second, "Failed runtime: unknown runtime type: \"podman\"");
}

}  // namespace
}  // namespace hushgate
