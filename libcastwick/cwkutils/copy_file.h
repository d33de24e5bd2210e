// Copying a file on the local disc with its permission bits.
#pragma once

#include <string>

#include "platform/errors/error.h"

namespace castwick::cwkutils {

// Copies `src` to `dst` (created or cut to zero) and gives it the source's
// permission bits, which it has from the moment it is opened: the copy is
// never more open than the source. A copy of a file onto itself succeeds and
// changes nothing. A failed write or close of the destination is an error.
platform::Status CopyFile(const std::string& src, const std::string& dst);

}  // namespace castwick::cwkutils
