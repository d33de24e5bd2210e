// Shared data of the kubeadm bootstrapper: which kubeadm options a user may
// pass through, the component options that every cluster gets for its
// Kubernetes version, and where the kubelet and etcd keep their files.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "pkg/lindmoor/config/extra_option.h"
#include "platform/semver/semver.h"

namespace lindmoor::bootstrapper::bsutil {

// Where a kubeadm option goes: on kubeadm's command line, or into its
// configuration file.
enum class ParamKind : int {
  KubeadmCmdParam = 0,
  KubeadmConfigParam = 1,
};

// The kubeadm options that may be passed through, by where they go, in the
// order kubeadm documents them.
const std::map<ParamKind, std::vector<std::string>>& KubeadmExtraArgsAllowed();

// Preflight checks to skip beyond kubeadm's own list, by container runtime:
// none.
const std::map<std::string, std::vector<std::string>>& SkipAdditionalPreflights();

// A component option that applies to a range of Kubernetes versions. A zero
// bound (0.0.0) is no bound.
struct VersionedExtraOption {
  config::ExtraOption Option;
  // The newest version that takes the option.
  platform::semver::Version UpTo;
  // The oldest version that takes the option.
  platform::semver::Version From;
};

// The options that the bootstrapper sets for every cluster, in order.
const std::vector<VersionedExtraOption>& VersionedExtraOpts();

// The admission controllers that the API server enables, joined with ",".
const std::string& DefaultAdmissionControllers();

// The kubelet's flags file and configuration, written by kubeadm.
inline constexpr const char* KubeletFlagsFile = "/var/lib/kubelet/kubeadm-flags.env";
inline constexpr const char* KubeletConfigFile = "/var/lib/kubelet/config.yaml";
// etcd's data directory on the machine: /var/lib/lindmoor/etcd.
const std::string& EtcdDataDir();
// The three paths above, kubelet first.
const std::vector<std::string>& KubeletAndEtcdPaths();

// Builds the tables above. The values are built in: a fault ends the
// process.
void Init();

}  // namespace lindmoor::bootstrapper::bsutil
