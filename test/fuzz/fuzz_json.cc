// JSON and CBOR from peers and command output. Whatever parses is printed and
// copied, the walks that recurse once per level, so a depth past the limit
// shows as a stack overflow here.
//
// Nesting that crashes takes tens of thousands of bytes, which mutation
// rarely grows to, so each input is also read as a count and a pattern: the
// pattern repeated to up to a MiB, the way a hostile peer would send it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/json/json.h"

namespace {

void Both(std::span<const uint8_t> bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (auto j = platform::json::Parse(text)) {
    nlohmann::json copy = *j;
    (void)copy.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  if (auto c = platform::json::ParseCBOR(bytes)) {
    nlohmann::json copy = *c;
    (void)copy.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> all(data, size);
  Both(all);
  if (size < 2) return 0;
  const size_t want = size_t{data[0]} * 4096;
  std::span<const uint8_t> pattern = all.subspan(1);
  std::vector<uint8_t> repeated;
  repeated.reserve(want + pattern.size());
  while (repeated.size() < want) repeated.insert(repeated.end(), pattern.begin(), pattern.end());
  if (!repeated.empty()) Both(repeated);
  return 0;
}
