// The engine API client for one machine: its engine URL and its TLS files.
// A client is cheap and built anew by every operation.
#pragma once

#include <string>

#include "dockerclient/client.h"
#include "libcastwick/auth/options.h"
#include "platform/errors/error.h"

namespace castwick::cwkdockerclient {

// What the client needs of a machine.
class DockerHost {
 public:
  virtual ~DockerHost();
  virtual const auth::Options* AuthOptions() const = 0;
  virtual platform::Result<std::string> URL() const = 0;
};

class RemoteDocker : public DockerHost {
 public:
  RemoteDocker(std::string host_url, const auth::Options* auth)
      : HostURL(std::move(host_url)), AuthOption(auth) {}
  const auth::Options* AuthOptions() const override { return AuthOption; }
  // "Docker Host URL not set" when HostURL is empty.
  platform::Result<std::string> URL() const override;

  std::string HostURL;
  const auth::Options* AuthOption;  // not owned
};

// A client for the host's engine, with the host's client certificate.
platform::Result<dockerclient::DockerClient> DockerClient(const DockerHost& host);

// Pulls the configuration's image, creates the container and starts it.
platform::Status CreateContainer(const DockerHost& host,
                                 const dockerclient::ContainerConfig& config,
                                 const std::string& name);

class DockerVersioner {
 public:
  virtual ~DockerVersioner();
  // The engine's version text ("20.10.24").
  virtual platform::Result<std::string> DockerVersion(const DockerHost& host) = 0;
};

// The default versioner, which asks the engine.
DockerVersioner& CurrentDockerVersioner();
platform::Result<std::string> DockerVersion(const DockerHost& host);

}  // namespace castwick::cwkdockerclient
