#include "libcastwick/drivers/driver_options.h"

namespace castwick::drivers {

// Out of line so that the vtable has one home.
DriverOptions::~DriverOptions() = default;

}  // namespace castwick::drivers
