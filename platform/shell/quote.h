// Quoting for the POSIX shell, so that outside text (versions, identifiers,
// paths, image names) put into a command text stays data: it is one word, or
// the literal inside of a double-quoted string, whatever bytes it holds.
// Plain values come out unchanged byte for byte, so the command lines of the
// usual case read as if written by hand.
#pragma once

#include <string>
#include <string_view>

namespace platform::shell {

// `s` as one shell word. A value made only of letters, digits and
// "_@%+=:,./-" is returned as it is; any other is put in single quotes, each
// single quote inside written as '\''. The empty text becomes ''.
std::string Quote(std::string_view s);

// `s` for the inside of a double-quoted shell string: "$", "`", "\" and the
// double quote get a backslash in front; every other byte, line ends
// included, stands for itself there.
std::string QuoteInDouble(std::string_view s);

}  // namespace platform::shell
