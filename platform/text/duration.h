// Durations as people write and read them: "1m30s", "281.25ms", "1.5s".
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/errors/error.h"

namespace platform::text {

using Duration = std::chrono::nanoseconds;

// The usual text form: hours, minutes and seconds with their units ("1h2m3.5s",
// "1m0s"); below a second the largest fitting unit ("1.5ms", "500µs", "7ns");
// zero is "0s".
std::string FormatDuration(Duration d);

// Reads one or more decimal numbers, each with an optional fraction and a unit
// (h, m, s, ms, us, µs, ns), with an optional sign before the first: "30s",
// "1m30s", "-1.5h". "0" alone is zero. A value beyond the range of
// nanoseconds in 64 bits is an error.
Result<Duration> ParseDuration(std::string_view s);

}  // namespace platform::text
