// UTF-8: writing a code point, and reading one back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::text {

// Appends the UTF-8 form of a code point; U+FFFD for one that has none
// (a surrogate or a value above U+10FFFF).
void AppendRune(std::string& out, uint32_t cp);

// The length of the valid UTF-8 sequence at s[i], with its code point in cp;
// 0 when the bytes there are not valid UTF-8 (over-long forms and surrogates
// included).
size_t DecodeRune(std::string_view s, size_t i, uint32_t& cp);

}  // namespace platform::text
