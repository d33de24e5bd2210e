// The connection check of a machine: whether its engine (or its swarm
// manager) can be reached with the machine's TLS certificates, and at which
// address.
#pragma once

#include <memory>
#include <string>

#include "libcastwick/auth/options.h"
#include "libcastwick/host/host.h"
#include "platform/errors/error.h"

namespace castwick::check {

// The detail of a failed certificate validation; the error's text tells how
// to make the certificates anew.
struct ErrCertInvalid {
  std::string wrappedErr;
  std::string hostURL;
};
platform::Error CertInvalid(const platform::Error& validation, std::string host_url);

inline constexpr std::string_view kErrSwarmNotStarted =
    "Connection to Swarm cannot be checked but the certs are valid. Maybe swarm is not started";

// What a successful check gives: the address to talk to and the TLS options
// to talk with (the host's own; it must outlive the result).
struct Connection {
  std::string DockerHost;
  const auth::Options* AuthOptions = nullptr;
};

class ConnChecker {
 public:
  virtual ~ConnChecker();
  // Blocks for up to 20 s per TLS connection tried.
  virtual platform::Result<Connection> Check(host::Host& h, bool swarm) = 0;
};

class MachineConnChecker : public ConnChecker {
 public:
  platform::Result<Connection> Check(host::Host& h, bool swarm) override;
};

// The checker callers use.
ConnChecker& DefaultConnChecker();
// Makes the default checker; called once at start-up.
void Init();

// The TLS validation of the engine at `addr` ("host:port").
platform::Status CheckCert(const std::string& addr, const auth::Options& auth);
// The swarm manager's address: the machine's address from `engine_url` with
// the port of the host's swarm address.
platform::Result<std::string> ParseSwarm(const std::string& engine_url, const host::Host& h);

}  // namespace castwick::check
