// The engine's storage driver when the run's options name none.
#include "libcastwick/log/log.h"
#include "libcastwick/provision/steps.h"
#include "platform/shell/quote.h"
#include "platform/text/trim.h"

namespace castwick::provision {
namespace {

std::string Trim(std::string_view s) { return std::string(platform::text::TrimSpace(s)); }

}  // namespace

platform::Result<std::string> getFilesystemType(Provisioner& p, const std::string& directory) {
  auto out = p.SSHCommand("stat -f -c %T " + platform::shell::Quote(directory));
  if (!out) return platform::Errorf("Error looking up filesystem type: {}", out.error().Text());
  return Trim(*out);
}

platform::Result<std::string> decideStorageDriver(Provisioner& p, const std::string& default_driver,
                                                  const std::string& supplied) {
  if (!supplied.empty()) return supplied;
  std::string driver = default_driver;
  // aufs does not work on btrfs, which has its own driver.
  if (default_driver == "aufs") {
    TRY(std::string fs, getFilesystemType(p, "/var/lib"));
    if (fs == "btrfs") driver = "btrfs";
  }
  if (!driver.empty()) log::Debugf("No storagedriver specified, using {}\n", driver);
  return driver;
}

}  // namespace castwick::provision
