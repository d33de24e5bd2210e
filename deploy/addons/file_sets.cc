#include "deploy/addons/file_sets.h"

// Declares the table that hg_embed made for one set (deploy/addons/CMakeLists.txt)
// and the accessor that reads it.
#define HG_ADDON_SET(Accessor, ident)                              \
  HG_EMBEDDED_TABLE(ident);                                        \
  const platform::embed::FileSet& deploy::addons::Accessor() {     \
    static const platform::embed::FileSet files(hg_embed_##ident); \
    return files;                                                  \
  }

// clang-format off
HG_ADDON_SET(HushgateAssets, hushgate_assets)
HG_ADDON_SET(DashboardAssets, dashboard_assets)
HG_ADDON_SET(DefaultStorageClassAssets, default_storage_class_assets)
HG_ADDON_SET(PodSecurityPolicyAssets, pod_security_policy_assets)
HG_ADDON_SET(StorageProvisionerAssets, storage_provisioner_assets)
HG_ADDON_SET(StorageProvisionerGlusterAssets, storage_provisioner_gluster_assets)
HG_ADDON_SET(StorageProvisionerRancherAssets, storage_provisioner_rancher_assets)
HG_ADDON_SET(EfkAssets, efk_assets)
HG_ADDON_SET(IngressAssets, ingress_assets)
HG_ADDON_SET(IstioProvisionerAssets, istio_provisioner_assets)
HG_ADDON_SET(IstioAssets, istio_assets)
HG_ADDON_SET(InspektorGadgetAssets, inspektor_gadget_assets)
HG_ADDON_SET(KongAssets, kong_assets)
HG_ADDON_SET(KubevirtAssets, kubevirt_assets)
HG_ADDON_SET(MetricsServerAssets, metrics_server_assets)
HG_ADDON_SET(OlmAssets, olm_assets)
HG_ADDON_SET(RegistryAssets, registry_assets)
HG_ADDON_SET(RegistryCredsAssets, registry_creds_assets)
HG_ADDON_SET(RegistryAliasesAssets, registry_aliases_assets)
HG_ADDON_SET(FreshpodAssets, freshpod_assets)
HG_ADDON_SET(AliyunMirror, aliyun_mirror)
HG_ADDON_SET(NvidiaDriverInstallerAssets, nvidia_driver_installer_assets)
HG_ADDON_SET(NvidiaGpuDevicePluginAssets, nvidia_gpu_device_plugin_assets)
HG_ADDON_SET(AmdGpuDevicePluginAssets, amd_gpu_device_plugin_assets)
HG_ADDON_SET(LogviewerAssets, logviewer_assets)
HG_ADDON_SET(GvisorAssets, gvisor_assets)
HG_ADDON_SET(IngressDNSAssets, ingress_dns_assets)
HG_ADDON_SET(MetallbAssets, metallb_assets)
HG_ADDON_SET(AmbassadorAssets, ambassador_assets)
HG_ADDON_SET(GcpAuthAssets, gcp_auth_assets)
HG_ADDON_SET(VolcanoAssets, volcano_assets)
HG_ADDON_SET(VolumeSnapshotsAssets, volume_snapshots_assets)
HG_ADDON_SET(CsiHostpathDriverAssets, csi_hostpath_driver_assets)
HG_ADDON_SET(PortainerAssets, portainer_assets)
HG_ADDON_SET(InAccelAssets, inaccel_assets)
HG_ADDON_SET(HeadlampAssets, headlamp_assets)
HG_ADDON_SET(CloudSpanner, cloud_spanner_assets)
HG_ADDON_SET(Kubeflow, kubeflow_assets)
HG_ADDON_SET(NvidiaDevicePlugin, nvidia_device_plugin_assets)
HG_ADDON_SET(YakdAssets, yakd_assets)
HG_ADDON_SET(KubetailAssets, kubetail_assets)
// clang-format on
