// A guest's /etc/os-release is whatever the machine holds: any bytes must
// give a record or an error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "libcastwick/provision/os_release.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)castwick::provision::NewOsRelease(text);
  return 0;
}
