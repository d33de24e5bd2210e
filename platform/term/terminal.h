// Whether a descriptor is a terminal, and how wide text shows on one.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform::term {

bool IsTerminal(int fd);

// The columns that `s` takes on a terminal: wide characters (CJK, emoji)
// take two, combining marks, joiners and variation selectors none, and
// colour escape sequences none.
size_t DisplayWidth(std::string_view s);

}  // namespace platform::term
