// Command output and file lines without the blanks and line ends around
// them.
#pragma once

#include <string_view>

namespace platform::text {

// `s` without leading and trailing ASCII white space (blank, tab, line feed,
// vertical tab, form feed, carriage return); empty when nothing else is there.
constexpr std::string_view TrimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}

}  // namespace platform::text
