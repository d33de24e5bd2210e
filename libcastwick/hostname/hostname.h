// The names the library gives machines as host names. A name enters the
// guest's command lines as it is, so only a letter or digit followed by
// letters, digits, hyphens and dots is accepted.
#pragma once

#include <string_view>

#include "platform/errors/error.h"

namespace castwick::hostname {

// Whether `name` is such a host name.
bool Valid(std::string_view name);

// Valid, or an error that shows the name refused.
platform::Status Check(std::string_view name);

// Compiles the pattern; called once at start-up, so that a bad pattern ends
// the process there. Valid builds it on first use too.
void Init();

}  // namespace castwick::hostname
