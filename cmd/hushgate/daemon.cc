#include "cmd/hushgate/daemon.h"

#include "platform/log/log.h"

namespace hushgate {

using platform::clock::TimePoint;
namespace log = platform::log;

Daemon::Daemon(std::chrono::nanoseconds interval, Hooks hooks)
    : interval_(interval), hooks_(std::move(hooks)) {}

Daemon::~Daemon() { StopLoop(); }

void Daemon::StartTicker() {
  std::lock_guard<std::mutex> lock(loop_mu_);
  ticker_running_ = true;
  next_tick_ = platform::clock::After(platform::clock::Get().Now(), interval_);
}

std::unique_ptr<Machine> Daemon::Build() {
  auto machine = hooks_.machine();
  if (!machine) {
    hooks_.fatal(Failure::kNewRuntime, "Failed runtime", machine.error());
    return nullptr;
  }
  return std::move(*machine);
}

void Daemon::AlreadyPaused() {
  std::lock_guard<std::mutex> lock(mu_);
  auto machine = Build();
  if (!machine) return;
  auto paused = machine->CheckIfPaused();
  if (!paused) {
    hooks_.fatal(Failure::kCheckPaused, "Fail check if container paused", paused.error());
    return;
  }
  runtime_paused_ = *paused;
  log::Printf("containers paused status: {}", runtime_paused_);
}

void Daemon::RunPause() {
  std::lock_guard<std::mutex> lock(mu_);
  if (runtime_paused_) {
    log::Line("Already paused, skipping");
    return;
  }
  log::Line("Pausing...");
  auto machine = Build();
  if (!machine) return;
  auto ids = machine->Pause();
  if (!ids) {
    hooks_.fatal(Failure::kPause, "Pause", ids.error());
    return;
  }
  runtime_paused_ = true;
  log::Printf("Paused {} containers", ids->size());
}

void Daemon::RunUnpause() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!runtime_paused_) {
    log::Line("Already unpaused, skipping");
    return;
  }
  log::Line("Unpausing...");
  auto machine = Build();
  if (!machine) return;
  auto ids = machine->Unpause();
  if (!ids) {
    hooks_.fatal(Failure::kUnpause, "Unpause", ids.error());
    return;
  }
  runtime_paused_ = false;
  log::Printf("Unpaused {} containers", ids->size());
}

void Daemon::StartLoop() {
  loop_ = std::thread([this] { Loop(); });
}

void Daemon::StopLoop() {
  {
    std::lock_guard<std::mutex> lock(loop_mu_);
    stopping_ = true;
  }
  loop_cv_.notify_all();
  if (loop_.joinable()) loop_.join();
}

void Daemon::Request(Answer answer) {
  {
    std::lock_guard<std::mutex> lock(loop_mu_);
    requests_.push_back(std::move(answer));
  }
  loop_cv_.notify_all();
}

void Daemon::Loop() {
  auto& clock = platform::clock::Get();
  std::unique_lock<std::mutex> lock(loop_mu_);
  while (true) {
    // With the ticker stopped and no request there is nothing to wake for.
    TimePoint deadline = ticker_running_ ? next_tick_ : TimePoint::max();
    clock.WaitUntil(lock, loop_cv_, deadline, [&] {
      return stopping_ || !requests_.empty() || (ticker_running_ && clock.Now() >= next_tick_);
    });
    if (stopping_) return;
    if (!requests_.empty()) {
      // A request and a due tick may both be ready; the request goes first,
      // and the tick it stops is not delivered.
      Answer answer = std::move(requests_.front());
      requests_.pop_front();
      ticker_running_ = false;
      lock.unlock();
      log::Line("Got request");
      RunUnpause();
      lock.lock();
      ticker_running_ = true;
      next_tick_ = platform::clock::After(clock.Now(), interval_);
      lock.unlock();
      answer();
      lock.lock();
      continue;
    }
    if (ticker_running_ && clock.Now() >= next_tick_) {
      ticker_running_ = false;
      lock.unlock();
      RunPause();
      lock.lock();
    }
  }
}

}  // namespace hushgate
