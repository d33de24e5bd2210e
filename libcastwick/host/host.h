// The record of one machine and what can be done to it: start, stop, kill and
// restart through its driver, each waiting until the driver reports the state
// asked for; the wait for its engine, the engine's version and upgrade; the
// provisioning runs through the provisioner that detection picks; SSH access.
//
// A Host belongs to its caller and keeps no state of its own beyond its
// fields: the machine's state lives in the driver and on the guest. The waits
// block the calling thread (through the process clock). One caller acts on one
// host at a time.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "libcastwick/auth/options.h"
#include "libcastwick/drivers/driver.h"
#include "libcastwick/engine/options.h"
#include "libcastwick/recordjson/recordjson.h"
#include "libcastwick/ssh/client.h"
#include "libcastwick/swarm/options.h"
#include "platform/errors/error.h"

namespace castwick::host {

// The engine port every engine wait of a host uses.
inline constexpr int kEnginePort = 2376;

// What a machine was made with.
struct Options {
  std::string Driver;
  int Memory = 0;
  int Disk = 0;
  std::optional<engine::Options> EngineOptions;
  std::optional<swarm::Options> SwarmOptions;
  std::optional<auth::Options> AuthOptions;
};

// Makes SSH clients for machines.
class SSHClientCreator {
 public:
  virtual ~SSHClientCreator();
  virtual platform::Result<std::unique_ptr<ssh::Client>> CreateSSHClient(drivers::Driver& d) = 0;
};

// A client of the default kind for the address, port, user and key that the
// given driver reports; it looks at no other driver.
class StandardSSHClientCreator : public SSHClientCreator {
 public:
  platform::Result<std::unique_ptr<ssh::Client>> CreateSSHClient(drivers::Driver& d) override;
};

class Host {
 public:
  int ConfigVersion = 0;
  std::unique_ptr<drivers::Driver> Driver;
  std::string DriverName;
  std::optional<Options> HostOptions;
  std::string Name;
  // The driver's own stored form; not part of the JSON form.
  std::string RawDriver;

  platform::Result<std::string> RunSSHCommand(const std::string& command);
  platform::Result<std::unique_ptr<ssh::Client>> CreateSSHClient();

  platform::Status Start();
  platform::Status Stop();
  platform::Status Kill();
  // A stopped machine is started; a running one restarted through its
  // driver; one in any other state is left alone. The engine is waited for
  // in every case.
  platform::Status Restart();
  // Waits until the engine listens on kEnginePort.
  platform::Status WaitForDocker();

  // The engine's version text, asked of the engine over TLS.
  platform::Result<std::string> DockerVersion();
  // Engines up to 1.13.1 are purged and provisioned anew (but on the disc
  // image systems); later ones are upgraded as a package and restarted.
  platform::Status Upgrade();

  platform::Result<std::string> URL();
  // The machine's TLS options, or null when the host has no options.
  const auth::Options* AuthOptions() const;

  // A full provisioning run with the host's options.
  platform::Status Provision();
  // A provisioning run without swarm: how the server certificate is made anew.
  platform::Status ConfigureAuth();
  // Makes the local authority and client certificate anew, then ConfigureAuth.
  platform::Status ConfigureAllAuth();

  // The record's JSON form: every field under its own name but RawDriver;
  // the driver as its own stored form, absent options as null.
  recordjson::Json ToJSON() const;

 private:
  platform::Status RunActionForState(const std::function<platform::Status()>& action,
                                     state::State desired);
  platform::Status DriverAction(std::string_view verb, std::string_view done,
                                platform::Status (drivers::Driver::*action)(),
                                state::State desired);
};

// The creator that Host::CreateSSHClient goes through.
SSHClientCreator& StdSSHClientCreator();

// Compiles the host-name pattern that the provisioners' host-name steps
// apply (libcastwick/hostname). Called once at start-up.
void Init();

}  // namespace castwick::host
