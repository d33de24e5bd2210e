// Parsing JSON and CBOR that came from outside the process (a peer's answer,
// a command's output) into nlohmann::json, bounded in size, in nesting and in
// the number of values.
//
// The library's own parse of JSON text is iterative, but copying, printing and
// comparing a value recurse once per level, and so does its CBOR reader, on
// arrays and maps and on strings of indefinite length alike: a few hundred
// kilobytes of openings would end the process with a stack overflow in
// whatever touches them. So CBOR is first walked without recursion and
// refused when it nests deeper than the limit or is not well formed, before
// the library reads it; and a value that these functions return is never
// deeper than its limit, so every later walk over it is bounded too.
//
// A value costs far more memory than its bytes (an empty array of CBOR is
// one byte and some 64 bytes once decoded), so the number of values is
// bounded as well as the length: with the defaults no decode holds more than
// a few hundred MiB. No exception leaves these functions, not even when
// memory runs out: that is an error like any other.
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
  // In CBOR a tag counts as a level too, and the chunks of a string of
  // indefinite length are never strings of indefinite length themselves.
  int max_depth = 256;
  // Values of every kind, containers included: [1,{"a":2}] holds 4.
  size_t max_values = size_t{1} << 20;
};

// One JSON value, with nothing but white space after it. The error of text
// that is not JSON is the library's own message; a NUL byte anywhere is an
// error too.
Result<nlohmann::json> Parse(std::string_view text, const Limits& limits = {});
// One well-formed CBOR data item, with nothing after it. A negative integer
// below -2^63 is an error, never another number.
Result<nlohmann::json> ParseCBOR(std::span<const uint8_t> bytes, const Limits& limits = {});

}  // namespace platform::json
