#include "libcastwick/provision/rancheros.h"

#include <filesystem>

#include "commands/cwkdirs/cwkdirs.h"
#include "libcastwick/cwkutils/b2d.h"
#include "libcastwick/cwkutils/wait.h"
#include "libcastwick/drivers/ssh_commands.h"
#include "libcastwick/hostname/hostname.h"
#include "libcastwick/log/log.h"
#include "libcastwick/provision/commander.h"
#include "libcastwick/provision/engine_templates.h"
#include "libcastwick/provision/steps.h"
#include "platform/httpclient/client.h"
#include "platform/shell/quote.h"
#include "platform/url/url.h"
#include "settings.h"

namespace castwick::provision {

using platform::Result;
using platform::Status;

namespace {

constexpr char kConfDir[] = "/var/lib/rancher/conf";

// "%XX" for every byte that may not stand in a path segment as it is.
std::string PathSegment(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// Fetches the engine script at `url` and runs it, only when it came over
// verified TLS and whole.
Status selectDocker(SSHCommander& c, const std::string& url) {
  auto fail = [](const std::string& why) {
    return platform::Errorf("error selecting docker: ({}) {}", why, "");
  };
  auto u = platform::url::Parse(url);
  if (!u || u->scheme != "https") return fail("the engine script must come over https: " + url);
  // The script lands in a file first: a script cut off mid-way is never
  // run. GNU wget fails on an HTTP error and checks the server's
  // certificate, also when a configuration file says otherwise; but it
  // follows a redirect to any scheme, plain HTTP included, and nothing tells
  // it to keep to https, so it follows none: the address must be the
  // script's own.
  std::string cmd = fmt::format(
      "f=$(mktemp) && {{ wget -nv --check-certificate --max-redirect=0 -O \"$f\" {} && "
      "sh \"$f\"; rc=$?; rm -f \"$f\"; exit $rc; }}",
      platform::shell::Quote(url));
  auto out = c.SSHCommand(cmd);
  if (!out) return fail(out.error().Text());
  return platform::Ok();
}

}  // namespace

RancherProvisioner::RancherProvisioner(drivers::Driver& driver)
    : GenericProvisioner(std::make_unique<GenericSSHCommander>(driver), "rancheros", kConfDir,
                         std::string(kConfDir) + "/docker", {}, driver),
      ReleasesURL(settings::kRancherOSReleases),
      ISOBase(settings::kRancherOSISOBase),
      DefaultInstallURL(settings::kEngineInstallURL) {}

std::unique_ptr<Provisioner> NewRancherProvisioner(drivers::Driver& d) {
  return std::make_unique<RancherProvisioner>(d);
}

Status RancherProvisioner::Service(const std::string& name, ServiceAction action) {
  TRY(SSHCommand(fmt::format("sudo system-docker {} {}", serviceaction::String(action),
                             platform::shell::Quote(name))));
  return platform::Ok();
}

Status RancherProvisioner::Package(const std::string& name, PackageAction action) {
  if (name == "docker" && action == PackageAction::kUpgrade) return upgrade();
  // The system's own word for an install is "enabled".
  std::string_view word;
  switch (action) {
    case PackageAction::kInstall:
      word = "enabled";
      break;
    case PackageAction::kRemove:
      word = "disable";
      break;
    case PackageAction::kUpgrade:
      word = "upgrade";
      break;
    default:
      break;
  }
  TRY(SSHCommand(fmt::format("sudo rancherctl service {} {}", word, platform::shell::Quote(name))));
  return platform::Ok();
}

Status RancherProvisioner::SetHostname(const std::string& name) {
  TRY(hostname::Check(name));
  TRY(SSHCommand(
      "sed /127.0.1.1/d /etc/hosts > /tmp/hosts && cat /tmp/hosts | sudo tee /etc/hosts"));
  TRY(GenericProvisioner::SetHostname(name));
  TRY(SSHCommand(
      fmt::format("sudo mkdir -p /var/lib/rancher/conf/cloud-config.d/  \n"
                  "sudo tee /var/lib/rancher/conf/cloud-config.d/machine-hostname.yml << EOF\n"
                  "#cloud-config\n\nhostname: {}\nEOF\n",
                  name)));
  return platform::Ok();
}

Status RancherProvisioner::Provision(swarm::Options swarm_options, auth::Options auth_options,
                                     engine::Options engine_options) {
  std::string machine = Driver.GetMachineName();
  log::Debugf("Running RancherOS provisioner on {}", machine);
  // The file will name the driver: it counts with the values.
  if (engine_options.StorageDriver.empty()) engine_options.StorageDriver = "overlay";
  TRY(std::string_view tmpl, EngineTemplate("generic_options.sh.tmpl"));
  TRY(CheckEngineValues(AsRendered(engine_options, Driver.DriverName()),
                        {FileReader::kShell, tmpl}));
  if (engine_options.StorageDriver != "overlay") {
    return platform::Errorf("Unsupported storage driver: {}", engine_options.StorageDriver);
  }
  SwarmOptions = std::move(swarm_options);
  AuthOptions = std::move(auth_options);
  EngineOptions = std::move(engine_options);
  swarm::Options swarm_run = SwarmOptions;
  swarm_run.Env = EngineOptions.Env;
  log::Debugf("Setting hostname {}", machine);
  TRY(SetHostname(machine));
  for (const std::string& p : Packages) {
    log::Debugf("Installing package {}", p);
    TRY(Package(p, PackageAction::kInstall));
  }

  const std::string& url = EngineOptions.InstallURL;
  if (url == DefaultInstallURL) {
    log::Debugf("Skipping docker engine default: {}", url);
  } else {
    log::Debugf("Selecting docker engine: {}", url);
    TRY(selectDocker(*this, url));
  }

  log::Debug("Preparing certificates");
  AuthOptions = setRemoteAuthOptions(*this);
  log::Debug("Setting up certificates");
  TRY(ConfigureAuth(*this));
  log::Debug("Configuring swarm");
  return configureSwarm(*this, swarm_run, AuthOptions);
}

Status RancherProvisioner::upgrade() {
  if (Driver.DriverName() == "virtualbox") return upgradeIso();
  log::Info("Running upgrade");
  TRY(SSHCommand("sudo rancherctl os upgrade -f --no-reboot"));
  log::Info("Upgrade succeeded, rebooting");
  // The reboot drops the connection, which is no failure.
  (void)SSHCommand("sudo reboot");
  return platform::Ok();
}

Status RancherProvisioner::upgradeIso() {
  log::Info("Stopping machine to do the upgrade...");
  TRY(Driver.Stop());
  TRY(cwkutils::WaitFor(drivers::MachineInState(Driver, state::State::kStopped)));
  std::string name = Driver.GetMachineName();
  log::Infof("Upgrading machine {}...", name);
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    return platform::Errorf("invalid machine name {}", name);
  }
  std::string base = cwkdirs::GetBaseDir();
  cwkutils::B2dUtils b2d(base);
  TRY(std::string url, getLatestISOURL(ReleasesURL, ISOBase));
  // Straight into the machine's own directory: the shared cache holds the
  // Boot2Docker image, and a refresh of it would put that one back.
  std::string dir = (std::filesystem::path(base) / "machines" / name).string();
  TRY(b2d.DownloadISO(dir, cwkutils::kImageFilename, url));
  log::Info("Starting machine back up...");
  TRY(Driver.Start());
  return cwkutils::WaitFor(drivers::MachineInState(Driver, state::State::kRunning));
}

Result<std::string> RancherISOURL(std::string_view releases, const std::string& iso_base) {
  size_t pos = 0;
  while (pos <= releases.size()) {
    size_t end = releases.find('\n', pos);
    if (end == std::string_view::npos) end = releases.size();
    std::string_view line = releases.substr(pos, end - pos);
    pos = end + 1;
    // A list written with CRLF line ends: the carriage return is no part of
    // the line.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() <= 8 || !line.starts_with("current: ")) continue;
    log::Debugf("Found {}", line);
    // current: <image>:<version>, and the version is the third field.
    size_t first = line.find(':');
    size_t second = line.find(':', first + 1);
    if (second == std::string_view::npos) break;
    std::string_view version = line.substr(second + 1);
    version = version.substr(0, version.find(':'));
    return iso_base + PathSegment(version) + "/machine-rancheros.iso";
  }
  return platform::Error("Failed to find current version");
}

Result<std::string> getLatestISOURL(const std::string& releases_url, const std::string& iso_base) {
  log::Debugf("Reading {}", releases_url);
  platform::httpclient::Client client(platform::httpclient::Options{});
  TRY(auto resp, client.Do({"GET", releases_url, {}, std::nullopt}));
  return RancherISOURL(resp.body, iso_base);
}

}  // namespace castwick::provision
