// Waiting while another package manager holds the lock.
#include "libcastwick/cwkutils/wait.h"
#include "libcastwick/provision/steps.h"
#include "platform/text/quote.h"

namespace castwick::provision {

platform::Status waitForLock(SSHCommander& c, const std::string& command) {
  std::optional<platform::Error> other;
  auto waited = cwkutils::WaitFor([&] {
    auto out = c.SSHCommand(command);
    if (!out && out.error().Text().find("Could not get lock") != std::string::npos) return false;
    if (!out) other = std::move(out).error();
    return true;
  });
  if (other) {
    return platform::Errorf("Error running {}: {}", platform::text::Quote(command), other->Text());
  }
  if (!waited) return platform::Errorf("Failed to obtain lock: {}", waited.error().Text());
  return platform::Ok();
}

}  // namespace castwick::provision
