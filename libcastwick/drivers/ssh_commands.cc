#include "libcastwick/drivers/ssh_commands.h"

#include "libcastwick/cwkutils/wait.h"
#include "libcastwick/log/log.h"

namespace castwick::drivers {

platform::Result<std::unique_ptr<ssh::Client>> GetSSHClientFromDriver(Driver& d) {
  TRY(std::string host, d.GetSSHHostname());
  TRY(int port, d.GetSSHPort());
  ssh::Auth auth;
  if (std::string key = d.GetSSHKeyPath(); !key.empty()) auth.Keys = {key};
  return ssh::NewClient(d.GetSSHUsername(), host, port, auth);
}

platform::Result<std::string> RunSSHCommandFromDriver(Driver& d, const std::string& command) {
  TRY(auto client, GetSSHClientFromDriver(d));
  return RunSSHCommand(*client, command);
}

platform::Result<std::string> RunSSHCommand(ssh::Client& client, const std::string& command) {
  log::Debugf("About to run SSH command:\n{}", command);
  auto out = client.Output(command);
  log::Debugf("SSH cmd err, output: {}: {}", out.error ? out.error->Text() : "<nil>", out.value);
  if (out.error) {
    // Each part masked on its own, so that a block in the command and one in
    // the output do not take the lines between them along.
    return platform::Errorf("ssh command error:\ncommand : {}\nerr     : {}\noutput  : {}",
                            log::MaskPEM(command), log::MaskPEM(out.error->Text()),
                            log::MaskPEM(out.value));
  }
  return out.value;
}

platform::Status WaitForSSH(Driver& d) {
  auto r = cwkutils::WaitFor([&] {
    log::Debugf("{}", "Getting to WaitForSSH function...");
    auto out = RunSSHCommandFromDriver(d, "exit 0");
    if (!out) {
      log::Debugf("Error getting ssh command 'exit 0' : {}", out.error().Text());
      return false;
    }
    return true;
  });
  if (!r) {
    return platform::Errorf("Too many retries waiting for SSH to be available.  Last error: {}",
                            r.error().Text());
  }
  return platform::Ok();
}

std::function<bool()> MachineInState(Driver& d, state::State desired) {
  return [&d, desired] {
    auto current = d.GetState();
    if (!current) {
      log::Debugf("Error getting machine state: {}", current.error().Text());
      return false;
    }
    return *current == desired;
  };
}

}  // namespace castwick::drivers
