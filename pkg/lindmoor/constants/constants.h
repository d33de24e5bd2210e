// Values the tool's packages share: ports, the certificate lifetime, default
// paths, the Docker client's environment names, the Kubernetes versions the
// tool knows and the image tags that kubeadm deploys with each of them.
//
// The computed values and the two version tables are built by Init, which
// main calls at start-up; every accessor builds them on first use too. After
// that they are only read.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lindmoor::constants {

inline constexpr int DockerDaemonPort = 2376;
inline constexpr int APIServerPort = 8443;
// Host port of the idle-pause daemon's proxy.
inline constexpr int HushgateProxyPort = 32443;
inline constexpr int SSHPort = 22;
inline constexpr int RegistryAddonPort = 5000;
// Three years of 365 days; certificates are renewed on that calendar, not
// on the astronomical year.
inline constexpr std::chrono::hours DefaultCertExpiration{26280};

// The environment variables that point a Docker client at an engine, in the
// order the client reads them.
inline constexpr std::array<std::string_view, 3> DockerDaemonEnvs = {
    "DOCKER_HOST", "DOCKER_TLS_VERIFY", "DOCKER_CERT_PATH"};

// The mirror of the Kubernetes component images that can be reached from
// mainland China; the image lists lay out some paths differently under it.
inline constexpr std::string_view AliyunMirror =
    "registry.cn-hangzhou.aliyuncs.com/google_containers";

// Image name ("etcd", "pause", "coredns" or "coredns/coredns") to tag.
using ImageTags = std::map<std::string, std::string, std::less<>>;
// "v" and the semantic-version text of a Kubernetes version to the tags of
// the images that kubeadm deploys with it.
using KubeadmImageTable = std::unordered_map<std::string, ImageTags>;

// The version-to-image table: every known version from 1.16.0 on, except the
// pre-releases of 1.16.0.
const KubeadmImageTable& KubeadmImages();
// Every known Kubernetes version, "v" first, strictly newest first; the
// versions of one minor version lie together, so the first of them is the
// newest of that minor version.
const std::vector<std::string>& ValidKubernetesVersions();

// $HOME/.lindmoor, or ".lindmoor" when HOME is empty.
const std::string& DefaultLindpath();
// The Kubernetes client's kubeconfig file: $HOME/.kube/config.
const std::string& KubeconfigPath();
// Registries for the Kubernetes component images by region: "global" holds
// one empty text (the default registry), "cn" a mirror that can be reached
// from mainland China.
const std::map<std::string, std::vector<std::string>>& ImageRepositories();
// Where the generated kubeadm configuration is placed on a machine.
const std::string& KubeadmYamlPath();

// The state directory below a home directory, as DefaultLindpath computes it.
std::string LindpathUnder(std::string_view home);
// The kubeconfig file below a home directory, as KubeconfigPath computes it.
std::string KubeconfigUnder(std::string_view home);

// Builds everything above. A fault in the built-in version table is a
// broken build: it is logged and ends the process.
void Init();

}  // namespace lindmoor::constants
