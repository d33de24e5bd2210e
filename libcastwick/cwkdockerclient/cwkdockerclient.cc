#include "libcastwick/cwkdockerclient/cwkdockerclient.h"

#include "libcastwick/cert/cert.h"

namespace castwick::cwkdockerclient {
namespace {

class EngineVersioner : public DockerVersioner {
 public:
  platform::Result<std::string> DockerVersion(const DockerHost& host) override {
    auto version = [&]() -> platform::Result<std::string> {
      TRY(dockerclient::DockerClient client, DockerClient(host));
      TRY(dockerclient::VersionInfo v, client.Version());
      return v.Version;
    }();
    if (!version) {
      return platform::Errorf("Unable to query docker version: {}", version.error());
    }
    return version;
  }
};

}  // namespace

DockerHost::~DockerHost() = default;
DockerVersioner::~DockerVersioner() = default;

platform::Result<std::string> RemoteDocker::URL() const {
  if (HostURL.empty()) return platform::Error("Docker Host URL not set");
  return HostURL;
}

platform::Result<dockerclient::DockerClient> DockerClient(const DockerHost& host) {
  TRY(std::string url, host.URL());
  const auth::Options* auth = host.AuthOptions();
  if (auth == nullptr) return platform::Error("Unable to read TLS config: no TLS options");
  auto tls = cert::ReadTLSConfig(url, *auth);
  if (!tls) return platform::Errorf("Unable to read TLS config: {}", tls.error());
  return dockerclient::NewDockerClient(
      url, platform::httpclient::TLS{std::move(tls->ca_pem), std::move(tls->cert_pem),
                                     std::move(tls->key_pem)});
}

platform::Status CreateContainer(const DockerHost& host,
                                 const dockerclient::ContainerConfig& config,
                                 const std::string& name) {
  TRY(dockerclient::DockerClient client, DockerClient(host));
  if (auto r = client.PullImage(config.Image); !r) {
    return platform::Errorf("Unable to pull image: {}", r.error());
  }
  auto id = client.CreateContainer(config, name);
  if (!id) return platform::Errorf("Error while creating container: {}", id.error());
  if (auto r = client.StartContainer(*id, config.HostConfig); !r) {
    return platform::Errorf("Error while starting container: {}", r.error());
  }
  return platform::Ok();
}

DockerVersioner& CurrentDockerVersioner() {
  static EngineVersioner versioner;
  return versioner;
}

platform::Result<std::string> DockerVersion(const DockerHost& host) {
  return CurrentDockerVersioner().DockerVersion(host);
}

}  // namespace castwick::cwkdockerclient
