// The Kubernetes version table is data that maintainers extend by hand.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pkg/lindmoor/constants/version_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)lindmoor::constants::ParseVersionTable(text);
  return 0;
}
