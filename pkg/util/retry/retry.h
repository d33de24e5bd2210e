// One way to repeat an operation that may fail for a while: Expo calls it
// until it succeeds, waiting between attempts with randomised exponential
// back-off, and gives up with the last error once the next wait would overrun
// a limit of total time or a retry cap is reached.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/errors/error.h"

namespace util::retry {

using Duration = std::chrono::nanoseconds;

inline constexpr uint64_t kDefaultMaxRetries = 113;

// Calls `callback` until it returns success and returns that success, or the
// error of the last attempt unchanged. The first wait is `init_interval`
// spread by ±50 % (randomly, from a process-wide source); each later one
// grows by 1.5, to at most 60 s. It gives up when `max_retries` retries were
// made (0: a single attempt), or when the next wait would end more than
// `max_time` after the first attempt began (0: no limit); the attempts' own
// run time counts. Each retry is logged as "will retry after <wait>: <error>".
//
// Blocks the calling thread for the attempts and the waits, which go through
// the process-wide clock. Keeps no state between calls; safe to call from
// several threads at once. What the callback computes it hands back through
// state shared with its caller.
platform::Status Expo(const std::function<platform::Status()>& callback, Duration init_interval,
                      Duration max_time, uint64_t max_retries = kDefaultMaxRetries);

// The detail of an error that an operation marks as temporary. Expo retries
// every error alike: the mark changes only the message.
struct RetriableError {
  platform::Error Err;

  // "Temporary Error: " followed by the wrapped error's text.
  std::string Text() const;
};

// An error with the text of RetriableError{err} that carries it as its
// detail (find it with As<RetriableError>()).
platform::Error Retriable(platform::Error err);

}  // namespace util::retry
