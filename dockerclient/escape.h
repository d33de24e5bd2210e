// Escaping of values put into request URLs. Internal to the package.
#pragma once

#include <string>
#include <string_view>

namespace castwick::dockerclient {

// One query value: all but letters, digits and -_.~ as %XX, a space as "+".
std::string QueryEscape(std::string_view s);
// One path segment: all but letters, digits and -_.~ as %XX, and a segment
// that is "." or ".." as %2E each, so that an id can never reach another path.
std::string PathEscape(std::string_view s);

}  // namespace castwick::dockerclient
