// Decoding of HTML character references: numeric ones ("&#39;", "&#x27;")
// and the named references of HTML 4 with "&apos;" ("&amp;", "&eacute;").
#pragma once

#include <string>
#include <string_view>

namespace platform::html {

// The text with every character reference replaced by its character. What
// does not form a known reference stays as it is. As browsers do, a numeric
// reference needs no closing ';', nor do the Latin-1 names and amp, lt, gt
// and quot ("&copy2024" is "©2024"); numbers of no character (0, surrogates,
// beyond U+10FFFF) give U+FFFD, and 0x80 to 0x9F are read as Windows-1252.
std::string Unescape(std::string_view s);

}  // namespace platform::html
