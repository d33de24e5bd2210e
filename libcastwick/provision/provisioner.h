// The provisioner interface: what every operating-system provisioner offers.
// A provisioner turns a freshly booted guest into a machine that runs the
// container engine with TLS. Every action on the guest is one shell command
// line handed to an SSHCommander, which runs it over the machine driver's SSH
// connection and returns its output.
//
// A provisioner is made for one machine, by detection or by its constructor,
// and used by one caller at a time. It keeps a reference to the driver, which
// must outlive it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "libcastwick/auth/options.h"
#include "libcastwick/drivers/driver.h"
#include "libcastwick/engine/options.h"
#include "libcastwick/pkgaction/pkgaction.h"
#include "libcastwick/provision/os_release.h"
#include "libcastwick/serviceaction/serviceaction.h"
#include "libcastwick/swarm/options.h"
#include "platform/errors/error.h"

namespace castwick::provision {

using pkgaction::PackageAction;
using serviceaction::ServiceAction;

// Runs one command line on the guest and returns its standard output. A
// failed command is an error that names the command, the cause and the
// output, with every PEM block in them masked.
class SSHCommander {
 public:
  virtual ~SSHCommander() = default;
  virtual platform::Result<std::string> SSHCommand(const std::string& command) = 0;
};

// The engine options file of a machine: its text and its guest path.
struct DockerOptions {
  std::string EngineOptions;
  std::string EngineOptionsPath;
};

// The data the engine option templates are filled from.
struct EngineConfigContext {
  int DockerPort = 0;
  auth::Options AuthOptions;
  engine::Options EngineOptions;
  std::string DockerOptionsDir;  // left empty by every generator of the library
};

class Provisioner : public SSHCommander {
 public:
  // Whether this provisioner serves the guest of the os-release record set
  // by SetOsReleaseInfo; false while none is set.
  virtual bool CompatibleWithHost() const = 0;
  // Renders the engine options file for an engine on `port` and names its
  // guest path. Each call adds one more label provider=<driver name> to the
  // stored engine options. Nothing is written to the guest here.
  virtual platform::Result<DockerOptions> GenerateDockerOptions(int port) = 0;
  virtual auth::Options GetAuthOptions() const = 0;
  // The guest directory of the engine's TLS files.
  virtual std::string GetDockerOptionsDir() const = 0;
  virtual drivers::Driver& GetDriver() const = 0;
  virtual const std::optional<OsRelease>& GetOsReleaseInfo() const = 0;
  virtual swarm::Options GetSwarmOptions() const = 0;
  // The guest's host name as "hostname" prints it, line end included.
  virtual platform::Result<std::string> Hostname() = 0;
  virtual platform::Status Package(const std::string& name, PackageAction action) = 0;
  // The whole provisioning run. The first failing step ends it with its
  // error; what earlier steps changed on the guest stays.
  virtual platform::Status Provision(swarm::Options swarm_options, auth::Options auth_options,
                                     engine::Options engine_options) = 0;
  virtual platform::Status Service(const std::string& name, ServiceAction action) = 0;
  // Refuses a name that is no plain host name before any command runs.
  virtual platform::Status SetHostname(const std::string& name) = 0;
  virtual void SetOsReleaseInfo(const OsRelease& info) = 0;
  // The provisioner's short name ("debian", "ubuntu(systemd)").
  virtual std::string String() const = 0;
};

// "OS type not recognized".
platform::Error ErrDetectionFailed();

// The detail of the error that a wait for the engine's port gives up with.
struct DaemonAvailableError {
  platform::Error wrapped;
};
// "Unable to verify the Docker daemon is listening: <wrapped>".
platform::Error ErrDaemonAvailable(platform::Error wrapped);

}  // namespace castwick::provision
