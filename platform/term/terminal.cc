/*
 * Tells whether a descriptor is a terminal and counts the columns that UTF-8 text takes.
 * DisplayWidth walks the bytes, skips escape sequences, decodes one code point at a time and adds
 * 0, 1 or 2 columns as the two range tables decide.
 */
#include "platform/term/terminal.h"

#include <cstdint>

#include <unistd.h>

namespace platform::term {
namespace {

bool Wide(uint32_t cp) {
  return (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x231A && cp <= 0x231B) ||
         (cp >= 0x23E9 && cp <= 0x23EC) || cp == 0x23F0 || cp == 0x23F3 ||
         (cp >= 0x25FD && cp <= 0x25FE) || (cp >= 0x2614 && cp <= 0x2615) ||
         (cp >= 0x2648 && cp <= 0x2653) || cp == 0x267F || cp == 0x2693 || cp == 0x26A1 ||
         (cp >= 0x26AA && cp <= 0x26AB) || (cp >= 0x26BD && cp <= 0x26BE) ||
         (cp >= 0x26C4 && cp <= 0x26C5) || cp == 0x26CE || cp == 0x26D4 || cp == 0x26EA ||
         (cp >= 0x26F2 && cp <= 0x26F3) || cp == 0x26F5 || cp == 0x26FA || cp == 0x26FD ||
         cp == 0x2705 || (cp >= 0x270A && cp <= 0x270B) || cp == 0x2728 || cp == 0x274C ||
         cp == 0x274E || (cp >= 0x2753 && cp <= 0x2755) || cp == 0x2757 ||
         (cp >= 0x2795 && cp <= 0x2797) || cp == 0x27B0 || cp == 0x27BF ||
         (cp >= 0x2E80 && cp <= 0xA4CF) || (cp >= 0xAC00 && cp <= 0xD7A3) ||
         (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFE30 && cp <= 0xFE4F) ||
         (cp >= 0xFF00 && cp <= 0xFF60) || (cp >= 0xFFE0 && cp <= 0xFFE6) ||
         (cp >= 0x1F300 && cp <= 0x1F64F) || (cp >= 0x1F680 && cp <= 0x1F6FF) ||
         (cp >= 0x1F900 && cp <= 0x1F9FF) || (cp >= 0x20000 && cp <= 0x3FFFD);
}

bool ZeroWidth(uint32_t cp) {
  return (cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x200B && cp <= 0x200F) ||
         (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0x20D0 && cp <= 0x20FF);
}

}  // namespace

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

size_t DisplayWidth(std::string_view s) {
  size_t width = 0;
  size_t last = 0;  // the width of the last character
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == 0x1B && i + 1 < s.size() && s[i + 1] == '[') {
      // A control sequence: parameters up to a final byte in 0x40..0x7E.
      i += 2;
      while (i < s.size() &&
             (static_cast<unsigned char>(s[i]) < 0x40 || static_cast<unsigned char>(s[i]) > 0x7E)) {
        i++;
      }
      // Steps over the final byte. In an unfinished sequence this moves i past the end, which the
      // loop condition allows for.
      i++;
      continue;
    }
    // The lead byte gives the length; a stray continuation byte counts as a character of its own.
    size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    // The mask keeps the payload bits of the lead byte. For "é", 0xC3 0xA9, n is 2 and the mask
    // 0x1F: 3 shifted by 6, with 0x29 added, gives U+00E9.
    uint32_t cp = n == 1 ? c : c & (0xFFu >> (n + 1));
    for (size_t k = 1; k < n && i + k < s.size(); k++) {
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
    }
    i += n;
    // Must come before the ZeroWidth test, which also matches U+FE0F and would skip it. After a
    // character already two columns wide the selector adds nothing.
    if (cp == 0xFE0F && last == 1) {
      // The emoji presentation selector makes the character before it wide.
      width++;
      last = 2;
      continue;
    }
    // Control characters and marks leave last alone, so a selector after a combining mark still
    // applies to the base character.
    if (cp < 0x20 || ZeroWidth(cp)) continue;
    last = Wide(cp) ? 2 : 1;
    width += last;
  }
  return width;
}

}  // namespace platform::term
