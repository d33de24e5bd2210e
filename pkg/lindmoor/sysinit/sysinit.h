// Control of the machine's services (the kubelet, the container runtimes and
// their sockets) through whichever service manager the machine runs: systemd,
// or OpenRC where systemd is absent. Every action is a command line run
// through a runner, so the same code controls the local machine or a remote
// one.
//
// Three rules hold throughout: the kubelet is never enabled as a boot service
// under systemd; a failed systemd operation carries the unit's journal in its
// error; and under OpenRC a systemd unit runs through a generated init script
// and a restart wrapper (GenerateInitShim).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pkg/lindmoor/assets/file.h"
#include "pkg/lindmoor/command/runner.h"
#include "platform/errors/error.h"

namespace lindmoor::sysinit {

// All that a service manager needs of a runner.
using Runner = command::CmdRunner;

// The files that run a systemd unit under OpenRC, to be copied to the machine.
using InitShim = std::vector<std::unique_ptr<assets::CopyableFile>>;

// A service manager. Each operation takes the service's name, a unit name
// such as "kubelet", "docker.service" or "cri-docker.socket". Managers keep no
// state but their runner and are made for one operation and dropped.
class Manager {
 public:
  virtual ~Manager() = default;

  // Whether the service runs. Never fails: any failure reads as not active.
  virtual bool Active(const std::string& svc) = 0;
  virtual platform::Status Disable(const std::string& svc) = 0;
  // Disables the service for boot and stops it.
  virtual platform::Status DisableNow(const std::string& svc) = 0;
  virtual platform::Status Enable(const std::string& svc) = 0;
  virtual platform::Status EnableNow(const std::string& svc) = 0;
  // Stops the service; a unit that is not loaded counts as stopped.
  virtual platform::Status ForceStop(const std::string& svc) = 0;
  // The files that let this manager run the systemd unit at `unit_path` as
  // the service `svc` (none under systemd). `binary` is the unit's program;
  // the files do not need it.
  virtual platform::Result<InitShim> GenerateInitShim(const std::string& svc,
                                                      const std::string& binary,
                                                      const std::string& unit_path) = 0;
  virtual platform::Status Mask(const std::string& svc) = 0;
  // "systemd" or "OpenRC".
  virtual std::string Name() const = 0;
  virtual platform::Status Reload(const std::string& svc) = 0;
  virtual platform::Status ResetFailed(const std::string& svc) = 0;
  virtual platform::Status Restart(const std::string& svc) = 0;
  // Starts the service; it is not enabled.
  virtual platform::Status Start(const std::string& svc) = 0;
  virtual platform::Status Stop(const std::string& svc) = 0;
  virtual platform::Status Unmask(const std::string& svc) = 0;
};

// The machine's service manager over `runner`, which must outlive it; never
// null. The first call of the process probes the machine ("systemctl
// --version" through the runner: systemd when it succeeds, else OpenRC) and
// the answer, also a negative one, holds for every later call, whatever
// runner it passes. Thread-safe.
std::unique_ptr<Manager> New(Runner& runner);

// Sets the kept answer of the probe: true for systemd, false for OpenRC,
// absent to probe again at the next New. For tests, which must start from a
// known state.
void SetCachedSystemdCheck(std::optional<bool> uses_systemd);

// Builds the package's table: parses the init-script template. main calls it
// at start-up; a fault ends the process. Without it, the first
// GenerateInitShim does the same.
void Init();

}  // namespace lindmoor::sysinit
