// The error records that cross the runtime manager interface.
#include <fmt/format.h>

#include "pkg/lindmoor/cruntime/cruntime.h"
#include "platform/text/quote.h"

namespace lindmoor::cruntime {

// Only the service name is quoted, as in: service "kernel" version is 5.4.0. Required: 5.11.
std::string ErrServiceVersion::Text() const {
  return fmt::format("service {} version is {}. Required: {}", platform::text::Quote(Service),
                     Installed, Required);
}

platform::Error NewErrServiceVersion(std::string service, std::string required,
                                     std::string installed) {
  // The parameters come as required, installed, but the record holds them the other way round;
  // both are strings, so the compiler would not notice a swap.
  ErrServiceVersion detail{std::move(service), std::move(installed), std::move(required)};
  // The text is made before detail is moved from.
  std::string text = detail.Text();
  return platform::Error::WithDetail(std::move(text), std::move(detail));
}

platform::Error NewErrISOFeature(std::string missing) {
  // Copied first, because missing is moved into the detail below.
  std::string text = missing;
  return platform::Error::WithDetail(std::move(text), ErrISOFeature{std::move(missing)});
}

const platform::Error& ErrContainerRuntimeNotRunning() {
  // One instance, built on first use, so the returned reference stays valid.
  static const platform::Error err("container runtime is not running");
  return err;
}

}  // namespace lindmoor::cruntime
