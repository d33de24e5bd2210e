// Permissions of files placed on a machine travel as octal text ("0644",
// "0755"); these read it, and refuse what is not octal or sets more than the
// twelve permission bits.
#pragma once

#include <cstdint>
#include <string_view>

#include <sys/types.h>

#include "platform/errors/error.h"

namespace lindmoor::assets {

inline constexpr uint32_t kMaxPermissions = 07777;

// Reads octal digits (at least one, nothing else). Fails with
// `parsing "99": invalid syntax`, or "value out of range" past 32 bits.
platform::Result<uint32_t> ParseOctal(std::string_view text);

// ParseOctal, and a value of at most 07777 ("permissions 10000 are above
// 07777" else).
platform::Result<mode_t> ParsePermissions(std::string_view text);

}  // namespace lindmoor::assets
