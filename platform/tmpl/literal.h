// The values of the template language's literals: quoted strings, character
// constants and numbers, as the lexer leaves them (quotes included). Not part
// of the package's interface.
#pragma once

#include <string>
#include <string_view>

#include "platform/tmpl/template.h"

namespace platform::tmpl {

// Decodes a quoted literal with its quotes; false on a bad escape.
bool Unquote(std::string_view lit, std::string& out);

// The value of a character constant ('a', '\n', '\u00e9', '\xff'): the code
// point of its one character, or the byte that a \x or octal escape gives;
// U+FFFD for a byte that is not UTF-8. False unless it holds exactly one.
bool CharValue(std::string_view lit, Value& out);

// The value of a number literal; false when it is not one. Integers that fit
// 64 bits stay integers; the rest, and literals with a fraction or an
// exponent, are floating point.
bool NumberValue(std::string_view text, Value& out);

}  // namespace platform::tmpl
