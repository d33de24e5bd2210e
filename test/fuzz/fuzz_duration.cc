// Durations come from the command line. Any value that parses must print and
// parse back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/text/duration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto d = platform::text::ParseDuration(text);
  if (!d) return 0;
  auto again = platform::text::ParseDuration(platform::text::FormatDuration(*d));
  if (!again || *again != *d) std::abort();
  return 0;
}
