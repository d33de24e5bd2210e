#include "third_party/kubeadm/app/constants/constants.h"

#include <fmt/format.h>

namespace third_party::kubeadm::app::constants {
namespace {

// The texts are fixed and valid, so the parse cannot fail.
platform::semver::Version Fixed(std::string_view text) {
  return *platform::semver::Version::Parse(text);
}

}  // namespace

const std::vector<std::string>& DefaultTokenUsages() {
  static const std::vector<std::string> usages = {"signing", "authentication"};
  return usages;
}

const platform::semver::Version& MinimumControlPlaneVersion() {
  static const platform::semver::Version v = Fixed("1.21.0");
  return v;
}

const platform::semver::Version& MinimumKubeletVersion() {
  static const platform::semver::Version v = Fixed("1.21.0");
  return v;
}

const platform::semver::Version& CurrentKubernetesVersion() {
  static const platform::semver::Version v = Fixed("1.22.0");
  return v;
}

const std::string& KubeadmCertsClusterRoleName() {
  static const std::string name = fmt::format("kubeadm:{}", "kubeadm-certs");
  return name;
}

void Init() {
  (void)DefaultTokenUsages();
  (void)MinimumControlPlaneVersion();
  (void)MinimumKubeletVersion();
  (void)CurrentKubernetesVersion();
  (void)KubeadmCertsClusterRoleName();
}

}  // namespace third_party::kubeadm::app::constants
