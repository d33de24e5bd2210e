/*
 * Holds the bootstrapper's fixed tables as function-local statics, each built on its first call
 * and then handed out by reference. Building one table can build another: the option table asks
 * for the admission controllers, and the path list for etcd's directory. Init touches the tables
 * up front, so that a bad built-in version ends the process there and not at some later first use.
 */
#include "pkg/lindmoor/bootstrapper/bsutil/bsutil.h"

#include <array>
#include <filesystem>
#include <string_view>

#include <fmt/format.h>

#include "platform/log/log.h"

namespace lindmoor::bootstrapper::bsutil {
namespace {

// Where the machine keeps what must survive a restart of its containers.
constexpr std::string_view kGuestPersistentDir = "/var/lib/lindmoor";

// A version that does not parse is a mistake in this source, so it ends the process through Fatal
// instead of giving an error; the dereference at the end relies on Fatal not returning.
platform::semver::Version MustVersion(std::string_view text) {
  auto v = platform::semver::Version::Parse(text);
  if (!v) platform::log::Fatal(fmt::format("built-in version {}: {}", text, v.error().Text()));
  return *v;
}

}  // namespace

const std::map<ParamKind, std::vector<std::string>>& KubeadmExtraArgsAllowed() {
  static const std::map<ParamKind, std::vector<std::string>> allowed = {
      {ParamKind::KubeadmCmdParam,
       {"ignore-preflight-errors", "dry-run", "kubeconfig", "kubeconfig-dir", "node-name",
        "cri-socket", "experimental-upload-certs", "certificate-key", "rootfs", "skip-phases"}},
      {ParamKind::KubeadmConfigParam, {"pod-network-cidr"}},
  };
  return allowed;
}

const std::map<std::string, std::vector<std::string>>& SkipAdditionalPreflights() {
  // The map is empty, so at() would throw for every runtime; look entries up with find.
  static const std::map<std::string, std::vector<std::string>> none;
  return none;
}

const std::string& DefaultAdmissionControllers() {
  static constexpr std::array<std::string_view, 9> kControllers = {"NamespaceLifecycle",
                                                                   "LimitRanger",
                                                                   "ServiceAccount",
                                                                   "DefaultStorageClass",
                                                                   "DefaultTolerationSeconds",
                                                                   "NodeRestriction",
                                                                   "MutatingAdmissionWebhook",
                                                                   "ValidatingAdmissionWebhook",
                                                                   "ResourceQuota"};
  // The order of the array is the order in the option's value.
  static const std::string joined = fmt::format("{}", fmt::join(kControllers, ","));
  return joined;
}

const std::vector<VersionedExtraOption>& VersionedExtraOpts() {
  static const std::vector<VersionedExtraOption> opts = [] {
    const platform::semver::Version none;
    // A pre-release sorts below its release, so this bound also lets in 1.14.0-beta.1, which a
    // bound of 1.14.0 leaves out.
    const platform::semver::Version v1_14_alpha = MustVersion("1.14.0-alpha.0");
    const platform::semver::Version v1_14 = MustVersion("1.14.0");
    // In each entry the second value is UpTo and the third From, so "none, v1_14" means 1.14.0 and
    // newer.
    return std::vector<VersionedExtraOption>{
        {{"kubelet", "bootstrap-kubeconfig", "/etc/kubernetes/bootstrap-kubelet.conf"}, none, none},
        {{"kubelet", "config", KubeletConfigFile}, none, none},
        {{"kubelet", "kubeconfig", "/etc/kubernetes/kubelet.conf"}, none, none},
        {{"apiserver", "enable-admission-plugins", DefaultAdmissionControllers()},
         none,
         v1_14_alpha},
        {{"controller-manager", "allocate-node-cidrs", "true"}, none, v1_14},
        {{"controller-manager", "leader-elect", "false"}, none, v1_14},
        {{"scheduler", "leader-elect", "false"}, none, v1_14},
    };
  }();
  return opts;
}

const std::string& EtcdDataDir() {
  static const std::string dir =
      (std::filesystem::path(kGuestPersistentDir) / "etcd").lexically_normal().string();
  return dir;
}

const std::vector<std::string>& KubeletAndEtcdPaths() {
  static const std::vector<std::string> paths = {KubeletFlagsFile, KubeletConfigFile,
                                                 EtcdDataDir()};
  return paths;
}

void Init() {
  (void)KubeadmExtraArgsAllowed();
  (void)SkipAdditionalPreflights();
  (void)VersionedExtraOpts();
  (void)KubeletAndEtcdPaths();
}

}  // namespace lindmoor::bootstrapper::bsutil
