#include "pkg/util/retry/retry.h"

#include <mutex>
#include <random>

#include <fmt/format.h>

#include "platform/clock/clock.h"
#include "platform/log/log.h"
#include "platform/text/duration.h"

namespace util::retry {
namespace {

constexpr double kRandomizationFactor = 0.5;
constexpr double kMultiplier = 1.5;
constexpr Duration kMaxInterval = std::chrono::seconds(60);

// A uniform draw from [0, 1) of the process-wide source, seeded once.
double Uniform01() {
  static std::mutex mu;
  static std::mt19937_64 source{std::random_device{}()};
  std::lock_guard<std::mutex> lock(mu);
  return std::uniform_real_distribution<double>(0.0, 1.0)(source);
}

// A wait between half and one and a half times `current`, in whole
// nanoseconds.
Duration RandomizedWait(Duration current) {
  double cur = static_cast<double>(current.count());
  double delta = kRandomizationFactor * cur;
  double low = cur - delta;
  double high = cur + delta;
  return Duration(static_cast<int64_t>(low + Uniform01() * (high - low + 1)));
}

Duration Grow(Duration current) {
  if (static_cast<double>(current.count()) >=
      static_cast<double>(kMaxInterval.count()) / kMultiplier) {
    return kMaxInterval;
  }
  return Duration(static_cast<int64_t>(static_cast<double>(current.count()) * kMultiplier));
}

void Notify(const platform::Error& err, Duration wait) {
  platform::log::Info("will retry after {}: {}", platform::text::FormatDuration(wait), err);
}

}  // namespace

platform::Status Expo(const std::function<platform::Status()>& callback, Duration init_interval,
                      Duration max_time, uint64_t max_retries) {
  platform::clock::Clock& clock = platform::clock::Get();
  const platform::clock::TimePoint start = clock.Now();
  Duration current = init_interval;
  uint64_t retries = 0;
  while (true) {
    platform::Status status = callback();
    if (status) return status;

    if (retries >= max_retries) return status;
    ++retries;
    Duration elapsed = clock.Now() - start;
    Duration wait = RandomizedWait(current);
    current = Grow(current);
    if (max_time != Duration::zero() && elapsed + wait > max_time) return status;

    Notify(status.error(), wait);
    clock.Sleep(wait);
  }
}

std::string RetriableError::Text() const { return fmt::format("Temporary Error: {}", Err.Text()); }

platform::Error Retriable(platform::Error err) {
  RetriableError detail{std::move(err)};
  std::string text = detail.Text();
  return platform::Error::WithDetail(std::move(text), std::move(detail));
}

}  // namespace util::retry
