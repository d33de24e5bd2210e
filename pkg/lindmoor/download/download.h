// Kubernetes release binaries fetched into the per-user cache under an
// inter-process lock, with the transfer shown as a terminal progress bar or
// as structured download events; and the names, places and existence checks
// of the preload archives (image archives per Kubernetes version and
// container runtime).
//
// Cache layout below the state directory:
//   cache/<os>/<arch>/<version>/<binary>   a release binary
//   cache/preloaded-tarball/<archive>      a preload archive
// The name, version, system and architecture each become one path element;
// one that would lead out of its directory is refused.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/util/lock/lock.h"
#include "platform/errors/error.h"
#include "platform/io/io.h"
#include "settings.h"

namespace lindmoor::download {

// Settings, fixed for the life of the process.
inline constexpr std::string_view kReleaseHost = settings::kReleaseHost;
inline constexpr std::string_view kReleasePath = "";
inline constexpr std::string_view kDownloadHost = settings::kPreloadHost;
inline constexpr std::string_view kPreloadVersion = "v18";
inline constexpr std::string_view kPreloadBucket = "lindmoor-preloaded-volume-tarballs";

// "https://<release host><release path>/release".
std::string DefaultKubeBinariesURL();

// The URL of a release binary with the query that names its checksum file:
// ".sha1" before Kubernetes 1.17.0, ".sha256" from it on. An empty base is
// the default one. The version keeps its leading "v".
platform::Result<std::string> binaryWithChecksumURL(std::string_view name, std::string_view version,
                                                    std::string_view os, std::string_view arch,
                                                    std::string_view base);

// The path of the release binary in the cache, fetching it first when it is
// not there. Holds the download lock of the binary from before the cache
// check until the file is in place; a binary for this machine (linux, amd64)
// is made executable.
platform::Result<std::string> Binary(std::string_view name, std::string_view version,
                                     std::string_view os, std::string_view arch,
                                     std::string_view url_base);

// Fetches `source` (which may name a checksum file in its query) to
// `destination`, creating its directory. Refuses to go to the network from
// a unit-test program unless a mock is set.
platform::Status download(const std::string& source, const std::string& destination);

// Takes the download lock of `path`. After 100 ms without it, tells the user
// that another instance is downloading, then waits up to five minutes.
platform::Result<util::lock::Releaser> lockDownload(const std::string& path);

// Preload archives.
std::string TarballName(std::string_view k8s_version, std::string_view runtime);
std::string TarballPath(std::string_view k8s_version, std::string_view runtime);
std::string remoteTarballURL(std::string_view k8s_version, std::string_view runtime);
// Whether a preload archive exists, locally or on the download host. The
// bare-metal drivers and "ssh" never get one; otherwise the settings key
// "preload" must be true or `force` given as true. Answers are remembered
// for the life of the process. Called from one thread at a time.
bool PreloadExists(std::string_view k8s_version, std::string_view runtime, std::string_view driver,
                   std::optional<bool> force = std::nullopt);

// Progress trackers. TrackProgress is called when a transfer starts, with
// what was there already and the total (0 when unknown); the bytes then go
// through the returned writer, which passes them to `stream`. Destroying the
// returned writer ends the display of that transfer.
class Tracker {
 public:
  virtual ~Tracker() = default;
  virtual std::unique_ptr<platform::io::Writer> TrackProgress(std::string_view source,
                                                              int64_t current, int64_t total,
                                                              platform::io::Writer& stream) = 0;
};

// The terminal bar, drawn on standard output.
class progressBar : public Tracker {
 public:
  std::unique_ptr<platform::io::Writer> TrackProgress(std::string_view source, int64_t current,
                                                      int64_t total,
                                                      platform::io::Writer& stream) override;
  // Where bars are drawn; null (the default) is standard output.
  void SetOutput(std::shared_ptr<platform::io::Writer> out);

 private:
  friend class BarStream;
  std::mutex lock_;
  std::shared_ptr<platform::io::Writer> out_;
};

// Download and download-progress events.
class jsonOutput : public Tracker {
 public:
  std::unique_ptr<platform::io::Writer> TrackProgress(std::string_view source, int64_t current,
                                                      int64_t total,
                                                      platform::io::Writer& stream) override;

 private:
  friend class JSONStream;
  std::mutex lock_;
};

progressBar& DefaultProgressBar();
jsonOutput& DefaultJSONOutput();

// The tracker a download uses now: none unless standard output is a
// terminal and GITHUB_ACTIONS is not "true"; then the events in JSON mode,
// else the bar.
Tracker* ChooseTracker();

// Seams for tests. Each setter returns what was set before; an empty
// function restores the default.
using DownloadFunc =
    std::function<platform::Status(const std::string& src, const std::string& dst)>;
// Stands in for the network; the directory is made before it is called.
DownloadFunc SetDownloadMock(DownloadFunc mock);
// The file size of a cached file, or none when there is no file.
using CacheCheck = std::function<std::optional<int64_t>(const std::string& path)>;
CacheCheck SetCheckCache(CacheCheck check);
using RemoteCheck = std::function<bool(std::string_view version, std::string_view runtime)>;
RemoteCheck SetCheckRemotePreloadExists(RemoteCheck check);
// Forgets the remembered preload answers.
void ResetPreloadStates();
// Whether standard output counts as a terminal; none: ask the descriptor.
void SetStdoutIsTerminal(std::optional<bool> terminal);

// Installs the kubeadm fetcher of the image lists. main calls it once.
void Init();

}  // namespace lindmoor::download
