/*
 * Turns octal text into a number in one pass, then bounds it to the permission bits: "0644" gives
 * 6*64 + 4*8 + 4 = 420.
 */
#include "pkg/lindmoor/assets/permissions.h"

#include "platform/text/quote.h"

namespace lindmoor::assets {

platform::Result<uint32_t> ParseOctal(std::string_view text) {
  if (text.empty()) {
    return platform::Errorf("parsing {}: invalid syntax", platform::text::Quote(text));
  }
  uint64_t value = 0;
  bool overflow = false;
  for (char c : text) {
    if (c < '0' || c > '7') {
      return platform::Errorf("parsing {}: invalid syntax", platform::text::Quote(text));
    }
    value = value * 8 + static_cast<uint64_t>(c - '0');
    if (value > UINT32_MAX) {
      // Held at the 32-bit limit, the next step still fits 64 bits, and the scan goes on so that a
      // later bad character is reported as invalid syntax and not as out of range.
      overflow = true;
      value = UINT32_MAX;
    }
  }
  if (overflow) {
    return platform::Errorf("parsing {}: value out of range", platform::text::Quote(text));
  }
  return static_cast<uint32_t>(value);
}

platform::Result<mode_t> ParsePermissions(std::string_view text) {
  TRY(uint32_t value, ParseOctal(text));
  if (value > kMaxPermissions) return platform::Errorf("permissions {} are above 07777", text);
  return static_cast<mode_t>(value);
}

}  // namespace lindmoor::assets
