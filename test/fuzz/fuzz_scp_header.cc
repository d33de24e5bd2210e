// The header line that a remote scp sends before a file's bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pkg/lindmoor/command/scp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  (void)lindmoor::command::ParseSourceHeader(line);
  return 0;
}
