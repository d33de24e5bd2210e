// A named mutex between processes, and between threads of one process: an
// exclusive flock on a file named after the mutex in the directory of what
// it guards. The kernel drops the lock when its holder ends, also when it is
// killed, so a crashed run never leaves the mutex taken.
//
// The directory must be one where only its owner, this user, can create
// files: in a directory that others may write (the shared temporary
// directory, say), anyone could make the file first and so hold every
// process off.
//
// Waiting polls at the mutex's delay through the process clock, so tests
// drive a time-out with a fake clock.
#pragma once

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "platform/clock/clock.h"
#include "platform/errors/error.h"
#include "platform/io/fd.h"

namespace util::lock {

struct Spec {
  std::string name;  // letters, digits, '-', '_' and '.' only: it names a file
  std::string dir;   // where the file lives; made (0755) when missing
  platform::clock::Clock* clock = nullptr;  // null: the process clock
  platform::clock::Duration delay{};        // between two tries
  platform::clock::Duration timeout{};      // from the first try
};

// The mutex that guards `path`: "lm" and the first 38 digits of
// the hexadecimal SHA-1 of the path (40 characters in all), in the path's
// own directory ("." for a path without one), the process clock, 500 ms
// between tries and a 60 s time-out. Every process derives the same name
// and place from the same path.
Spec PathMutexSpec(std::string_view path);

// Holds an acquired mutex until destroyed or released. Move-only.
class Releaser {
 public:
  Releaser() = default;
  explicit Releaser(platform::io::Fd fd) : fd_(std::move(fd)) {}

  // Closing the only descriptor of the open file drops the flock.
  void Release() { fd_.Reset(); }
  bool Held() const { return static_cast<bool>(fd_); }

 private:
  platform::io::Fd fd_;
};

// Takes the mutex, trying every `delay` until `timeout` has passed since the
// first try; then fails with "timeout acquiring mutex". Refuses a directory
// that is not this user's or that others may write ("lock directory D may
// be written by other users"). Blocks the caller.
platform::Result<Releaser> Acquire(const Spec& spec);

}  // namespace util::lock

// A mutex with its field names: {Name:lm... Clock:process Delay:500ms Timeout:1m0s}.
// The directory is left out: it is the guarded path's, which the message
// around it names.
template <>
struct fmt::formatter<util::lock::Spec> : fmt::formatter<std::string_view> {
  format_context::iterator format(const util::lock::Spec& s, format_context& ctx) const;
};
