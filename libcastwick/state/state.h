// The states a machine can be in, as its driver reports them.
#pragma once

#include <string_view>

namespace castwick::state {

enum class State {
  kNone = 0,
  kRunning,
  kPaused,
  kSaved,
  kStopped,
  kStopping,
  kStarting,
  kError,
  kTimeout,
};

// The state's name ("Running"); empty for kNone and for values outside the enumeration.
std::string_view String(State s);

}  // namespace castwick::state
