// Versions come from profiles, command output and release lists. A parsed
// version must print as a text that parses to the same version.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/semver/semver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = platform::semver::Version::Parse(text);
  if (!v) return 0;
  auto again = platform::semver::Version::Parse(v->String());
  if (!again || again->String() != v->String()) std::abort();
  return 0;
}
