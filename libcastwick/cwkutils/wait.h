// Bounded polling: try a check a fixed number of times with a pause between
// tries. The pauses go through the process clock, so tests do not sleep.
#pragma once

#include <chrono>
#include <functional>

#include "platform/errors/error.h"

namespace castwick::cwkutils {

// Calls `check` up to `attempts` times, pausing `pause` after each try that
// answered false (also after the last). An error from the check ends the wait
// with that error; true ends it with success. Used up (or `attempts` <= 0):
// "Maximum number of retries (N) exceeded".
platform::Status WaitForSpecificOrError(const std::function<platform::Result<bool>()>& check,
                                        int attempts, std::chrono::nanoseconds pause);
platform::Status WaitForSpecific(const std::function<bool()>& check, int attempts,
                                 std::chrono::nanoseconds pause);
// 60 tries, 3 s apart.
platform::Status WaitFor(const std::function<bool()>& check);

}  // namespace castwick::cwkutils
