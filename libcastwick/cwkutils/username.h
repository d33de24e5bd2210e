// The name of the user the library works for, as it goes into certificates.
#pragma once

#include <string>

namespace castwick::cwkutils {

// $USER, or "unknown" when it is unset or empty.
std::string GetUsername();

}  // namespace castwick::cwkutils
