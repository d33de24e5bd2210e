/*
 * Looks a state's name up in a table that must keep the enumeration's order; a negative value
 * casts to a huge index and so gives the empty name.
 */
#include "libcastwick/state/state.h"

#include <array>

namespace castwick::state {

std::string_view String(State s) {
  static constexpr std::array<std::string_view, 9> kNames = {
      "", "Running", "Paused", "Saved", "Stopped", "Stopping", "Starting", "Error", "Timeout"};
  auto i = static_cast<size_t>(s);
  return i < kNames.size() ? kNames[i] : std::string_view();
}

}  // namespace castwick::state
