#include "libcastwick/provision/boot2docker.h"

#include "commands/cwkdirs/cwkdirs.h"
#include "libcastwick/cwkutils/b2d.h"
#include "libcastwick/cwkutils/wait.h"
#include "libcastwick/drivers/ssh_commands.h"
#include "libcastwick/hostname/hostname.h"
#include "libcastwick/log/log.h"
#include "libcastwick/provision/engine_templates.h"
#include "libcastwick/provision/engine_values.h"
#include "libcastwick/provision/generic.h"
#include "libcastwick/provision/steps.h"
#include "platform/net/dial.h"
#include "platform/shell/quote.h"
#include "platform/text/quote.h"

namespace castwick::provision {

using platform::Result;
using platform::Status;

namespace {

constexpr int kEnginePort = 2376;
constexpr auto kContactTimeout = std::chrono::seconds(5);

}  // namespace

Boot2DockerProvisioner::Boot2DockerProvisioner(drivers::Driver& driver)
    : Commander(std::make_unique<GenericSSHCommander>(driver)), Driver(driver) {}

std::unique_ptr<Provisioner> NewBoot2DockerProvisioner(drivers::Driver& d) {
  return std::make_unique<Boot2DockerProvisioner>(d);
}

bool Boot2DockerProvisioner::CompatibleWithHost() const {
  return OsReleaseInfo && OsReleaseInfo->ID == "boot2docker";
}

Result<std::string> Boot2DockerProvisioner::SSHCommand(const std::string& command) {
  return Commander->SSHCommand(command);
}

Result<std::string> Boot2DockerProvisioner::Hostname() { return SSHCommand("hostname"); }

Status Boot2DockerProvisioner::SetHostname(const std::string& name) {
  TRY(hostname::Check(name));
  TRY(SSHCommand(fmt::format(
      "sudo /usr/bin/sethostname {} && echo {} | sudo tee /var/lib/boot2docker/etc/hostname", name,
      platform::text::Quote(name))));
  return platform::Ok();
}

Status Boot2DockerProvisioner::Service(const std::string& name, ServiceAction action) {
  TRY(SSHCommand(fmt::format("sudo /etc/init.d/{} {}", platform::shell::Quote(name),
                             serviceaction::String(action))));
  return platform::Ok();
}

Status Boot2DockerProvisioner::Package(const std::string& name, PackageAction action) {
  if (name == "docker" && action == PackageAction::kUpgrade) return upgradeIso();
  return platform::Ok();
}

Result<DockerOptions> Boot2DockerProvisioner::GenerateDockerOptions(int port) {
  EngineOptions = AsRendered(std::move(EngineOptions), Driver.DriverName());
  // The image's init script sources the profile. DOCKER_STORAGE stands
  // outside any quotes there, so the storage driver is one shell word.
  TRY(std::string_view profile, EngineTemplate("boot2docker_profile.sh.tmpl"));
  TRY(CheckEngineValues(EngineOptions, {FileReader::kShell, profile}));
  TRY(auto t, platform::tmpl::Template::Parse("engineConfig", profile, EngineTemplateOptions()));
  TRY(std::string text, t.Execute(ContextData({port, AuthOptions, EngineOptions, ""})));
  return DockerOptions{std::move(text), std::string(kOptionsDir) + "/profile"};
}

Status Boot2DockerProvisioner::Provision(swarm::Options swarm_options, auth::Options auth_options,
                                         engine::Options engine_options) {
  if (engine_options.StorageDriver.empty()) engine_options.StorageDriver = "overlay2";
  // Values the profile cannot carry, the driver it will name among them, are
  // refused before the guest is touched.
  TRY(std::string_view profile, EngineTemplate("boot2docker_profile.sh.tmpl"));
  TRY(CheckEngineValues(AsRendered(engine_options, Driver.DriverName()),
                        {FileReader::kShell, profile}));
  SwarmOptions = std::move(swarm_options);
  AuthOptions = std::move(auth_options);
  EngineOptions = std::move(engine_options);
  swarm::Options swarm_run = SwarmOptions;
  swarm_run.Env = EngineOptions.Env;

  TRY(SetHostname(Driver.GetMachineName()));
  TRY(WaitForDocker(*this, kEnginePort));
  TRY(makeDockerOptionsDir(*this));
  AuthOptions = setRemoteAuthOptions(*this);
  TRY(ConfigureAuth(*this));
  TRY(configureSwarm(*this, swarm_run, AuthOptions));
  AttemptIPContact(kEnginePort);
  return platform::Ok();
}

void Boot2DockerProvisioner::AttemptIPContact(int port) {
  auto ip = Driver.GetIP();
  if (!ip) {
    log::Warnf("Could not get IP address for created machine: {}", ip.error().Text());
    return;
  }
  if (platform::net::Probe(*ip, port, kContactTimeout)) return;
  log::Warnf(
      "\nThis machine has been allocated an IP address, but Castwick could not\n"
      "reach it successfully.\n\n"
      "SSH for the machine should still work, but connecting to exposed ports, such as\n"
      "the Docker daemon port (usually <ip>:{}), may not work properly.\n\n"
      "You may need to add the route manually, or use another related workaround.\n\n"
      "This could be due to a VPN, proxy, or host file configuration issue.\n\n"
      "You also might want to clear any VirtualBox host only interfaces you are not using.",
      kEnginePort);
}

Status Boot2DockerProvisioner::upgradeIso() {
  cwkutils::B2dUtils b2d(cwkdirs::GetBaseDir());
  // The driver's image address, when its stored form has one.
  std::string url;
  if (auto j = Driver.ToJSON(); j.is_object()) {
    if (auto it = j.find("Boot2DockerURL"); it != j.end() && it->is_string()) {
      url = it->get<std::string>();
    }
  }
  log::Info("Stopping machine to do the upgrade...");
  TRY(Driver.Stop());
  TRY(cwkutils::WaitFor(drivers::MachineInState(Driver, state::State::kStopped)));
  std::string name = Driver.GetMachineName();
  log::Infof("Upgrading machine {}...", platform::text::Quote(name));
  TRY(b2d.CopyIsoToMachineDir(url, name));
  log::Info("Starting machine back up...");
  TRY(Driver.Start());
  return cwkutils::WaitFor(drivers::MachineInState(Driver, state::State::kRunning));
}

}  // namespace castwick::provision
