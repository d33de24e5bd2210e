// Text in messages: a value in double quotes with backslash escapes (the
// "%q" of the messages) and a list written as its elements between brackets
// (the "%v" of a list).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace platform::text {

// "a\"b\n" for a"b and a line end; bytes that are not valid UTF-8 or not
// printable are written as \xNN, \uNNNN or their short escapes.
std::string Quote(std::string_view s);

// "[a b c]": the elements' texts between brackets, one blank apart.
template <class Container>
std::string List(const Container& items) {
  return fmt::format("[{}]", fmt::join(items, " "));
}

}  // namespace platform::text
