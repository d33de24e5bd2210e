// The kubeadm configuration of a control-plane machine, one template for each
// kubeadm API version, and the kubelet's systemd unit and drop-in. Parsed by
// Init at start-up; the bootstrapper fills them.
//
// The kubeadm templates read: AdvertiseAddress, APIServerPort, CRISocket,
// PrependCriSocketUnix (v1beta3 on), NodeName, NodeIP, ImageRepository,
// ComponentOptions (a list of {Component, Pairs, ExtraArgs}), FeatureArgs,
// CertDir, ClusterName (v1beta1), ControlPlaneAddress, EtcdDataDir,
// EtcdExtraArgs (v1beta2 on), KubernetesVersion, DNSDomain, PodSubnet,
// ServiceCIDR, ClientCAFile, CgroupDriver, KubeletConfigOpts, StaticPodPath,
// ResolvConfSearchRegression (v1beta3 on) and KubeProxyOptions. The kubelet
// templates read ContainerRuntime, KubeletPath and ExtraOptions.
#pragma once

#include "platform/tmpl/template.h"

namespace lindmoor::bootstrapper::bsutil::ktmpl {

// "kubeletSystemdTemplate": the drop-in that points ExecStart at the kubelet
// with its options and orders it after the container runtime.
const platform::tmpl::Template& KubeletSystemdTemplate();
// "kubeletServiceTemplate": the kubelet unit itself.
const platform::tmpl::Template& KubeletServiceTemplate();

// "configTmpl-v1beta1" .. "configTmpl-v1beta4", with printMapInOrder.
const platform::tmpl::Template& V1Beta1();
const platform::tmpl::Template& V1Beta2();
const platform::tmpl::Template& V1Beta3();
const platform::tmpl::Template& V1Beta4();

// Parses every template above; the texts are built in, so a fault ends the
// process.
void Init();

}  // namespace lindmoor::bootstrapper::bsutil::ktmpl
