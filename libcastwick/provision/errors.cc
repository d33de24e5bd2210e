// The provisioning errors that callers test for.
#include "libcastwick/provision/provisioner.h"

namespace castwick::provision {

platform::Error ErrDetectionFailed() { return platform::Error("OS type not recognized"); }

platform::Error ErrDaemonAvailable(platform::Error wrapped) {
  // The text is formatted from `wrapped` before the return moves it into the detail; in the other
  // order, Text() would read a moved-from error.
  std::string text =
      fmt::format("Unable to verify the Docker daemon is listening: {}", wrapped.Text());
  return platform::Error::WithDetail(std::move(text), DaemonAvailableError{std::move(wrapped)});
}

}  // namespace castwick::provision
