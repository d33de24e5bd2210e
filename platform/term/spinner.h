// A terminal spinner: a line of text followed by a turning character, redrawn
// in place until stopped, then replaced by a final message.
//
// It animates only when its terminal descriptor is a terminal; its frames are
// timed by the process clock (platform/clock), so tests drive it with a fake
// clock. Thread-safe; the animation runs on a thread of its own that Stop
// joins.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/io/io.h"

namespace platform::term {

// The predefined frame sets.
inline constexpr int kFramesBar = 9;      // | / - \  (a bar turning)
inline constexpr int kFramesCircle = 40;  // U+25DC..U+25DF (a quarter circle turning)

// The frames of a set; an unknown number gives the bar.
const std::vector<std::string>& Frames(int set);

class Spinner {
 public:
  // Checks `terminal_fd` when it starts: on anything but a terminal, Start
  // does nothing.
  Spinner(int frame_set, clock::Duration delay, int terminal_fd);
  ~Spinner();
  Spinner(const Spinner&) = delete;
  Spinner& operator=(const Spinner&) = delete;

  // These take effect at the next Start.
  void SetWriter(std::shared_ptr<io::Writer> writer);
  void SetPrefix(std::string prefix);
  void SetFinalMessage(std::string message);
  void SetFrameSet(int set);

  // Starts the animation; false when it did not (not a terminal, no writer,
  // or already active).
  bool Start();
  // Stops the animation, joins its thread, erases the line and writes the
  // final message. Does nothing when not active.
  void Stop();
  bool Active();

 private:
  // The animation thread; its arguments are the thread's own copies.
  void Run(const std::shared_ptr<io::Writer>& writer, const std::string& prefix,
           const std::vector<std::string>& frames);

  std::mutex mu_;
  std::condition_variable cv_;
  int frame_set_;
  clock::Duration delay_;
  int terminal_fd_;
  std::shared_ptr<io::Writer> writer_;
  std::string prefix_;
  std::string final_;
  bool active_ = false;
  bool stop_ = false;
  std::thread thread_;
  std::shared_ptr<io::Writer> running_writer_;
};

}  // namespace platform::term
