/*
 * Drives the spinner with a fake clock and a real pseudo-terminal, and records each write. The
 * tests step in a fixed order: wait for a frame, wait until the thread sleeps on the clock, then
 * advance it. That makes the sequence of frames exact without real delays.
 */
#include "platform/term/spinner.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace platform::term {
namespace {

using std::chrono::milliseconds;

// Keeps every write; lets a test wait for the n-th.
class Recorder : public io::Writer {
 public:
  Result<size_t> Write(std::string_view data) override {
    std::lock_guard<std::mutex> lock(mu_);
    // The view is copied into a string, since the spinner's buffer is gone after the call.
    writes_.emplace_back(data);
    cv_.notify_all();
    return data.size();
  }
  std::vector<std::string> WaitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    // On a timeout this returns what has arrived, so a missing write fails a later assertion and
    // does not hang the test.
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return writes_.size() >= n; });
    return writes_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> writes_;
};

// Owns both ends of a pseudo-terminal; fd() is the end handed to the spinner, and stays -1 if a
// setup step fails, which the tests check first.
class Pty {
 public:
  Pty() {
    // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
    // process.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) {
      slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);  // NOLINT
    }
  }
  ~Pty() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  int fd() const { return slave_; }

 private:
  int master_ = -1;
  int slave_ = -1;
};

// Waits (in real time, bounded) until the spinner's thread sleeps on the clock.
void WaitForSleeper(clock::FakeClock& fake) {
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (fake.TimedWaiters() == 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::yield();
  }
}

TEST(Spinner, AnimatesOnTheClockAndEndsWithTheFinalMessage) {
  Pty pty;
  ASSERT_GE(pty.fd(), 0);
  clock::FakeClock fake;
  clock::ScopedClock use(fake);
  auto out = std::make_shared<Recorder>();

  Spinner s(kFramesBar, milliseconds(100), pty.fd());
  s.SetWriter(out);
  s.SetPrefix("Pulling ");
  s.SetFinalMessage("Pulling done\n");
  ASSERT_TRUE(s.Start());
  EXPECT_FALSE(s.Start());  // already running
  for (size_t n = 1; n <= 5; n++) {
    out->WaitFor(n);
    // Advancing before the thread sleeps would lose the step: the thread would then compute its
    // deadline from the later time and wait for another 100 ms.
    WaitForSleeper(fake);
    fake.Advance(milliseconds(100));
  }
  out->WaitFor(6);
  s.Stop();
  EXPECT_FALSE(s.Active());
  std::vector<std::string> w = out->WaitFor(7);
  // Six frames, one at the start and one for each of the five steps, plus the final message.
  ASSERT_EQ(w.size(), 7u);
  EXPECT_EQ(w[0], "\rPulling |");
  EXPECT_EQ(w[1], "\rPulling /");
  EXPECT_EQ(w[2], "\rPulling -");
  EXPECT_EQ(w[3], "\rPulling \\");
  EXPECT_EQ(w[4], "\rPulling |");
  EXPECT_EQ(w[6], "\r\x1b[KPulling done\n");

  // Joined: moving the clock on writes nothing more.
  fake.Advance(milliseconds(1000));
  // Waiting for 0 writes returns at once with what is recorded so far.
  EXPECT_EQ(out->WaitFor(0).size(), 7u);
}

TEST(Spinner, CircleFramesAndNoStartOffATerminal) {
  Pty pty;
  ASSERT_GE(pty.fd(), 0);
  clock::FakeClock fake;
  clock::ScopedClock use(fake);
  auto out = std::make_shared<Recorder>();

  Spinner s(kFramesBar, milliseconds(100), pty.fd());
  s.SetWriter(out);
  s.SetFrameSet(kFramesCircle);
  ASSERT_TRUE(s.Start());
  out->WaitFor(1);
  WaitForSleeper(fake);
  fake.Advance(milliseconds(99));  // short of the delay: no new frame
  fake.Advance(milliseconds(1));
  out->WaitFor(2);
  s.Stop();
  std::vector<std::string> w = out->WaitFor(3);
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[0], "\r◜");
  EXPECT_EQ(w[1], "\r◝");
  // No final message was set, so Stop only returns to the first column and erases the line.
  EXPECT_EQ(w[2], "\r\x1b[K");

  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  Spinner piped(kFramesBar, milliseconds(100), fds[1]);
  piped.SetWriter(out);
  // The writer is set, so the refusal comes from the descriptor alone: a pipe is not a terminal.
  EXPECT_FALSE(piped.Start());
  EXPECT_FALSE(piped.Active());
  piped.Stop();  // harmless
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace platform::term
