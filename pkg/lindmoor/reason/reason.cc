/*
 * Turns a constant table of named failure reasons, once per process, into Kind objects that
 * callers read by reference. The public accessors go through Get, which runs Init first, so
 * whichever call comes first triggers Build. Build fills the shared storage from the table, then
 * hands the home-permission reason and a composed file-sharing text on to the known-issue tables.
 * IssueURLs stands apart: it reads only its own Kind and needs no Init.
 */
#include "pkg/lindmoor/reason/reason.h"

#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "pkg/lindmoor/reason/tables.h"
#include "pkg/lindmoor/translate/translate.h"
#include "settings.h"

namespace lindmoor::reason {
namespace {

// Positions in Storage(). kNamedCount has to stay last: it sizes the vector, and the static_assert
// under the table compares the number of rows with it. That check only counts, so give a new slot
// exactly one row; two rows for one slot would leave another slot a default Kind with an empty ID.
enum Slot {
  kInternalNewRuntime,
  kPatchNotFound,
  kUsageNoProfileRunning,
  kNotFoundCNIPlugins,
  kNotFoundCriDockerd,
  kNotFoundDockerd,
  kNotFoundSocketVMNet,
  kNotFoundLanshim,
  kNotConfiguredLanshim,
  kRsrcInsufficientDarwinDockerMemory,
  kRsrcInsufficientWindowsDockerMemory,
  kRsrcInsufficientDockerStorage,
  kRsrcInsufficientPodmanStorage,
  kRsrcInsufficientDarwinDockerCores,
  kRsrcInsufficientWindowsDockerCores,
  kHostHomePermission,
  kDrvCPEndpoint,
  kIfBootpdFirewall,
  kGuestCheckPaused,
  kGuestMountCouldNotConnect,
  kGuestPause,
  kGuestUnpause,
  kKubernetesDowngrade,
  kNamedCount,
};

// Built once, never destroyed: reasons may be read while the process ends.
std::vector<Kind>& Storage() {
  // Sized in full here and not resized afterwards, so the references that Get hands out stay
  // valid.
  static auto* named = new std::vector<Kind>(kNamedCount);
  return *named;
}

// Fields in the order a row reads; the padding of 23 rows does not matter.
struct NamedRow {
  // Index into Storage(), which ties a row to its reason; the order of the rows does not affect
  // the result.
  Slot slot;
  const char* id;
  // Written as plain numbers that have to agree with the Ex constants of reason.h: 106 is
  // ExControlPlaneUnsupported, 37 is ExHostPermission.
  int exit_code;
  style::Enum style;
  const char* advice;  // passed through the translation hook at Init
  // Joined straight onto settings::kDocsSite, so it starts with a slash; empty for no link.
  const char* doc;
  int issue;
};

using style::Enum;

// The four that the daemon passes carry no advice: the error says it all.
// clang-format off
const NamedRow kNamedRows[] = {
    {kInternalNewRuntime, "LM_NEW_RUNTIME", 10, Enum::None, "", "", 0},
    {kPatchNotFound, "LM_PATCH_NOT_FOUND", 14, Enum::None, "Give the Kubernetes version with its patch number, for example 'lindmoor start --kubernetes-version=v1.28.3'.", "", 0},
    {kUsageNoProfileRunning, "LM_USAGE_NO_PROFILE", 14, Enum::Caching, "No profile is running. Start one with 'lindmoor start', or name a running one with --profile.", "", 0},
    {kNotFoundCNIPlugins, "NOT_FOUND_CNI_PLUGINS", 15, Enum::CNI, "The container network plug-ins are missing from /opt/cni/bin. Install the CNI plug-ins, " "then run 'lindmoor start' again.", "", 0},
    {kNotFoundCriDockerd, "NOT_FOUND_CRI_DOCKERD", 15, Enum::Docker, "Kubernetes v1.24+ with the Docker runtime needs cri-dockerd. Install it, or choose another runtime with --container-runtime.", "", 0},
    {kNotFoundDockerd, "NOT_FOUND_DOCKERD", 15, Enum::Docker, "The Docker daemon (dockerd) was not found. Install Docker Engine, or choose another runtime with --container-runtime.", "", 0},
    {kNotFoundSocketVMNet, "NOT_FOUND_SOCKET_VMNET", 15, Enum::SeeNoEvil, "socket_vmnet was not found. Install it and start its service, or choose another network with --network.", "", 0},
    {kNotFoundLanshim, "NOT_FOUND_LANSHIM", 15, Enum::SeeNoEvil, "The lanshim network helper was not found. Install it, or choose another network with --network.", "", 0},
    {kNotConfiguredLanshim, "NOT_CONFIGURED_LANSHIM", 18, Enum::SeeNoEvil, "The lanshim network helper is installed but may not run as root. Allow it to, or choose another network with --network.", "", 0},
    {kRsrcInsufficientDarwinDockerMemory, "RSRC_DOCKER_MEMORY", 23, Enum::UnmetRequirement, "Give Docker Desktop more memory (Settings > Resources > Memory), or start lindmoor with less using --memory.", "/docs/drivers/docker/#resources-on-macos", 0},
    {kRsrcInsufficientWindowsDockerMemory, "RSRC_DOCKER_MEMORY", 23, Enum::UnmetRequirement, "Give Docker Desktop more memory (Settings > Resources > Memory), or start lindmoor with less using --memory.", "/docs/drivers/docker/#resources-on-windows", 0},
    {kRsrcInsufficientDockerStorage, "RSRC_DOCKER_STORAGE", 26, Enum::None, "Docker is out of disk space. Remove unused data with 'docker system prune', and enlarge the disk of Docker Desktop if you use it.", "", 9024},
    {kRsrcInsufficientPodmanStorage, "RSRC_PODMAN_STORAGE", 26, Enum::None, "Podman is out of disk space. Remove unused data with 'podman system prune'.", "", 9024},
    {kRsrcInsufficientDarwinDockerCores, "RSRC_DOCKER_CORES", 29, Enum::UnmetRequirement, "Give Docker Desktop more CPUs (Settings > Resources > CPUs), or start lindmoor with fewer using --cpus.", "/docs/drivers/docker/#resources-on-macos", 0},
    {kRsrcInsufficientWindowsDockerCores, "RSRC_DOCKER_CORES", 29, Enum::UnmetRequirement, "Give Docker Desktop more CPUs (Settings > Resources > CPUs), or start lindmoor with fewer using --cpus.", "/docs/drivers/docker/#resources-on-windows", 0},
    {kHostHomePermission, "HOST_HOME_PERMISSION", 37, Enum::None, "Your user lacks permissions to the lindmoor profile directory. Run: 'sudo chown -R $USER $HOME/.lindmoor; chmod -R u+wrx $HOME/.lindmoor' to fix", "", 9165},
    {kDrvCPEndpoint, "DRV_CP_ENDPOINT", 50, Enum::Failure, "The control plane's endpoint could not be found. Recreate the cluster with 'lindmoor delete' and 'lindmoor start'.", "", 0},
    {kIfBootpdFirewall, "IF_BOOTPD_FIREWALL", 70, Enum::None, "The macOS firewall blocks bootpd, which gives the VM its address. Allow it with 'sudo /usr/libexec/ApplicationFirewall/socketfilterfw --add /usr/libexec/bootpd' and '--unblock /usr/libexec/bootpd'.", "", 0},
    {kGuestCheckPaused, "GUEST_CHECK_PAUSED", 80, Enum::None, "", "", 0},
    {kGuestMountCouldNotConnect, "GUEST_MOUNT_COULD_NOT_CONNECT", 80, Enum::None, "The guest could not reach the mount server. Check that your firewall lets the connection through, or give a reachable address with 'lindmoor mount --ip'.", "", 0},
    {kGuestPause, "GUEST_PAUSE", 80, Enum::None, "", "", 0},
    {kGuestUnpause, "GUEST_UNPAUSE", 80, Enum::None, "", "", 0},
    {kKubernetesDowngrade, "K8S_DOWNGRADE_UNSUPPORTED", 106, Enum::SeeNoEvil, "Downgrading a cluster is not supported. Delete it with 'lindmoor delete' and start again with the older --kubernetes-version, or create a second cluster with --profile.", "", 0},
};

// clang-format on

static_assert(std::size(kNamedRows) == kNamedCount);

// An unset variable reads as empty, since a std::string must not be built from a null pointer.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? "" : v;
}

// Runs under the once flag of Init. It must reach the reasons through Storage(), not through Get
// or a public accessor: those call Init again, and entering call_once on the same flag from inside
// its own function deadlocks.
void Build() {
  for (const NamedRow& row : kNamedRows) {
    // NewIssueLink and NoMatch keep their default false, so a known issue may replace a reason
    // built here.
    Kind& k = Storage()[row.slot];
    k.ID = row.id;
    k.ExitCode = row.exit_code;
    k.Style = row.style;
    // Only non-empty advice goes to the translation hook.
    k.Advice = *row.advice == '\0' ? "" : translate::T(row.advice);
    if (*row.doc != '\0') k.URL = std::string(settings::kDocsSite) + row.doc;
    // Zero leaves the list empty instead of linking to issue 0; 9024 gives {9024}.
    if (row.issue != 0) k.Issues = {row.issue};
  }
  // With HOMEDRIVE "C:" and HOMEPATH "\Users\me" the text ends in "for the C:\Users\me directory".
  std::string file_sharing = fmt::format(
      "There are a couple ways to enable the required file sharing:\n1. Enable \"Use the WSL 2 "
      "based engine\" in Docker Desktop\nor\n2. Enable file sharing in Docker Desktop for the "
      "{}{} directory",
      Env("HOMEDRIVE"), Env("HOMEPATH"));
  // Has to follow the loop: the tables take this reason whole, so its fields must be filled in by
  // now.
  BuildKnownIssues(Storage()[kHostHomePermission], file_sharing);
}

const Kind& Get(Slot slot) {
  Init();
  return Storage()[slot];
}

}  // namespace

