// Errors of the machine library that callers test for by kind.
#pragma once

#include <string>

#include "libcastwick/state/state.h"
#include "platform/errors/error.h"

namespace castwick::cwkerror {

// The detail of an error for a machine asked to enter the state it is already in.
struct ErrHostAlreadyInState {
  std::string Name;
  state::State State;
};

// `Machine "dev" is already running.`; the error carries the record as its detail.
platform::Error HostAlreadyInState(std::string name, state::State s);

}  // namespace castwick::cwkerror
