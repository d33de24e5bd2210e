// A small client of the container engine's REST API (paths of API version
// 1.15): create, start and pull what the machine library needs, and ask the
// engine's version. Over HTTP on TCP, HTTPS when TLS material is given, or a
// Unix socket.
//
// Requests have a connection time-out but no overall one: a pull takes as
// long as the engine needs.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "dockerclient/records.h"
#include "platform/errors/error.h"
#include "platform/httpclient/client.h"

namespace castwick::dockerclient {

inline constexpr std::string_view kAPIVersion = "v1.15";
inline constexpr std::chrono::seconds kDefaultTimeout{30};
// The engine's answers are small (its version is some 600 bytes); a longer
// one is refused as it arrives. A pull's stream may be as long as the pull,
// but each of its messages is held to this too.
inline constexpr size_t kMaxEngineAnswer = size_t{1} << 20;

// The statuses that redirect. 304 is not one: the engine answers it to the
// start of a container that runs already, a success like any below 400.
constexpr bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The detail of an error for an answer with a failure status. The error's
// text is "<Status>: <msg>".
struct Error {
  int StatusCode = 0;
  std::string Status;  // "500 Internal Server Error"
  std::string msg;     // the answer's body
};

// Detail of the errors that callers test for by kind.
enum class Sentinel { kImageNotFound, kNotFound, kConnectionRefused };
platform::Error ErrImageNotFound();      // "Image not found"
platform::Error ErrNotFound();           // "Not found"
platform::Error ErrConnectionRefused();  // "Cannot connect to the docker engine endpoint"

// Called with each new TCP connection and the time-out.
using DialHook = std::function<void(int fd, std::chrono::milliseconds timeout)>;

class DockerClient {
 public:
  // The base URL after the scheme rules: "tcp" or none becomes "https" with
  // TLS, "http" without; "unix" dials the socket at the URL's path and names
  // the host "unix.sock".
  const std::string& URL() const { return url_; }
  const std::optional<platform::httpclient::TLS>& TLSConfig() const { return tls_; }

  // The new container's id. An empty name lets the engine pick one.
  platform::Result<std::string> CreateContainer(const ContainerConfig& config,
                                                const std::string& name,
                                                const std::optional<AuthConfig>& auth = {});
  platform::Status StartContainer(const std::string& id, const HostConfig& host_config);
  platform::Result<VersionInfo> Version();
  // Returns once the engine has finished the pull.
  platform::Status PullImage(const std::string& name, const std::optional<AuthConfig>& auth = {});

 private:
  friend platform::Result<DockerClient> NewDockerClientTimeout(
      const std::string& url, std::optional<platform::httpclient::TLS> tls,
      std::chrono::milliseconds timeout, DialHook hook);
  DockerClient(std::string url, std::optional<platform::httpclient::TLS> tls,
               platform::httpclient::Options options)
      : url_(std::move(url)), tls_(std::move(tls)), http_(std::move(options)) {}

  // The error of an answer with a redirect status, which no request follows.
  static platform::Error RedirectError(const platform::httpclient::Response& resp);
  platform::Result<std::string> Do(const std::string& method, const std::string& path,
                                   std::optional<std::string> body,
                                   std::vector<std::pair<std::string, std::string>> headers);

  std::string url_;
  std::optional<platform::httpclient::TLS> tls_;
  platform::httpclient::Client http_;
};

platform::Result<DockerClient> NewDockerClientTimeout(const std::string& url,
                                                      std::optional<platform::httpclient::TLS> tls,
                                                      std::chrono::milliseconds timeout,
                                                      DialHook hook = {});
platform::Result<DockerClient> NewDockerClient(const std::string& url,
                                               std::optional<platform::httpclient::TLS> tls);

// The value of the X-Registry-Auth header: the credentials' JSON and a line
// feed, in URL-safe base64 with padding.
platform::Result<std::string> RegistryAuthHeader(const AuthConfig& auth);

}  // namespace castwick::dockerclient
