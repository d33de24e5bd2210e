// The pod networks that the cluster tool can give a cluster: the plain CNI
// bridge, and the Calico, flannel and kindnet manifests. Parsed by Init at
// start-up; the tool fills and applies them.
//
// What each reads: bridge PodCIDR; Calico LegacyPodDisruptionBudget,
// BinaryImageName, DaemonSetImageName and DeploymentImageName; flannel
// PodCIDR; kindnet ImageName, PodCIDR and CNIConfDir.
#pragma once

#include <string_view>

#include "platform/tmpl/template.h"

namespace lindmoor::cni {

// "bridge": a CNI configuration list of the bridge, portmap and firewall
// plug-ins over one host-local subnet.
const platform::tmpl::Template& BridgeConf();

// The Calico manifest's text, and "calico" parsed from it.
std::string_view CalicoYaml();
const platform::tmpl::Template& CalicoTmpl();

// The flannel manifest's text, and "flannel" parsed from it.
std::string_view FlannelYaml();
const platform::tmpl::Template& FlannelTmpl();

// "kindnet".
const platform::tmpl::Template& KindNetManifest();

// Parses every template above; the texts are built in, so a fault ends the
// process.
void Init();

}  // namespace lindmoor::cni
