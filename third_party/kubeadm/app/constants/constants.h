// Values of kubeadm, the cluster bootstrapper that the tool drives on a
// machine: its ports, retry intervals and time-outs, and the version bounds it
// holds. Kept here so that the tool's packages name them rather than repeat
// the numbers.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/semver/semver.h"

namespace third_party::kubeadm::app::constants {

inline constexpr std::chrono::hours CertificateValidity{24 * 365};
inline constexpr int EtcdListenClientPort = 2379;
inline constexpr int EtcdListenPeerPort = 2380;
inline constexpr int EtcdMetricsPort = 2381;
inline constexpr int KubeletPort = 10250;
inline constexpr int KubeletHealthzPort = 10248;
inline constexpr int KubeSchedulerPort = 10259;
inline constexpr int KubeControllerManagerPort = 10257;
inline constexpr std::chrono::milliseconds APICallRetryInterval{500};
inline constexpr std::chrono::seconds DiscoveryRetryInterval{5};
inline constexpr std::chrono::seconds TLSBootstrapRetryInterval{5};
inline constexpr std::chrono::minutes PatchNodeTimeout{2};
inline constexpr std::chrono::minutes TLSBootstrapTimeout{5};
inline constexpr std::chrono::seconds APICallWithWriteTimeout{40};
inline constexpr std::chrono::seconds APICallWithReadTimeout{15};
inline constexpr std::chrono::minutes DefaultControlPlaneTimeout{4};
inline constexpr int PullImageRetry = 5;
inline constexpr int MinimumAddressesInServiceSubnet = 10;
inline constexpr int MaximumBitsForServiceSubnet = 20;
inline constexpr int MinimumAddressesInPodSubnet = 14;
inline constexpr int PodSubnetNodeMaskMaxDiff = 16;
inline constexpr std::chrono::hours DefaultTokenDuration{24};
inline constexpr std::chrono::hours DefaultCertTokenDuration{2};
inline constexpr int CertificateKeySize = 32;
inline constexpr int ControlPlaneNumCPU = 2;
inline constexpr int ControlPlaneMem = 1700;

// The usages a bootstrap token may be given: "signing", "authentication".
const std::vector<std::string>& DefaultTokenUsages();
const platform::semver::Version& MinimumControlPlaneVersion();
const platform::semver::Version& MinimumKubeletVersion();
const platform::semver::Version& CurrentKubernetesVersion();
// "kubeadm:kubeadm-certs".
const std::string& KubeadmCertsClusterRoleName();

// Builds the values above; main calls it at start-up.
void Init();

}  // namespace third_party::kubeadm::app::constants
