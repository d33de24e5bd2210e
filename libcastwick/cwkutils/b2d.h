// The cache of the machines' bootable disc image: one shared copy under the
// store's "cache" directory, kept at the latest release, and each machine's
// own copy under "machines/<name>". Releases are looked up through the code
// host's release API; downloads show their progress on standard output.
//
// All state is on disc. The shared image is replaced only by a complete
// download (a temporary file beside it, renamed over it).
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include "platform/errors/error.h"

namespace castwick::cwkutils {

inline constexpr char kDefaultReleaseAPI[] =
    "https://api.github.com/repos/boot2docker/boot2docker/releases";
inline constexpr char kImageFilename[] = "boot2docker.iso";
// Release hosts answer the lookup and the download with redirects: this many
// are followed, to http and https only, and from https to https only.
inline constexpr int kMaxRedirects = 10;
// The most bytes of a release lookup's answer; a longer one is refused as it
// arrives.
inline constexpr size_t kMaxReleaseAnswer = size_t{8} << 20;
// The ISO 9660 volume identifier: sector 16 of 2048 bytes, byte 40, 32 bytes.
inline constexpr int64_t kVolumeIDOffset = 32808;
inline constexpr int kVolumeIDLength = 32;

// Builds the table of releases with a known storage-driver issue. Called once
// by main.
void Init();
// Release tag -> a page that explains the issue.
const std::map<std::string, std::string>& AUFSBugB2DVersions();

// A token for the release API; when not empty every lookup carries it.
void SetGithubAPIToken(std::string token);

class ReleaseGetter {
 public:
  virtual ~ReleaseGetter();
  // Fetches `url` (http, https, file or a plain path) into dir/file.
  virtual platform::Status Download(const std::string& dir, const std::string& file,
                                    const std::string& url) = 0;
  virtual std::string Filename() const = 0;
  // The latest release's tag from the release API at `api_url`. A tag that
  // is not plain version text (letters, digits, '.', '-', '+', '_') is an
  // error.
  virtual platform::Result<std::string> GetReleaseTag(const std::string& api_url) = 0;
  // The image's download address for a release API address; any other
  // address is one already and comes back as it is.
  virtual platform::Result<std::string> GetReleaseURL(const std::string& url) = 0;
};

class ISO {
 public:
  virtual ~ISO();
  virtual bool Exists() const = 0;
  virtual std::string Path() const = 0;
  // The version in the image's volume identifier ("v1.9.1").
  virtual platform::Result<std::string> Version() const = 0;
};

// The release lookup and download over HTTP. `default_api` stands for an
// empty address.
std::unique_ptr<ReleaseGetter> NewReleaseGetter(std::string default_api = kDefaultReleaseAPI);
std::unique_ptr<ISO> NewISO(std::string path);

class B2dUtils {
 public:
  // Touches no file.
  explicit B2dUtils(std::string store_path, std::string default_api = kDefaultReleaseAPI);

  // Makes the cache directory when missing and, with no address given,
  // brings the shared image to the latest release. With an address given the
  // shared image is left as it is.
  platform::Status UpdateISOCache(const std::string& url);
  // The machine's own image: downloaded from `url` when given, else copied
  // from the shared one. A name that is not one plain path component is
  // refused.
  platform::Status CopyIsoToMachineDir(const std::string& url, const std::string& machine_name);
  platform::Status DownloadLatestBoot2Docker(const std::string& api_url);
  platform::Status DownloadISOFromURL(const std::string& url);
  platform::Status DownloadISO(const std::string& dir, const std::string& file,
                               const std::string& url);

 private:
  bool IsLatest();

  std::string default_api_;
  std::unique_ptr<ReleaseGetter> release_getter_;
  std::unique_ptr<ISO> iso_;
  std::string store_path_;
  std::string img_cache_path_;
};

}  // namespace castwick::cwkutils
