#include "libcastwick/cwkflag/flag.h"

namespace castwick::cwkflag {

// Out of line so that the vtable has one home.
Flag::~Flag() = default;

}  // namespace castwick::cwkflag
