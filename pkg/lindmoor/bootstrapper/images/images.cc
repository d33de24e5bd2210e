#include "pkg/lindmoor/bootstrapper/images/images.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "pkg/lindmoor/assets/target_path.h"
#include "pkg/lindmoor/constants/constants.h"
#include "platform/io/io.h"
#include "platform/process/process.h"
#include "platform/text/quote.h"

#ifndef HUSHGATE_STORAGE_PROVISIONER_VERSION
#error "HUSHGATE_STORAGE_PROVISIONER_VERSION is set by the build"
#endif

namespace lindmoor::bootstrapper::images {
namespace {

using platform::Result;
using platform::semver::Version;

constexpr std::string_view kStorageProvisionerVersion = HUSHGATE_STORAGE_PROVISIONER_VERSION;
// "kubeadm config images list" prints what it knows of its own version; it
// has no reason to take long, and a stuck one must not hold up the lookup.
constexpr std::chrono::seconds kKubeadmTimeout{60};

std::mutex fetcher_mu;
KubeadmFetcher& Fetcher() {
  static KubeadmFetcher fetcher;
  return fetcher;
}

KubeadmFetcher CurrentFetcher() {
  std::lock_guard lock(fetcher_mu);
  return Fetcher();
}

// A fixed version bound; the texts are valid, so the parse cannot fail.
Version Bound(std::string_view text) { return *Version::Parse(text); }

std::string KubernetesRepo(std::string_view mirror) {
  return std::string(mirror.empty() ? DefaultKubernetesRepo : mirror);
}

Result<std::string> TagFromKubeadm(const std::string& key, std::string_view image) {
  KubeadmFetcher fetch = CurrentFetcher();
  if (!fetch) return platform::Error("no kubeadm download in this program");
  auto binary = fetch(key, "linux", "amd64");
  if (!binary) return platform::Errorf("failed to download kubeadm binary: {}", binary.error());

  auto out = std::make_shared<platform::io::StringWriter>();
  platform::process::Command cmd =
      platform::process::MakeCommand(*binary, {"config", "images", "list"});
  cmd.stdout_writer = out;
  cmd.timeout = kKubeadmTimeout;
  if (auto st = platform::process::Run(std::move(cmd)); !st) {
    return platform::Errorf("failed getting kubeadm image list: {}", st.error());
  }
  std::string_view text = out->Text();
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.find(image) == std::string_view::npos) continue;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || line.find(':', colon + 1) != std::string_view::npos) {
      return platform::Errorf("unexpected image format: {}", line);
    }
    return std::string(line.substr(colon + 1));
  }
  return platform::Errorf("failed to find {} image in kubeadm image list",
                          platform::text::Quote(image));
}

// The newest known release of the version's minor version, and its tag. The
// minor version must match whole: 1.3 is not 1.34.
std::optional<std::string> TagFromLastMinor(const Version& v, std::string_view image) {
  const std::string minor = fmt::format("v{}.{}", v.Major, v.Minor);
  for (const std::string& known : constants::ValidKubernetesVersions()) {
    if (known != minor && !known.starts_with(minor + ".")) continue;
    auto row = constants::KubeadmImages().find(known);
    if (row == constants::KubeadmImages().end()) return std::nullopt;
    auto tag = row->second.find(image);
    if (tag == row->second.end()) return std::nullopt;
    return tag->second;
  }
  return std::nullopt;
}

std::string ImageVersion(const Version& v, std::string_view image, std::string_view fallback) {
  const std::string key = "v" + v.String();
  if (auto row = constants::KubeadmImages().find(key); row != constants::KubeadmImages().end()) {
    if (auto tag = row->second.find(image); tag != row->second.end()) return tag->second;
  }
  if (auto tag = TagFromKubeadm(key, image)) return *tag;
  if (auto tag = TagFromLastMinor(v, image)) return *tag;
  return std::string(fallback);
}

std::string ComponentImage(std::string_view name, const Version& v, std::string_view mirror) {
  return fmt::format("{}:v{}", assets::JoinPath(KubernetesRepo(mirror), name), v.String());
}

std::string Etcd(const Version& v, std::string_view mirror) {
  return fmt::format("{}:{}", assets::JoinPath(KubernetesRepo(mirror), "etcd"),
                     ImageVersion(v, "etcd", "3.5.7-0"));
}

// CoreDNS moved under its organisation's path with Kubernetes 1.21.
const Version& CoreDNSOrgFrom() {
  static const Version v = Bound("1.21.0-alpha.1");
  return v;
}

std::string CoreDNS(const Version& v, std::string_view mirror) {
  const std::string_view name = v < CoreDNSOrgFrom() ? "coredns" : "coredns/coredns";
  const std::string tag = ImageVersion(v, name, "v1.10.1");
  // The mirror keeps CoreDNS at the top level under every version.
  const std::string_view shown = mirror == constants::AliyunMirror ? "coredns" : name;
  return fmt::format("{}:{}", assets::JoinPath(KubernetesRepo(mirror), shown), tag);
}

std::string StorageProvisioner(std::string_view mirror) {
  if (mirror.empty()) {
    return fmt::format("{}:{}",
                       assets::JoinPath(StorageProvisionerRepo, "k8s-lindmoor/storage-provisioner"),
                       kStorageProvisionerVersion);
  }
  if (mirror == constants::AliyunMirror) {
    return fmt::format("{}:{}", assets::JoinPath(mirror, "storage-provisioner"),
                       kStorageProvisionerVersion);
  }
  return fmt::format("{}:{}", assets::JoinPath(mirror, "k8s-lindmoor/storage-provisioner"),
                     kStorageProvisionerVersion);
}

}  // namespace

void SetKubeadmFetcher(KubeadmFetcher fetcher) {
  std::lock_guard lock(fetcher_mu);
  Fetcher() = std::move(fetcher);
}

std::string Pause(const Version& version, std::string_view mirror) {
  return fmt::format("{}:{}", assets::JoinPath(KubernetesRepo(mirror), "pause"),
                     ImageVersion(version, "pause", "3.9"));
}

Result<std::vector<std::string>> Kubeadm(std::string_view mirror, std::string_view version) {
  if (version.starts_with('v')) version.remove_prefix(1);
  TRY(Version v, platform::Wrap(Version::Parse(version), "semver"));
  static const Version kOldest = Bound("1.12.0-alpha.0");
  if (v.Major > 1) return platform::Errorf("version too new: {}", v);
  if (v < kOldest) return platform::Errorf("version too old: {}", v);
  return std::vector<std::string>{
      ComponentImage("kube-apiserver", v, mirror),
      ComponentImage("kube-controller-manager", v, mirror),
      ComponentImage("kube-scheduler", v, mirror),
      ComponentImage("kube-proxy", v, mirror),
      Pause(v, mirror),
      Etcd(v, mirror),
      CoreDNS(v, mirror),
      StorageProvisioner(mirror),
  };
}

}  // namespace lindmoor::bootstrapper::images
