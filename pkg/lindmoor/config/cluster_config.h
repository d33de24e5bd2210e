// The records of a profile: one cluster as the tool manages it, kept as a
// JSON file in the state directory. Each record lists its fields once, with
// Boost.Describe; JSON in both directions and printing with field names are
// made from that list, so a field added here is read, written and shown.
//
// Absent and empty differ for the lists and maps (std::optional): a profile
// that says null, or nothing, gets null back when it is written again.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "pkg/lindmoor/config/extra_option.h"
#include "pkg/lindmoor/config/ip_address.h"

namespace lindmoor::config {

// A count of nanoseconds, written as a JSON number.
using Duration = std::chrono::nanoseconds;
using Strings = std::optional<std::vector<std::string>>;

struct KubernetesConfig {
  std::string KubernetesVersion;
  std::string ClusterName;
  std::string Namespace;
  std::string APIServerHAVIP;
  std::string APIServerName;
  Strings APIServerNames;
  std::optional<std::vector<IPAddress>> APIServerIPs;
  std::string DNSDomain;
  std::string ContainerRuntime;
  std::string CRISocket;
  std::string NetworkPlugin;
  std::string FeatureGates;
  std::string ServiceCIDR;
  std::string ImageRepository;
  std::string LoadBalancerStartIP;
  std::string LoadBalancerEndIP;
  std::string CustomIngressCert;
  std::string RegistryAliases;
  std::optional<ExtraOptionSlice> ExtraOptions;
  bool ShouldLoadCachedImages = false;
  bool EnableDefaultCNI = false;
  std::string CNI;

  friend bool operator==(const KubernetesConfig&, const KubernetesConfig&) = default;
};
BOOST_DESCRIBE_STRUCT(KubernetesConfig, (),
                      (KubernetesVersion, ClusterName, Namespace, APIServerHAVIP, APIServerName,
                       APIServerNames, APIServerIPs, DNSDomain, ContainerRuntime, CRISocket,
                       NetworkPlugin, FeatureGates, ServiceCIDR, ImageRepository,
                       LoadBalancerStartIP, LoadBalancerEndIP, CustomIngressCert, RegistryAliases,
                       ExtraOptions, ShouldLoadCachedImages, EnableDefaultCNI, CNI))

// One machine of the cluster.
struct Node {
  std::string Name;
  std::string IP;
  int64_t Port = 0;
  std::string KubernetesVersion;
  std::string ContainerRuntime;
  bool ControlPlane = false;
  bool Worker = false;

  friend bool operator==(const Node&, const Node&) = default;
};
BOOST_DESCRIBE_STRUCT(Node, (),
                      (Name, IP, Port, KubernetesVersion, ContainerRuntime, ControlPlane, Worker))

struct ScheduledStopConfig {
  int64_t InitiationTime = 0;
  config::Duration Duration{};

  friend bool operator==(const ScheduledStopConfig&, const ScheduledStopConfig&) = default;
};
BOOST_DESCRIBE_STRUCT(ScheduledStopConfig, (), (InitiationTime, Duration))

// The first 40 fields of ClusterConfig. A described record holds at most 52
// fields, so the record is described in two parts; the fields read as one
// record (cc.Name, cc.Nodes) and are listed in one order, this part first.
struct ClusterConfigHead {
  std::string Name;
  bool KeepContext = false;
  bool EmbedCerts = false;
  std::string LindmoorISO;
  std::string HullrigImage;
  int64_t Memory = 0;
  int64_t CPUs = 0;
  int64_t DiskSize = 0;
  std::string Driver;
  std::string HyperkitVpnKitSock;
  Strings HyperkitVSockPorts;
  Strings DockerEnv;
  Strings ContainerVolumeMounts;
  Strings InsecureRegistry;
  Strings RegistryMirror;
  std::string HostOnlyCIDR;
  std::string HypervVirtualSwitch;
  bool HypervUseExternalSwitch = false;
  std::string HypervExternalAdapter;
  std::string KVMNetwork;
  std::string KVMQemuURI;
  bool KVMGPU = false;
  bool KVMHidden = false;
  int64_t KVMNUMACount = 0;
  int64_t APIServerPort = 0;
  Strings DockerOpt;
  bool DisableDriverMounts = false;
  Strings NFSShare;
  std::string NFSSharesRoot;
  std::string UUID;
  bool NoVTXCheck = false;
  bool DNSProxy = false;
  bool HostDNSResolver = false;
  std::string HostOnlyNicType;
  std::string NatNicType;
  std::string SSHIPAddress;
  std::string SSHUser;
  std::string SSHKey;
  int64_t SSHPort = 0;
  config::KubernetesConfig KubernetesConfig;

