// The registry of provisioners and the detection of a guest's system.
//
// Entries are kept in the order they were registered, and detection walks
// them in that order: the first compatible entry wins. The library's members
// are registered first, so that a stock Ubuntu gets the library's member,
// which installs the engine; a caller that wants another provisioner for a
// guest several accept builds it with its constructor.
//
// The registry is written only at start-up (Init and the tool's own
// registrations, before any thread starts) and only read afterwards.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "libcastwick/drivers/driver.h"
#include "libcastwick/provision/os_release.h"
#include "libcastwick/provision/provisioner.h"

namespace castwick::provision {

struct RegisteredProvisioner {
  std::function<std::unique_ptr<Provisioner>(drivers::Driver&)> New;
};

// Stores `entry` under `name`. An entry of the same name is replaced where it
// stands, so the order of detection stays that of the first registration.
void Register(const std::string& name, RegisteredProvisioner entry);

// The entries in the order of detection.
const std::vector<std::pair<std::string, RegisteredProvisioner>>& Registered();

// Empties the registry; for Init, and for tests that register their own.
void ClearRegistry();

// Empties the registry, then registers the library's members. Called once at
// start-up, before the tool registers its own.
void Init();

class Detector {
 public:
  virtual ~Detector() = default;
  virtual platform::Result<std::unique_ptr<Provisioner>> DetectProvisioner(drivers::Driver& d) = 0;
};

// Waits for SSH, reads the guest's /etc/os-release and returns the first
// registered provisioner that accepts it.
class StandardDetector : public Detector {
 public:
  platform::Result<std::unique_ptr<Provisioner>> DetectProvisioner(drivers::Driver& d) override;
};

// StandardDetector's detection.
platform::Result<std::unique_ptr<Provisioner>> DetectProvisioner(drivers::Driver& d);

// The walk of detection for a record already read: each entry's provisioner
// is built for `d` and given `info`; the first compatible one is returned,
// the others are dropped. ErrDetectionFailed when none accepts it.
platform::Result<std::unique_ptr<Provisioner>> MatchProvisioner(drivers::Driver& d,
                                                                const OsRelease& info);

}  // namespace castwick::provision
