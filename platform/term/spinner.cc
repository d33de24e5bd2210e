/*
 * Animates a line on a background thread until told to stop. Start hands Run its own copies of the
 * writer, prefix and frames, so the setters cannot change a running animation; Stop raises stop_
 * under mu_, wakes the thread, joins it and then writes the final message. mu_ guards the shared
 * state but is released around writes and the join.
 */
#include "platform/term/spinner.h"

#include <utility>

#include "platform/term/terminal.h"

namespace platform::term {

const std::vector<std::string>& Frames(int set) {
  // Allocated once and never destroyed, so the returned references stay valid even while the
  // program exits.
  static const auto* bar = new std::vector<std::string>{"|", "/", "-", "\\"};
  static const auto* circle = new std::vector<std::string>{"◜", "◝", "◞", "◟"};
  return set == kFramesCircle ? *circle : *bar;
}

Spinner::Spinner(int frame_set, clock::Duration delay, int terminal_fd)
    : frame_set_(frame_set), delay_(delay), terminal_fd_(terminal_fd) {}

Spinner::~Spinner() { Stop(); }

void Spinner::SetWriter(std::shared_ptr<io::Writer> writer) {
  std::lock_guard<std::mutex> lock(mu_);
  writer_ = std::move(writer);
}

void Spinner::SetPrefix(std::string prefix) {
  std::lock_guard<std::mutex> lock(mu_);
  prefix_ = std::move(prefix);
}

void Spinner::SetFinalMessage(std::string message) {
  std::lock_guard<std::mutex> lock(mu_);
  final_ = std::move(message);
}

void Spinner::SetFrameSet(int set) {
  std::lock_guard<std::mutex> lock(mu_);
  frame_set_ = set;
}

bool Spinner::Active() {
  std::lock_guard<std::mutex> lock(mu_);
  return active_;
}

bool Spinner::Start() {
  std::lock_guard<std::mutex> lock(mu_);
  if (active_ || writer_ == nullptr || !IsTerminal(terminal_fd_)) return false;
  active_ = true;
  stop_ = false;
  // Kept apart from writer_, so that Stop ends the line on the writer that was animated even if
  // SetWriter was called since.
  running_writer_ = writer_;
  thread_ = std::thread(&Spinner::Run, this, writer_, prefix_, Frames(frame_set_));
  return true;
}

void Spinner::Stop() {
  std::thread t;
  std::shared_ptr<io::Writer> writer;
  std::string final_message;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!active_) return;
    stop_ = true;
    t = std::move(thread_);
    writer = std::move(running_writer_);
    final_message = final_;
  }
  cv_.notify_all();
  // mu_ must be free here: Run takes it again after each write and could not see stop_ otherwise.
  t.join();
  // Carriage return and "erase line", then what is to stay on the line.
  (void)writer->Write("\r\x1b[K" + final_message);
  std::lock_guard<std::mutex> lock(mu_);
  // Cleared only after the final message is written; until then Start returns false, so no new
  // animation can draw over it.
  active_ = false;
}

void Spinner::Run(const std::shared_ptr<io::Writer>& writer, const std::string& prefix,
                  const std::vector<std::string>& frames) {
  std::unique_lock<std::mutex> lock(mu_);
  for (size_t i = 0; !stop_; i = (i + 1) % frames.size()) {
    std::string line = "\r" + prefix + frames[i];
    // Writing without the lock keeps a slow console from blocking the setters, Active and Stop's
    // request.
    lock.unlock();
    (void)writer->Write(line);  // a console that cannot be written is no fault here
    lock.lock();
    clock::TimePoint deadline = clock::Get().Now() + delay_;
    clock::Get().WaitUntil(lock, cv_, deadline, [this] { return stop_; });
  }
}

}  // namespace platform::term
