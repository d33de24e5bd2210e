/*
 * Resolves a release binary to a path in the cache, downloading it when it is absent. Binary
 * checks the names, builds the URL with its checksum query, takes the lock and only then looks at
 * the cache, so bad input is refused before anything is locked or fetched.
 */
#include <cerrno>

#include <fmt/format.h>
#include <sys/stat.h>

#include "pkg/lindmoor/download/download.h"
#include "pkg/lindmoor/download/hooks.h"
#include "pkg/lindmoor/localpath/localpath.h"
#include "platform/log/log.h"
#include "platform/semver/semver.h"
#include "platform/text/quote.h"

namespace lindmoor::download {
namespace {

namespace log = platform::log;
using platform::Error;
using platform::Result;

// The running program's system and architecture: only binaries for these
// are made executable.
constexpr std::string_view kHostOS = "linux";
constexpr std::string_view kHostArch = "amd64";

}  // namespace

std::string DefaultKubeBinariesURL() {
  return fmt::format("https://{}{}/release", kReleaseHost, kReleasePath);
}

// With base B, kubectl v1.20.0 for linux and amd64 gives B/v1.20.0/bin/linux/amd64/kubectl, then
// ?checksum=file: and the same path ending in .sha256.
Result<std::string> binaryWithChecksumURL(std::string_view name, std::string_view version,
                                          std::string_view os, std::string_view arch,
                                          std::string_view base) {
  std::string root = base.empty() ? DefaultKubeBinariesURL() : std::string(base);
  std::string file = fmt::format("{}/{}/bin/{}/{}/{}", root, version, os, arch, name);
  // Has to come before the substr(1) below, which throws on an empty view.
  if (version.empty()) return Error("empty Kubernetes version");
  TRY(auto v, platform::semver::Version::Parse(version.substr(1)));
  platform::semver::Version first_sha256;
  first_sha256.Major = 1;
  first_sha256.Minor = 17;
  std::string_view suffix = v < first_sha256 ? "sha1" : "sha256";
  return fmt::format("{}?checksum=file:{}.{}", file, file, suffix);
}

Result<std::string> Binary(std::string_view name, std::string_view version, std::string_view os,
                           std::string_view arch, std::string_view url_base) {
  // These four become directories and the file name of the target, so they are checked before the
  // path is put together.
  for (std::string_view element : {name, version, os, arch}) {
    if (!detail::IsPathElement(element)) {
      return platform::Errorf("refusing {} as a path element of the download cache",
                              platform::text::Quote(element));
    }
  }
  std::string target =
      localpath::MakeLindPath({"cache", os, arch, version}) + "/" + std::string(name);
  TRY(std::string url, binaryWithChecksumURL(name, version, os, arch, url_base));
  // Taken before the cache check, so that a process that waited here finds the file the other one
  // fetched instead of fetching it again. Each target has its own lock file, so different binaries
  // do not wait for each other.
  TRY(util::lock::Releaser releaser, lockDownload(target + ".lock"));
  if (detail::CheckCache(target)) {
    log::Info("Not caching binary, using {}", url);
    return target;
  }
  TRY(platform::Wrap(download(url, target), fmt::format("download failed: {}", url)));
  if (os == kHostOS && arch == kHostArch && chmod(target.c_str(), 0755) != 0) {
    return Error::Wrap(fmt::format("chmod +x {}", target), platform::ErrnoError("", errno));
  }
  return target;
}

}  // namespace lindmoor::download
