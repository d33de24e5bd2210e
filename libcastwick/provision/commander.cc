#include "libcastwick/provision/commander.h"

#include <utility>

#include "libcastwick/drivers/ssh_commands.h"
#include "libcastwick/log/log.h"
#include "libcastwick/ssh/external_client.h"
#include "libcastwick/ssh/native_client.h"

namespace castwick::provision {

ClientMaker DriverClientMaker() {
  return [](drivers::Driver& d) { return drivers::GetSSHClientFromDriver(d); };
}

GenericSSHCommander::GenericSSHCommander(drivers::Driver& driver, ClientMaker maker)
    : Driver(driver), maker_(std::move(maker)) {}

platform::Result<std::string> GenericSSHCommander::SSHCommand(const std::string& command) {
  TRY(auto client, maker_(Driver));
  return drivers::RunSSHCommand(*client, command);
}

RedHatSSHCommander::RedHatSSHCommander(drivers::Driver& driver, ClientMaker maker)
    : Driver(driver), maker_(std::move(maker)) {}

platform::Result<std::string> RedHatSSHCommander::SSHCommand(const std::string& command) {
  TRY(auto client, maker_(Driver));
  log::Debugf("About to run SSH command:\n{}", command);
  platform::Outcome<std::string> out;
  if (auto* ext = dynamic_cast<ssh::ExternalClient*>(client.get())) {
    // The client is made for this one call, so its arguments may change.
    ext->BaseArgs.push_back("-tt");
    out = ext->Output(command);
  } else if (auto* native = dynamic_cast<ssh::NativeClient*>(client.get())) {
    out = native->OutputWithPty(command);
  }
  log::Debugf("SSH cmd err, output: {}: {}", out.error ? out.error->Text() : "<nil>", out.value);
  if (out.error) {
    // Command lines and their output carry certificates and keys.
    return platform::Errorf(
        "something went wrong running an SSH command\ncommand : {}\nerr     : {}\noutput  : {}",
        log::MaskPEM(command), log::MaskPEM(out.error->Text()), log::MaskPEM(out.value));
  }
  return out.value;
}

}  // namespace castwick::provision
