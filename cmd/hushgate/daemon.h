// The idle-pause daemon: one loop task that owns the idle ticker and takes the
// requests one at a time, and three guarded operations that learn, pause and
// unpause the cluster's state.
//
// After an interval without a request the loop pauses the cluster once; the
// ticker then stays stopped until a request, which unpauses the cluster when
// it is paused, restarts the interval in full and only then is answered.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/errors/error.h"

namespace hushgate {

// What the daemon does to the machine, built anew for each operation.
class Machine {
 public:
  virtual ~Machine() = default;
  // Whether any kube-system container is paused.
  virtual platform::Result<bool> CheckIfPaused() = 0;
  // Stops the kubelet and pauses the running kube-system containers; gives
  // their identifiers.
  virtual platform::Result<std::vector<std::string>> Pause() = 0;
  // Unpauses the paused containers of every namespace and starts the kubelet.
  virtual platform::Result<std::vector<std::string>> Unpause() = 0;
};

// Why the daemon gives up; each maps to a failure reason of the exit path.
enum class Failure { kNewRuntime, kCheckPaused, kPause, kUnpause };

struct Hooks {
  // Builds the machine; an error means the runtime manager cannot be built.
  std::function<platform::Result<std::unique_ptr<Machine>>()> machine;
  // Ends the process through the exit path; never returns.
  std::function<void(Failure, const std::string& message, const platform::Error&)> fatal;
};

class Daemon {
 public:
  using Answer = std::function<void()>;

  Daemon(std::chrono::nanoseconds interval, Hooks hooks);
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  // Starts the idle ticker: its first interval counts from here.
  void StartTicker();
  // The start-up check: learns whether the cluster is paused.
  void AlreadyPaused();
  // Starts the loop task.
  void StartLoop();
  // One request: `answer` is called, from the loop task, once the request has
  // been handled (after the unpause when the cluster was paused).
  void Request(Answer answer);

  // For tests: ends the loop task and waits for it.
  void StopLoop();

 private:
  void Loop();
  void RunPause();
  void RunUnpause();
  std::unique_ptr<Machine> Build();

  const std::chrono::nanoseconds interval_;
  Hooks hooks_;

  // Serialises the guarded operations and guards runtime_paused_.
  std::mutex mu_;
  bool runtime_paused_ = false;

  // The request queue and the ticker, guarded by loop_mu_. A stopped ticker
  // delivers nothing; a reset one ticks one full interval after the reset.
  std::mutex loop_mu_;
  std::condition_variable loop_cv_;
  std::deque<Answer> requests_;
  bool ticker_running_ = false;
  platform::clock::TimePoint next_tick_{};
  bool stopping_ = false;
  std::thread loop_;
};

}  // namespace hushgate
