// The container images that a cluster of a given Kubernetes version runs:
// the control-plane components and the proxy, pause, etcd, CoreDNS and the
// storage provisioner, under the default registries or a mirror. The
// runtime managers use them for preload archives and sandbox images.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"
#include "platform/semver/semver.h"

namespace lindmoor::bootstrapper::images {

// Registry of the Kubernetes component images when no mirror is given.
inline constexpr std::string_view DefaultKubernetesRepo = "registry.k8s.io";
// Registry of the storage provisioner when no mirror is given.
inline constexpr std::string_view StorageProvisionerRepo = "gcr.io";

// The image references for `version` ("v1.30.0" or "1.30.0"), in this order:
// kube-apiserver, kube-controller-manager, kube-scheduler, kube-proxy, pause,
// etcd, CoreDNS, storage provisioner. `mirror` (a registry with an optional
// path) replaces the default registries when not empty. Fails only on the
// version: not a version, major above 1, or below 1.12.
platform::Result<std::vector<std::string>> Kubeadm(std::string_view mirror,
                                                   std::string_view version);

// The pause (sandbox) image for `version`.
std::string Pause(const platform::semver::Version& version, std::string_view mirror);

// Gives the local path of the kubeadm release binary of a version ("v1.30.0")
// for an operating system and architecture, fetching it when needed.
using KubeadmFetcher = std::function<platform::Result<std::string>(
    std::string_view version, std::string_view os, std::string_view arch)>;

// For a version that the built-in table lacks, an image's tag is asked of
// that version's own kubeadm ("kubeadm config images list"), fetched by
// `fetcher`. Without one, that step is passed over and the tag comes from the
// newest known release of the same minor version, else a default. The
// download package installs its fetcher at start-up; tests install fakes.
void SetKubeadmFetcher(KubeadmFetcher fetcher);

}  // namespace lindmoor::bootstrapper::images
