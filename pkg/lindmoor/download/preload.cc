/*
 * Names the preloaded image archives and decides whether one can be had for a version and runtime.
 * PreloadExists goes from cheap to costly checks: driver, setting, stored answer, local disc, then
 * a HEAD request. Its answers are kept in a process-wide map until ResetPreloadStates clears it.
 */
#include <map>
#include <string>

#include <fmt/format.h>

#include "pkg/lindmoor/download/download.h"
#include "pkg/lindmoor/download/hooks.h"
#include "pkg/lindmoor/localpath/localpath.h"
#include "platform/httpclient/fetch.h"
#include "platform/log/log.h"
#include "platform/settings/settings.h"

namespace lindmoor::download {
namespace {

namespace log = platform::log;

// The architecture of the running program, which the archives are made for.
constexpr std::string_view kArch = "amd64";

// Version -> runtime -> whether an archive exists. Only one thread asks at a
// time (see PreloadExists), so no lock.
using PreloadStates = std::map<std::string, std::map<std::string, bool, std::less<>>, std::less<>>;
PreloadStates& States() {
  static PreloadStates* states = new PreloadStates();
  return *states;
}

}  // namespace

std::string TarballName(std::string_view k8s_version, std::string_view runtime) {
  std::string_view rt = runtime == "crio" ? "cri-o" : runtime;
  std::string_view storage = rt == "cri-o" ? "overlay" : "overlay2";
  return fmt::format("preloaded-images-k8s-{}-{}-{}-{}-{}.tar.lz4", kPreloadVersion, k8s_version,
                     rt, storage, kArch);
}

std::string TarballPath(std::string_view k8s_version, std::string_view runtime) {
  return localpath::MakeLindPath({"cache", "preloaded-tarball"}) + "/" +
         TarballName(k8s_version, runtime);
}

std::string remoteTarballURL(std::string_view k8s_version, std::string_view runtime) {
  return fmt::format("https://{}/{}/{}/{}/{}", kDownloadHost, kPreloadBucket, kPreloadVersion,
                     k8s_version, TarballName(k8s_version, runtime));
}

namespace detail {

// A failed request and a status other than 200 both count as no archive; they are logged as
// warnings and not passed on as errors.
bool RemoteHead(std::string_view version, std::string_view runtime) {
  std::string url = remoteTarballURL(version, runtime);
  auto status = platform::httpclient::HeadStatus(url);
  if (!status) {
    log::Warning("{} fetch error: {}", url, status.error().Text());
    return false;
  }
  if (*status != 200) {
    log::Warning("{} status code: {}", url, *status);
    return false;
  }
  log::Info("Found remote preload: {}", url);
  return true;
}

}  // namespace detail

bool PreloadExists(std::string_view k8s_version, std::string_view runtime, std::string_view driver,
                   std::optional<bool> force) {
  log::Info("Checking if preload exists for k8s version {} and runtime {}", k8s_version, runtime);
  if (driver == "none" || driver == "mock" || driver == "ssh") return false;
  // Force can only switch the check on: a force of false does not override an enabled setting.
  // Nothing is stored on this path, so a later call with the setting on starts afresh.
  if (!platform::settings::GetBool("preload") && !force.value_or(false)) return false;
  // The version and runtime become parts of a path and of a URL.
  if (!detail::IsPathElement(k8s_version) || !detail::IsPathElement(runtime)) return false;

  PreloadStates& states = States();
  if (auto v = states.find(k8s_version); v != states.end()) {
    // A stored false is returned as well, so an archive that turns up later goes unnoticed until
    // the map is cleared.
    if (auto r = v->second.find(runtime); r != v->second.end()) return r->second;
  }
  // Creates the entry as false. The reference stays valid because std::map does not move its
  // elements.
  bool& memo = states[std::string(k8s_version)][std::string(runtime)];
  std::string local = TarballPath(k8s_version, runtime);
  // An archive of size 0 is treated like a missing one, and the remote check decides.
  if (auto size = detail::CheckCache(local); size && *size != 0) {
    log::Info("Found local preload: {}", local);
    memo = true;
    return true;
  }
  memo = detail::CheckRemotePreloadExists(k8s_version, runtime);
  return memo;
}

void ResetPreloadStates() { States().clear(); }

}  // namespace lindmoor::download