  friend bool operator==(const ClusterConfigHead&, const ClusterConfigHead&) = default;
};
BOOST_DESCRIBE_STRUCT(ClusterConfigHead, (),
                      (Name, KeepContext, EmbedCerts, LindmoorISO, HullrigImage, Memory, CPUs,
                       DiskSize, Driver, HyperkitVpnKitSock, HyperkitVSockPorts, DockerEnv,
                       ContainerVolumeMounts, InsecureRegistry, RegistryMirror, HostOnlyCIDR,
                       HypervVirtualSwitch, HypervUseExternalSwitch, HypervExternalAdapter,
                       KVMNetwork, KVMQemuURI, KVMGPU, KVMHidden, KVMNUMACount, APIServerPort,
                       DockerOpt, DisableDriverMounts, NFSShare, NFSSharesRoot, UUID, NoVTXCheck,
                       DNSProxy, HostDNSResolver, HostOnlyNicType, NatNicType, SSHIPAddress,
                       SSHUser, SSHKey, SSHPort, KubernetesConfig))

// One profile. Units of the numeric fields are those of the commands that
// fill them.
struct ClusterConfig : ClusterConfigHead {
  std::optional<std::vector<Node>> Nodes;
  std::optional<std::map<std::string, bool>> Addons;
  std::optional<std::map<std::string, std::string>> CustomAddonImages;
  std::optional<std::map<std::string, std::string>> CustomAddonRegistries;
  std::optional<std::map<std::string, bool>> VerifyComponents;
  Duration StartHostTimeout{};
  std::optional<ScheduledStopConfig> ScheduledStop;
  Strings ExposedPorts;
  std::string ListenAddress;
  std::string Network;
  std::string Subnet;
  bool MultiNodeRequested = false;
  int64_t ExtraDisks = 0;
  Duration CertExpiration{};
  std::string MountString;
  std::string Mount9PVersion;
  std::string MountGID;
  std::string MountIP;
  int64_t MountMSize = 0;
  Strings MountOptions;
  uint16_t MountPort = 0;
  std::string MountType;
  std::string MountUID;
  std::string BinaryMirror;
  bool DisableOptimizations = false;
  bool DisableMetrics = false;
  bool DisableCoreDNSLog = false;
  std::string CustomQemuFirmwarePath;
  std::string SocketVMnetClientPath;
  std::string SocketVMnetPath;
  std::string StaticIP;
  std::string SSHAuthSock;
  int64_t SSHAgentPID = 0;
  std::string GPUs;
  Duration HushgateInterval{};

  friend bool operator==(const ClusterConfig&, const ClusterConfig&) = default;
};
BOOST_DESCRIBE_STRUCT(ClusterConfig, (ClusterConfigHead),
                      (Nodes, Addons, CustomAddonImages, CustomAddonRegistries, VerifyComponents,
                       StartHostTimeout, ScheduledStop, ExposedPorts, ListenAddress, Network,
                       Subnet, MultiNodeRequested, ExtraDisks, CertExpiration, MountString,
                       Mount9PVersion, MountGID, MountIP, MountMSize, MountOptions, MountPort,
                       MountType, MountUID, BinaryMirror, DisableOptimizations, DisableMetrics,
                       DisableCoreDNSLog, CustomQemuFirmwarePath, SocketVMnetClientPath,
                       SocketVMnetPath, StaticIP, SSHAuthSock, SSHAgentPID, GPUs, HushgateInterval))

}  // namespace lindmoor::config
