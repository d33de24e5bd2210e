/*
 * Turns a literal list of rows into the process-wide table of add-ons, and one embedded JSON file
 * into the map of mirrored images. Rows holds plain data; BuildTable walks it and BuildRow makes
 * an Addon of each row, with TargetName working out the name a file gets on the node. The mirror
 * map goes from MustLoadMirrorMap through ParseMirrorMap, and a failure there ends the process in
 * Die. Both results live in function-local statics, so the first call of Addons or AliyunMirror
 * builds and later calls return the same object.
 */
#include "pkg/lindmoor/assets/addons.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "deploy/addons/file_sets.h"
#include "platform/log/log.h"
#include "platform/text/quote.h"
#include "settings.h"

namespace lindmoor::assets {
namespace {

namespace sets = deploy::addons;
using platform::embed::FileSet;

// The default target directory of a FileSpec; a row names another one only for files that are not
// manifests.
constexpr std::string_view kAddonsDir = "/etc/kubernetes/addons";
constexpr std::string_view kStateDir = "/var/lib/lindmoor";
// The trailing slash stays in the asset's TargetDir, but the joined target path has a single
// slash: /etc/systemd/system/hushgate.service.
constexpr std::string_view kUnitDir = "/etc/systemd/system/";
// An octal mode kept as text: the owner may read and write, the group may read, others get
// nothing. BuildRow gives it to each asset.
constexpr std::string_view kPermissions = "0640";
// Serves both as the name looked up in the file set and as the name printed by Die, so the message
// cannot drift from the file that was asked for.
constexpr std::string_view kMirrorFile = "aliyun_mirror.json";

// The registries, by where their images come from.
const char* const kK8s = settings::kRegistryKubernetes;
// A registry is a bare host such as gcr.io. The image reference that goes with it carries no host,
// so the two have to be joined to get a full name.
const char* const kCloud = settings::kRegistryCloud;
const char* const kPublic = settings::kRegistryPublic;
const char* const kQuay = settings::kRegistryOperators;
const char* const kCodeHost = settings::kRegistryCodeHost;
const char* const kGpuVendor = settings::kRegistryGpuVendor;
const char* const kLogging = settings::kRegistryLogging;

// One file of a row: its path inside the row's folder and, where it is not
// the usual one, where it goes. An empty name is the path's last element
// without a trailing ".tmpl".
struct FileSpec {
  // Relative to the row's folder and may have sub-folders, as in "rbac/rbac-hostpath.yaml"; those
  // take part in finding the source but not in the target name.
  std::string_view path;
  std::string_view dir = kAddonsDir;
  // Taken as it stands when set, so it must not end in ".tmpl" unless the target should. The
  // volcano row uses it to deploy volcano-development.yaml.tmpl as volcano-deployment.yaml.
  std::string_view name = {};
};

// One image of a row; a null registry leaves the image without a registry
// entry of its own (its templates ask for a shared one, in `registries`).
struct ImageSpec {
  // The key under which the image, and its registry if it has one, are filed in the Addon; the
  // row's templates depend on its spelling.
  std::string_view key;
  // An owning string, unlike the views around it, because the storage provisioner's reference is
  // put together at run time and a view of that temporary would dangle.
  std::string ref;
  const char* registry;
};

// A registry entry that belongs to no single image. The kubetail row has one, "Kubetail", for the
// three images it lists with a null registry.
struct RegistrySpec {
  std::string_view key;
  const char* registry;
};

// One add-on as plain data. The rows fill it by position, so a field added or moved in the middle
// shifts the meaning of the values after it; new fields belong at the end with a default, like
// `registries`. The views must point at text that outlives the build, which string literals do.
struct RowSpec {
  // Becomes both the key in the table and the Addon's own name.
  std::string_view name;
  // Whether the add-on starts enabled; true for default-storageclass and storage-provisioner.
  bool on;
  // A function rather than a reference, so the file set is fetched when the row is built and not
  // while the list of rows is being written out.
  const FileSet& (*set)();
  // The first element of the source paths inside the set. It can differ from the row's name:
  // default-storageclass reads from "storageclass", and three GPU rows share "gpu".
  std::string_view folder;
  // The order is kept in the Addon's Assets, and the tests index into it.
  std::vector<FileSpec> files;
  std::string_view maintainer;
  std::string_view verified_maintainer;
  // A path on the documentation site, or empty.
  std::string_view docs;
  // May be empty, for add-ons whose manifests take no image from the table.
  std::vector<ImageSpec> images;
  std::vector<RegistrySpec> registries = {};
};

// The rows, in the order in which the table is built.
std::vector<RowSpec> Rows() {
  // clang-format off
  return {
    {"hushgate", false, sets::HushgateAssets, "hushgate", {{"hushgate.yaml"}, {"hushgate-hook.yaml.tmpl"}, {"haproxy.cfg.tmpl", kStateDir}, {"unpause.lua", kStateDir}, {"hushgate.service.tmpl", kUnitDir}}, "Lindmoor", "", "", {{"HushgateHook", "k8s-lindmoor/hushgate-hook:v0.0.5", kCloud}}},
    {"dashboard", false, sets::DashboardAssets, "dashboard", {{"dashboard-ns.yaml"}, {"dashboard-clusterrole.yaml"}, {"dashboard-clusterrolebinding.yaml"}, {"dashboard-configmap.yaml"}, {"dashboard-dp.yaml.tmpl"}, {"dashboard-role.yaml"}, {"dashboard-rolebinding.yaml"}, {"dashboard-sa.yaml"}, {"dashboard-secret.yaml"}, {"dashboard-svc.yaml"}}, "Kubernetes", "", "/docs/handbook/addons/dashboard/", {{"Dashboard", "kubernetesui/dashboard:v2.7.0", kPublic}, {"MetricsScraper", "kubernetesui/metrics-scraper:v1.0.8", kPublic}}},
    {"default-storageclass", true, sets::DefaultStorageClassAssets, "storageclass", {{"storageclass.yaml"}}, "Kubernetes", "", "", {}},
    {"pod-security-policy", false, sets::PodSecurityPolicyAssets, "pod-security-policy", {{"pod-security-policy.yaml"}}, "3rd party (unknown)", "", "", {}},
    {"storage-provisioner", true, sets::StorageProvisionerAssets, "storage-provisioner", {{"storage-provisioner.yaml.tmpl"}}, "Lindmoor", "", "", {{"StorageProvisioner", StorageProvisionerImage(settings::kStorageProvisionerVersion), kCloud}}},
    {"storage-provisioner-gluster", false, sets::StorageProvisionerGlusterAssets, "storage-provisioner-gluster", {{"storage-gluster-ns.yaml"}, {"glusterfs-daemonset.yaml.tmpl"}, {"heketi-deployment.yaml.tmpl"}, {"storage-provisioner-glusterfile.yaml.tmpl"}}, "3rd party (Gluster)", "", "", {{"Heketi", "heketi/heketi:10", kPublic}, {"GlusterfileProvisioner", "gluster/glusterfile-provisioner:latest", kPublic}, {"GlusterfsServer", "gluster/gluster-centos:latest", kPublic}}},
    {"storage-provisioner-rancher", false, sets::StorageProvisionerRancherAssets, "storage-provisioner-rancher", {{"storage-provisioner-rancher.yaml.tmpl"}}, "3rd party (Rancher)", "", "/docs/handbook/addons/local-path/", {{"LocalPathProvisioner", "rancher/local-path-provisioner:v0.0.22", kPublic}, {"Helper", "busybox:stable", kPublic}}},
    {"efk", false, sets::EfkAssets, "efk", {{"elasticsearch-rc.yaml.tmpl"}, {"elasticsearch-svc.yaml"}, {"fluentd-es-rc.yaml.tmpl"}, {"fluentd-es-configmap.yaml"}, {"kibana-rc.yaml.tmpl"}, {"kibana-svc.yaml"}}, "3rd party (Elastic)", "", "", {{"Elasticsearch", "elasticsearch:v5.6.2", kK8s}, {"FluentdElasticsearch", "fluentd-elasticsearch:v2.0.2", kK8s}, {"Alpine", "alpine:3.6", kPublic}, {"Kibana", "kibana/kibana:5.6.2", kLogging}}},
    {"ingress", false, sets::IngressAssets, "ingress", {{"ingress-deploy.yaml.tmpl"}}, "Kubernetes", "", "/docs/handbook/addons/ingress/", {{"IngressController", "ingress-nginx/controller:v1.13.2", kK8s}, {"KubeWebhookCertgenCreate", "ingress-nginx/kube-webhook-certgen:v1.6.2", kK8s}, {"KubeWebhookCertgenPatch", "ingress-nginx/kube-webhook-certgen:v1.6.2", kK8s}}},
    {"istio-provisioner", false, sets::IstioProvisionerAssets, "istio-provisioner", {{"istio-operator.yaml.tmpl"}}, "3rd party (Istio)", "", "/docs/handbook/addons/istio/", {{"IstioOperator", "istio/operator:1.23.3", kPublic}}},
    {"istio", false, sets::IstioAssets, "istio", {{"istio-default-profile.yaml"}}, "3rd party (Istio)", "", "/docs/handbook/addons/istio/", {}},
    {"inspektor-gadget", false, sets::InspektorGadgetAssets, "inspektor-gadget", {{"ig-crd.yaml"}, {"ig-deployment.yaml.tmpl"}}, "3rd party (inspektor-gadget.io)", "inspektor-gadget", "/docs/handbook/addons/inspektor-gadget/", {{"InspektorGadget", "inspektor-gadget/inspektor-gadget:v0.44.1", kCodeHost}}},
    {"kong", false, sets::KongAssets, "kong", {{"kong-ingress-controller.yaml.tmpl"}}, "3rd party (Kong HQ)", "kong", "/docs/handbook/addons/kong-ingress/", {{"Kong", "kong:3.9.1", kPublic}, {"KongIngress", "kong/kubernetes-ingress-controller:3.5.1", kPublic}}},
    {"kubevirt", false, sets::KubevirtAssets, "kubevirt", {{"pod.yaml.tmpl"}}, "3rd party (KubeVirt)", "", "/docs/handbook/addons/kubevirt/", {{"Kubectl", "bitnami/kubectl:1.33.4", kPublic}}},
    {"metrics-server", false, sets::MetricsServerAssets, "metrics-server", {{"metrics-apiservice.yaml"}, {"metrics-server-deployment.yaml.tmpl"}, {"metrics-server-rbac.yaml"}, {"metrics-server-service.yaml"}}, "Kubernetes", "", "/docs/handbook/addons/metrics-server/", {{"MetricsServer", "metrics-server/metrics-server:v0.8.0", kK8s}}},
    {"olm", false, sets::OlmAssets, "olm", {{"crds.yaml"}, {"olm.yaml.tmpl"}}, "3rd party (Operator Framework)", "", "/docs/handbook/addons/olm/", {{"OLM", "operator-framework/olm", kQuay}, {"UpstreamCommunityOperators", "operatorhubio/catalog", kQuay}}},
    {"registry", false, sets::RegistryAssets, "registry", {{"registry-rc.yaml.tmpl"}, {"registry-svc.yaml"}, {"registry-proxy.yaml.tmpl"}}, "Lindmoor", "", "/docs/handbook/addons/registry/", {{"KubeRegistryProxy", "k8s-lindmoor/kube-registry-proxy:0.0.9", kCloud}, {"Registry", "registry:3.0.0", kPublic}}},
    {"registry-creds", false, sets::RegistryCredsAssets, "registry-creds", {{"registry-creds-rc.yaml.tmpl"}}, "3rd party (UPMC Enterprises)", "", "", {{"RegistryCreds", "upmcenterprises/registry-creds:1.10", kPublic}}},
    {"registry-aliases", false, sets::RegistryAliasesAssets, "registry-aliases", {{"registry-aliases-sa.yaml"}, {"registry-aliases-sa-crb.yaml"}, {"registry-aliases-config.yaml.tmpl"}, {"node-etc-hosts-update.yaml.tmpl"}, {"patch-coredns-job.yaml.tmpl"}}, "3rd party (unknown)", "", "/docs/handbook/addons/registry/#aliases", {{"CoreDNSPatcher", "rhdevelopers/core-dns-patcher", kQuay}, {"Alpine", "alpine:3.11", kPublic}, {"Pause", "google_containers/pause:3.1", kCloud}}},
    {"freshpod", false, sets::FreshpodAssets, "freshpod", {{"freshpod-rc.yaml.tmpl"}}, "Google", "", "", {{"FreshPod", "google-samples/freshpod:v0.0.1", kCloud}}},
    {"nvidia-driver-installer", false, sets::NvidiaDriverInstallerAssets, "gpu", {{"nvidia-driver-installer.yaml.tmpl"}}, "3rd party (NVIDIA)", "", "/docs/handbook/addons/nvidia/", {{"NvidiaDriverInstaller", "lindmoor-nvidia-driver-installer:e2d9b43228decf5d6f7dce3f0a85d390f138fa01", kK8s}, {"Pause", "pause:2.0", kK8s}}},
    {"nvidia-gpu-device-plugin", false, sets::NvidiaGpuDevicePluginAssets, "gpu", {{"nvidia-gpu-device-plugin.yaml.tmpl"}}, "3rd party (NVIDIA)", "", "/docs/handbook/addons/nvidia/", {{"NvidiaDevicePlugin", "nvidia-gpu-device-plugin", kK8s}}},
    {"amd-gpu-device-plugin", false, sets::AmdGpuDevicePluginAssets, "gpu", {{"amd-gpu-device-plugin.yaml.tmpl"}}, "3rd party (AMD)", "", "/docs/handbook/addons/amd-gpu/", {{"AmdDevicePlugin", "rocm/k8s-device-plugin:1.25.2.8", kPublic}}},
    {"logviewer", false, sets::LogviewerAssets, "logviewer", {{"logviewer-dp-and-svc.yaml.tmpl"}, {"logviewer-rbac.yaml"}}, "3rd party (community)", "", "", {{"LogViewer", "hullrig/lindmoor-logviewer:v1", kPublic}}},
    {"gvisor", false, sets::GvisorAssets, "gvisor", {{"gvisor-pod.yaml.tmpl"}, {"gvisor-runtimeclass.yaml.tmpl"}}, "Lindmoor", "", "/docs/handbook/addons/gvisor/", {{"GvisorAddon", "k8s-lindmoor/gvisor-addon:v0.0.2", kCloud}}},
    {"ingress-dns", false, sets::IngressDNSAssets, "ingress-dns", {{"ingress-dns-pod.yaml.tmpl"}}, "3rd party (community)", "", "/docs/handbook/addons/ingress-dns/", {{"IngressDNS", "hullrig/lindmoor-ingress-dns:0.0.4", kPublic}}},
    {"metallb", false, sets::MetallbAssets, "metallb", {{"metallb.yaml.tmpl"}, {"metallb-config.yaml.tmpl"}}, "3rd party (MetalLB)", "", "", {{"Speaker", "metallb/speaker:v0.9.6", kQuay}, {"Controller", "metallb/controller:v0.9.6", kQuay}}},
    {"ambassador", false, sets::AmbassadorAssets, "ambassador", {{"ambassador-operator-crds.yaml"}, {"ambassador-operator.yaml.tmpl"}, {"ambassadorinstallation.yaml"}}, "3rd party (Ambassador)", "", "", {{"AmbassadorOperator", "datawire/ambassador-operator:v1.2.3", kQuay}}},
    {"gcp-auth", false, sets::GcpAuthAssets, "gcp-auth", {{"gcp-auth-ns.yaml"}, {"gcp-auth-service.yaml"}, {"gcp-auth-webhook.yaml.tmpl"}}, "Google", "", "/docs/handbook/addons/gcp-auth/", {{"KubeWebhookCertgen", "ingress-nginx/kube-webhook-certgen:v1.6.2", kK8s}, {"GCPAuthWebhook", "k8s-lindmoor/gcp-auth-webhook:v0.1.3", kCloud}}},
    {"volcano", false, sets::VolcanoAssets, "volcano", {{"volcano-development.yaml.tmpl", kAddonsDir, "volcano-deployment.yaml"}}, "3rd party (Volcano)", "volcano-sh", "", {{"vc_webhook_manager", "volcanosh/vc-webhook-manager:v1.12.2", kPublic}, {"vc_controller_manager", "volcanosh/vc-controller-manager:v1.12.2", kPublic}, {"vc_scheduler", "volcanosh/vc-scheduler:v1.12.2", kPublic}}},
    {"volumesnapshots", false, sets::VolumeSnapshotsAssets, "volumesnapshots", {{"csi-hostpath-snapshotclass.yaml"}, {"snapshot.storage.k8s.io_volumesnapshotclasses.yaml"}, {"snapshot.storage.k8s.io_volumesnapshotcontents.yaml"}, {"snapshot.storage.k8s.io_volumesnapshots.yaml"}, {"rbac-volume-snapshot-controller.yaml"}, {"volume-snapshot-controller-deployment.yaml.tmpl"}}, "Kubernetes", "", "/docs/handbook/addons/volume-snapshots/", {{"SnapshotController", "sig-storage/snapshot-controller:v6.1.0", kK8s}}},
    {"csi-hostpath-driver", false, sets::CsiHostpathDriverAssets, "csi-hostpath-driver", {{"rbac/rbac-external-attacher.yaml"}, {"rbac/rbac-hostpath.yaml"}, {"rbac/rbac-external-health-monitor-controller.yaml"}, {"rbac/rbac-external-provisioner.yaml"}, {"rbac/rbac-external-resizer.yaml"}, {"rbac/rbac-external-snapshotter.yaml"}, {"deploy/csi-hostpath-attacher.yaml.tmpl"}, {"deploy/csi-hostpath-driverinfo.yaml"}, {"deploy/csi-hostpath-plugin.yaml.tmpl"}, {"deploy/csi-hostpath-resizer.yaml.tmpl"}, {"deploy/csi-hostpath-storageclass.yaml"}}, "Kubernetes", "", "/docs/handbook/addons/volume-snapshots/", {{"Attacher", "sig-storage/csi-attacher:v4.0.0", kK8s}, {"HostMonitorController", "sig-storage/csi-external-health-monitor-controller:v0.7.0", kK8s}, {"NodeDriverRegistrar", "sig-storage/csi-node-driver-registrar:v2.6.0", kK8s}, {"HostPathPlugin", "sig-storage/hostpathplugin:v1.9.0", kK8s}, {"LivenessProbe", "sig-storage/livenessprobe:v2.8.0", kK8s}, {"Resizer", "sig-storage/csi-resizer:v1.6.0", kK8s}, {"Snapshotter", "sig-storage/csi-snapshotter:v6.1.0", kK8s}, {"Provisioner", "sig-storage/csi-provisioner:v3.3.0", kK8s}}},
    {"portainer", false, sets::PortainerAssets, "portainer", {{"portainer.yaml.tmpl"}}, "3rd party (Portainer.io)", "", "", {{"Portainer", "portainer/portainer-ce:2.15.1", kPublic}}},
    {"inaccel", false, sets::InAccelAssets, "inaccel", {{"fpga-operator.yaml.tmpl"}}, "3rd party (InAccel)", "", "", {{"Helm3", "alpine/helm:3.9.0", kPublic}}},
    {"headlamp", false, sets::HeadlampAssets, "headlamp", {{"headlamp-namespace.yaml"}, {"headlamp-service.yaml"}, {"headlamp-deployment.yaml.tmpl"}, {"headlamp-serviceaccount.yaml"}, {"headlamp-clusterrolebinding.yaml"}}, "3rd party (Headlamp)", "headlamp-k8s", "/docs/handbook/addons/headlamp/", {{"Headlamp", "headlamp-k8s/headlamp:v0.35.0", kCodeHost}}},
    {"cloud-spanner", false, sets::CloudSpanner, "cloud-spanner", {{"deployment.yaml.tmpl"}}, "Google", "", "/docs/handbook/addons/cloud-spanner/", {{"CloudSpanner", "cloud-spanner-emulator/emulator:1.5.41", kCloud}}},
    {"kubeflow", false, sets::Kubeflow, "kubeflow", {{"kubeflow.yaml"}}, "3rd party", "", "", {}},
    {"nvidia-device-plugin", false, sets::NvidiaDevicePlugin, "nvidia-device-plugin", {{"nvidia-device-plugin.yaml.tmpl"}}, "3rd party (NVIDIA)", "", "/docs/handbook/addons/nvidia/", {{"NvidiaDevicePlugin", "nvidia/k8s-device-plugin:v0.17.3", kGpuVendor}}},
    {"yakd", false, sets::YakdAssets, "yakd", {{"yakd-ns.yaml"}, {"yakd-sa.yaml"}, {"yakd-crb.yaml"}, {"yakd-svc.yaml"}, {"yakd-dp.yaml.tmpl"}}, "3rd party (community)", "yakd", "", {{"Yakd", "hullrig/yakd:0.0.5", kPublic}}},
    {"kubetail", false, sets::KubetailAssets, "kubetail", {{"kubetail-namespace.yaml"}, {"kubetail-dashboard.yaml.tmpl"}, {"kubetail-cluster-api.yaml.tmpl"}, {"kubetail-cluster-agent.yaml.tmpl"}, {"kubetail-cli.yaml"}}, "3rd party (Kubetail)", "kubetail", "/docs/handbook/addons/kubetail/", {{"KubetailDashboard", "kubetail/kubetail-dashboard:0.6.3", nullptr}, {"KubetailClusterAPI", "kubetail/kubetail-cluster-api:0.4.2", nullptr}, {"KubetailClusterAgent", "kubetail/kubetail-cluster-agent:0.4.2", nullptr}}, {{"Kubetail", kPublic}}},
  };
  // clang-format on
}

// Works out the file name on the target. For example, "haproxy.cfg.tmpl" gives "haproxy.cfg", and
// "deploy/csi-hostpath-plugin.yaml.tmpl" gives "csi-hostpath-plugin.yaml". Since sub-folders are
// dropped, two files with the same last element and the same directory would get the same target
// path, and one of them needs an explicit name.
std::string TargetName(const FileSpec& file) {
  if (!file.name.empty()) return std::string(file.name);
  std::string base = std::filesystem::path(file.path).filename().string();
  // Five is the length of ".tmpl". Just that suffix goes, so "hushgate.service.tmpl" keeps its
  // ".service".
  if (base.ends_with(".tmpl")) base.resize(base.size() - 5);
  return base;
}

// Makes the finished Addon from a row. The row is only read: its views are copied into strings
// here, so the Addon does not depend on the RowSpec once this returns.
Addon BuildRow(const RowSpec& row) {
  std::vector<BinAsset> assets;
  assets.reserve(row.files.size());
  for (const FileSpec& file : row.files) {
    // The source path is folder and path joined by a slash. For the hushgate row's third file the
    // arguments come to "hushgate/haproxy.cfg.tmpl", "/var/lib/lindmoor", "haproxy.cfg" and
    // "0640". A file that is missing from the set, or a template that does not parse, ends the
    // process here, so a wrong path in a row shows at start-up.
    assets.push_back(MustBinAsset(row.set(), fmt::format("{}/{}", row.folder, file.path),
                                  std::string(file.dir), TargetName(file),
                                  std::string(kPermissions)));
  }
  ImageMap images;
  ImageMap registries;
  for (const ImageSpec& image : row.images) {
    images.emplace(image.key, image.ref);
    // The map holds strings, and a string must not be made from a null pointer, so an image
    // without a registry of its own is left out rather than entered as empty.
    if (image.registry != nullptr) registries.emplace(image.key, image.registry);
  }
  // Shared registries go into the same map as the images' own. The kubetail row thus ends up with
  // three images and one registry entry, whose key is not that of an image.
  for (const RegistrySpec& registry : row.registries) {
    registries.emplace(registry.key, registry.registry);
  }
  // The path brings its own leading slash, so none is added. An empty path has to stay empty: with
  // the site put in front, an add-on without a page would appear to have one.
  std::string docs = row.docs.empty() ? "" : fmt::format("{}{}", settings::kDocsSite, row.docs);
  return NewAddon(std::move(assets), row.on, std::string(row.name), std::string(row.maintainer),
                  std::string(row.verified_maintainer), std::move(docs), std::move(images),
                  std::move(registries));
}

// Runs once, as the initialiser of the static in Addons.
AddonTable BuildTable() {
  AddonTable table;
  // Room for the forty rows without rehashing. It is a hint and not a limit; a further row needs
  // no change here to work, though the tests count the rows.
  table.reserve(40);
  // The vector returned by Rows lives until the loop ends, so the references into it hold. Rows
  // are built in list order, which decides which of several bad files is met first, but the table
  // is a hash map and does not iterate in that order. With two rows of one name, emplace would
  // keep the first and drop the second without a word.
  for (const RowSpec& row : Rows()) table.emplace(row.name, BuildRow(row));
  return table;
}

// Prints one line and ends the process with status 1. Because it does not return, callers may use
// a result right after checking it.
[[noreturn]] void Die(std::string_view what, const platform::Error& error) {
  // The exit below skips the usual clean-up, so log lines still held back have to be written out
  // first; this also puts them ahead of the message.
  platform::log::Flush();
  // `what` is the verb of the step that failed, "load" or "parse", as in "Failed to parse
  // aliyun_mirror.json: want a JSON object, got array".
  fmt::print(stderr, "Failed to {} {}: {}\n", what, kMirrorFile, error);
  (void)std::fflush(stderr);
  // Unlike std::exit, this runs no atexit handlers and no destructors of static objects. The call
  // can come from within the initialisation of AliyunMirror's static, while the add-on table
  // already exists.
  std::_Exit(1);
}

}  // namespace

// Works in two steps, reading and decoding, so that the message tells a missing file from a
// malformed one. Taking the file set as a parameter lets the tests pass in sets that fail.
MirrorMap MustLoadMirrorMap(const platform::embed::FileSet& files) {
  auto bytes = files.ReadFile(kMirrorFile);
  if (!bytes) Die("load", bytes.error());
  auto map = ParseMirrorMap(*bytes);
  if (!map) Die("parse", map.error());
  // The map sits inside a Result; without the move it would be copied on return.
  return std::move(*map);
}

// Gives the path and tag without a registry host; the storage-provisioner row supplies the host
// separately. Version "v5" gives "k8s-lindmoor/storage-provisioner:v5".
std::string StorageProvisionerImage(std::string_view version) {
  return fmt::format("k8s-lindmoor/storage-provisioner:{}", version);
}

// Returns an error for bad input instead of ending the process, leaving that choice to the caller.
// An empty object is accepted and gives an empty map. One bad member fails the whole file, so no
// partly filled map is returned.
platform::Result<MirrorMap> ParseMirrorMap(std::string_view json) {
  // With exceptions turned off, a syntax error comes back as a discarded value. Empty input and a
  // trailing comma both end up there.
  auto doc = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  // Has to come before the object check: a discarded value is not an object either, and would be
  // reported as a wrong type instead of as bad syntax.
  if (doc.is_discarded()) return platform::Error("not valid JSON");
  if (!doc.is_object()) return platform::Errorf("want a JSON object, got {}", doc.type_name());
  MirrorMap map;
  // The library stores members sorted by key, so with several bad values the one named is the
  // first by key, not the first in the file. If a key is repeated in the text, the last value has
  // already replaced the earlier ones.
  for (const auto& [key, value] : doc.items()) {
    if (!value.is_string()) {
      // For {"a": 1} this reads: the value of "a" is a number, not a text. The quotes come from
      // Quote.
      return platform::Errorf("the value of {} is a {}, not a text", platform::text::Quote(key),
                              value.type_name());
    }
    // Key and value are copied, since the document is destroyed on return.
    map.emplace(key, value.get<std::string>());
  }
  return map;
}

// Hands out the one table by mutable reference, so a change made through it is seen by all later
// callers.
AddonTable& Addons() {
  // The language makes concurrent first calls wait for one build. That covers the construction
  // alone; later changes to a row get no such protection.
  static AddonTable table = BuildTable();
  return table;
}

// The built-in map is read-only for callers, unlike the add-on table.
const MirrorMap& AliyunMirror() {
  static const MirrorMap map = MustLoadMirrorMap(sets::AliyunMirror());
  return map;
}

// Calls both accessors for their side effect and drops the results. A second call builds nothing.
// Since the table comes first, a bad add-on file is reported ahead of a bad mirror file.
void Init() {
  (void)Addons();
  (void)AliyunMirror();
}

}  // namespace lindmoor::assets
