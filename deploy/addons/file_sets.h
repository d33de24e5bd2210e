// The files of the add-ons, built into the program: one set per add-on, each
// holding that add-on's folder below deploy/addons (names such as
// "dashboard/dashboard-dp.yaml.tmpl"), and the image-mirror map alone at the
// top level ("aliyun_mirror.json"). The add-on table reads them at start-up.
#pragma once

#include "platform/embed/embed.h"

namespace deploy::addons {

using platform::embed::FileSet;

const FileSet& HushgateAssets();
const FileSet& DashboardAssets();
const FileSet& DefaultStorageClassAssets();
const FileSet& PodSecurityPolicyAssets();
const FileSet& StorageProvisionerAssets();
const FileSet& StorageProvisionerGlusterAssets();
const FileSet& StorageProvisionerRancherAssets();
const FileSet& EfkAssets();
const FileSet& IngressAssets();
const FileSet& IstioProvisionerAssets();
const FileSet& IstioAssets();
const FileSet& InspektorGadgetAssets();
const FileSet& KongAssets();
const FileSet& KubevirtAssets();
const FileSet& MetricsServerAssets();
const FileSet& OlmAssets();
const FileSet& RegistryAssets();
const FileSet& RegistryCredsAssets();
const FileSet& RegistryAliasesAssets();
const FileSet& FreshpodAssets();
// The image-mirror map, "aliyun_mirror.json".
const FileSet& AliyunMirror();
const FileSet& NvidiaDriverInstallerAssets();
const FileSet& NvidiaGpuDevicePluginAssets();
const FileSet& AmdGpuDevicePluginAssets();
const FileSet& LogviewerAssets();
const FileSet& GvisorAssets();
const FileSet& IngressDNSAssets();
const FileSet& MetallbAssets();
const FileSet& AmbassadorAssets();
const FileSet& GcpAuthAssets();
const FileSet& VolcanoAssets();
const FileSet& VolumeSnapshotsAssets();
const FileSet& CsiHostpathDriverAssets();
const FileSet& PortainerAssets();
const FileSet& InAccelAssets();
const FileSet& HeadlampAssets();
const FileSet& CloudSpanner();
const FileSet& Kubeflow();
const FileSet& NvidiaDevicePlugin();
const FileSet& YakdAssets();
const FileSet& KubetailAssets();

}  // namespace deploy::addons
