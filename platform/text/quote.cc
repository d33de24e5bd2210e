/*
 * Walks the text once, one ASCII byte or one decoded UTF-8 sequence at a time, and appends each
 * piece either as it is or as an escape.
 */
#include "platform/text/quote.h"

#include <cstdint>

#include "platform/text/utf8.h"

namespace platform::text {
namespace {

bool Printable(uint32_t cp) {
  // C1 controls, the byte-order mark and the line and paragraph separators
  // are escaped; everything else above ASCII is shown as it is.
  if (cp >= 0x80 && cp < 0xA0) return false;
  // U+00AD, the soft hyphen, is escaped as well, since it is usually invisible.
  if (cp == 0xAD || cp == 0xFEFF || cp == 0x2028 || cp == 0x2029) return false;
  return true;
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\x{:02x}", c);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      i++;
      continue;
    }
    uint32_t cp = 0;
    size_t n = DecodeRune(s, i, cp);
    // Only one byte is given up on a failed decode, so reading resumes at the next one: the bytes
    // E2 82 followed by a plain "a" come out as \xe2\x82a.
    if (n == 0) {
      out += fmt::format("\\x{:02x}", c);
      i++;
    } else if (!Printable(cp)) {
      // The code points that Printable refuses lie below U+10000, so four digits hold each of
      // them.
      out += fmt::format("\\u{:04x}", cp);
      i += n;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace platform::text