// The accessors work without an explicit Init, but the first one called then builds everything,
// pattern tables included. A call before translate::Init would fix the advice for good in whatever
// form the hook gives that early.
const Kind& InternalNewRuntime() { return Get(kInternalNewRuntime); }
const Kind& PatchNotFound() { return Get(kPatchNotFound); }
const Kind& UsageNoProfileRunning() { return Get(kUsageNoProfileRunning); }
const Kind& NotFoundCNIPlugins() { return Get(kNotFoundCNIPlugins); }
const Kind& NotFoundCriDockerd() { return Get(kNotFoundCriDockerd); }
const Kind& NotFoundDockerd() { return Get(kNotFoundDockerd); }
const Kind& NotFoundSocketVMNet() { return Get(kNotFoundSocketVMNet); }
const Kind& NotFoundLanshim() { return Get(kNotFoundLanshim); }
const Kind& NotConfiguredLanshim() { return Get(kNotConfiguredLanshim); }
// The Darwin and Windows memory reasons share the ID RSRC_DOCKER_MEMORY and exit code 23 and
// differ only in their URL, so the ID alone does not tell them apart. The two cores reasons are
// paired the same way.
const Kind& RsrcInsufficientDarwinDockerMemory() {
  return Get(kRsrcInsufficientDarwinDockerMemory);
}
const Kind& RsrcInsufficientWindowsDockerMemory() {
  return Get(kRsrcInsufficientWindowsDockerMemory);
}
const Kind& RsrcInsufficientDockerStorage() { return Get(kRsrcInsufficientDockerStorage); }
const Kind& RsrcInsufficientPodmanStorage() { return Get(kRsrcInsufficientPodmanStorage); }
const Kind& RsrcInsufficientDarwinDockerCores() { return Get(kRsrcInsufficientDarwinDockerCores); }
const Kind& RsrcInsufficientWindowsDockerCores() {
  return Get(kRsrcInsufficientWindowsDockerCores);
}
const Kind& HostHomePermission() { return Get(kHostHomePermission); }
const Kind& DrvCPEndpoint() { return Get(kDrvCPEndpoint); }
const Kind& IfBootpdFirewall() { return Get(kIfBootpdFirewall); }
const Kind& GuestCheckPaused() { return Get(kGuestCheckPaused); }
const Kind& GuestMountCouldNotConnect() { return Get(kGuestMountCouldNotConnect); }
const Kind& GuestPause() { return Get(kGuestPause); }
const Kind& GuestUnpause() { return Get(kGuestUnpause); }
const Kind& KubernetesDowngrade() { return Get(kKubernetesDowngrade); }

// Concurrent callers wait in call_once until the first has finished Build, so none sees
// half-filled reasons.
void Init() {
  static std::once_flag once;
  std::call_once(once, Build);
}

// For Issues {3864, 6087} the result is the tracker's base followed by /3864, then by /6087; no
// issues give an empty list.
std::vector<std::string> Kind::IssueURLs() const {
  std::vector<std::string> out;
  out.reserve(Issues.size());
  for (int n : Issues) out.push_back(fmt::format("{}/{}", settings::kIssueTracker, n));
  return out;
}

}  // namespace lindmoor::reason
