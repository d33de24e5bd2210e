// The walk over CBOR bytes that ParseCBOR makes before the library reads
// them: the library's reader recurses once per level of nesting, so what it
// is given must already be known to be shallow and well formed.
#pragma once

#include <cstdint>
#include <span>

#include "platform/errors/error.h"

namespace platform::json {

// Ok when `bytes` hold exactly one well-formed data item (RFC 8949, section
// 5.3.1) whose arrays, maps and tags nest at most `max_depth` levels, and
// whose negative integers are all at least -2^63. Uses no recursion and
// memory in proportion to the depth only.
Status ScanCBOR(std::span<const uint8_t> bytes, int max_depth);

}  // namespace platform::json
