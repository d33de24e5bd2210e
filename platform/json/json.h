// Parsing JSON and CBOR that came from outside the process (a peer's answer,
// a command's output) into nlohmann::json, bounded in size and in nesting.
//
// The library's own parse of JSON text is iterative, but copying, printing and
// comparing a value recurse once per level, and so does its CBOR reader: a
// value nested a few hundred thousand levels deep, a few hundred kilobytes of
// brackets, would end the process with a stack overflow in whatever touches it
// next. A value that these functions return is never deeper than its limit,
// so every later walk over it is bounded too. No exception leaves them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/errors/error.h"

namespace platform::json {

struct Limits {
  // The input's length in bytes.
  size_t max_size = size_t{64} << 20;
  // Arrays and objects inside one another: [] is 1, [[1]] is 2, a number 0.
  int max_depth = 256;
};

// One JSON value, with nothing but white space after it. The error of text
// that is not JSON is the library's own message.
Result<nlohmann::json> Parse(std::string_view text, const Limits& limits = {});
// One CBOR data item, with nothing after it.
Result<nlohmann::json> ParseCBOR(std::span<const uint8_t> bytes, const Limits& limits = {});

}  // namespace platform::json
