// CoreOS: the engine comes with the image and runs under systemd. The host
// name and the engine drop-in go through cloud-config and systemd; nothing is
// installed.
#include "libcastwick/provision/coreos.h"

#include "libcastwick/hostname/hostname.h"
#include "libcastwick/log/log.h"
#include "libcastwick/provision/engine_templates.h"
#include "libcastwick/provision/generic.h"
#include "libcastwick/provision/steps.h"
#include "libcastwick/versioncmp/versioncmp.h"

namespace castwick::provision {
namespace {

class CoreOSProvisioner : public SystemdProvisioner {
 public:
  explicit CoreOSProvisioner(drivers::Driver& d) : SystemdProvisioner("coreos", d) {}

  std::string String() const override { return "coreOS"; }

  platform::Status SetHostname(const std::string& name) override {
    TRY(hostname::Check(name));
    log::Debugf("SetHostname: {}", name);
    TRY(SSHCommand(fmt::format(
        "sudo tee /var/tmp/hostname.yml << EOF\n#cloud-config\n\nhostname: {}\nEOF\n", name)));
    // The instance of the cloud-config unit that applies that file.
    TRY(SSHCommand("sudo systemctl start system-cloudinit@var-tmp-hostname.yml.service"));
    return platform::Ok();
  }

  platform::Result<DockerOptions> GenerateDockerOptions(int port) override {
    AddProviderLabel();
    TRY(std::string version, DockerClientVersion(*Commander));
    // Before 1.12.0 the engine ran as "dockerd daemon".
    platform::tmpl::Value extra = platform::tmpl::Value::object();
    extra["DaemonWord"] = versioncmp::LessThan(version, "1.12.0") ? "daemon" : "";
    // The image's drop-in clears the image's start command and adds TLS and
    // the run's options; its $DOCKER_* references are the image's own, filled
    // by systemd from the unit's environment.
    TRY(std::string_view tmpl, EngineTemplate("coreos_drop_in.conf.tmpl"));
    TRY(std::string text, RenderEngineOptions(port, tmpl, FileReader::kSystemd, extra));
    return DockerOptions{std::move(text), DaemonOptionsFile};
  }

  // The image carries everything; there is no package manager to drive.
  platform::Status Package(const std::string&, PackageAction) override { return platform::Ok(); }

  platform::Status Provision(swarm::Options s, auth::Options a, engine::Options e) override {
    TRY(std::string_view tmpl, EngineTemplate("coreos_drop_in.conf.tmpl"));
    TRY(CheckEngineValues(AsRendered(e, Driver.DriverName()), {FileReader::kSystemd, tmpl}));
    // Unlike the other members, the swarm step keeps the swarm record's own
    // environment, and the image's storage driver stays.
    SwarmOptions = std::move(s);
    AuthOptions = std::move(a);
    EngineOptions = std::move(e);
    TRY(SetHostname(Driver.GetMachineName()));
    TRY(makeDockerOptionsDir(*this));
    log::Debug("Preparing certificates");
    AuthOptions = setRemoteAuthOptions(*this);
    log::Debug("Setting up certificates");
    TRY(ConfigureAuth(*this));
    log::Debug("Configuring swarm");
    return configureSwarm(*this, SwarmOptions, AuthOptions);
  }
};

}  // namespace

std::unique_ptr<Provisioner> NewCoreOSProvisioner(drivers::Driver& d) {
  return std::make_unique<CoreOSProvisioner>(d);
}

}  // namespace castwick::provision
