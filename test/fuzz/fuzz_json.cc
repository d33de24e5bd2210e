// JSON and CBOR from peers and command output. Whatever parses is printed and
// copied, the walks that recurse once per level, so a depth past the limit
// shows as a stack overflow here.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/json/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto j = platform::json::Parse(text)) {
    nlohmann::json copy = *j;
    (void)copy.dump();
  }
  if (auto c = platform::json::ParseCBOR(std::span<const uint8_t>(data, size))) {
    nlohmann::json copy = *c;
    (void)copy.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return 0;
}
