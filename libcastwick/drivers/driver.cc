#include "libcastwick/drivers/driver.h"

namespace castwick::drivers {

// Out of line so that the vtable has one home.
Driver::~Driver() = default;

nlohmann::json Driver::ToJSON() const { return nlohmann::json::object(); }

}  // namespace castwick::drivers
