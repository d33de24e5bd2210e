// A profile file is the user's: any bytes must give a profile or an error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pkg/lindmoor/config/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)lindmoor::config::Decode(text);
  return 0;
}
