#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "pkg/lindmoor/download/download.h"
#include "pkg/lindmoor/out/out.h"
#include "platform/clock/clock.h"

namespace lindmoor::download {

platform::Result<util::lock::Releaser> lockDownload(const std::string& path) {
  // The lock is taken on a thread of its own so that the caller can tell the
  // user after 100 ms why nothing happens; the thread always finishes, its
  // own time-out bounds the wait.
  struct Handoff {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<platform::Result<util::lock::Releaser>> result;  // guarded by mu
    platform::clock::TimePoint finished{};                         // guarded by mu
  };
  auto handoff = std::make_shared<Handoff>();
  platform::clock::Clock& clock = platform::clock::Get();
  const platform::clock::TimePoint start = clock.Now();
  const platform::clock::TimePoint notice_at = start + std::chrono::milliseconds(100);
  std::thread task([handoff, path, &clock] {
    util::lock::Spec spec = util::lock::PathMutexSpec(path);
    spec.timeout = std::chrono::minutes(5);
    auto r = util::lock::Acquire(spec);
    if (!r) {
      r = platform::Error::Wrap(fmt::format("failed to acquire lock \"{}\": {}", path, spec),
                                std::move(r).error());
    }
    std::lock_guard lock(handoff->mu);
    handoff->result = std::move(r);
    handoff->finished = clock.Now();
    handoff->cv.notify_all();
  });

  auto ready = [&] { return handoff->result.has_value(); };
  std::unique_lock lock(handoff->mu);
  // Whether the lock took longer than the moment is read off the clock, not
  // off which thread ran first.
  bool in_time =
      clock.WaitUntil(lock, handoff->cv, notice_at, ready) && handoff->finished <= notice_at;
  if (!in_time) {
    lock.unlock();
    out::Step(style::Enum::WaitingWithSpinner,
              "Another lindmoor instance is downloading dependencies... ");
    lock.lock();
    clock.WaitUntil(lock, handoff->cv, platform::clock::TimePoint::max(), ready);
  }
  auto result = std::move(*handoff->result);
  lock.unlock();
  task.join();
  return result;
}

}  // namespace lindmoor::download
