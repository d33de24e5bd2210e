/*
 * Builds the error for a machine already in the requested state, as text and typed detail.
 */
#include "libcastwick/cwkerror/cwkerror.h"

#include <cctype>

#include "platform/text/quote.h"

namespace castwick::cwkerror {

platform::Error HostAlreadyInState(std::string name, state::State s) {
  std::string word(state::String(s));
  // The cast matters: tolower is undefined for negative char values.
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string text = fmt::format("Machine {} is already {}.", platform::text::Quote(name), word);
  return platform::Error::WithDetail(std::move(text), ErrHostAlreadyInState{std::move(name), s});
}

}  // namespace castwick::cwkerror
