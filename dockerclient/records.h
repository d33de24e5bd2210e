// The records the engine API client sends and reads, and their JSON forms.
//
// Request bodies carry every field under its own name, in declaration order,
// whatever its value: an absent list, map or record is written as null, so
// that "not given" and "empty" stay apart as the engine tells them apart.
// Only ShmSize is left out when 0 (the engine's default).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/errors/error.h"

namespace castwick::dockerclient {

template <class T>
using Opt = std::optional<T>;
using Texts = Opt<std::vector<std::string>>;
using TextMap = Opt<std::map<std::string, std::string>>;
using NameSet = Opt<std::set<std::string>>;  // written as an object of empty objects

struct PortBinding {
  std::string HostIp, HostPort;
};

struct DeviceMapping {
  std::string PathOnHost, PathInContainer, CgroupPermissions;
};

struct RestartPolicy {
  std::string Name;
  int64_t MaximumRetryCount = 0;
};

struct Ulimit {
  std::string Name;   // "name"
  uint64_t Soft = 0;  // "soft"
  uint64_t Hard = 0;  // "hard"
};

struct LogConfig {
  std::string Type;  // "type"
  TextMap Config;    // "config"
};

struct WeightDevice {
  std::string Path;
  uint16_t Weight = 0;
};

struct ThrottleDevice {
  std::string Path;
  uint64_t Rate = 0;
};

struct EndpointIPAMConfig {
  std::string IPv4Address, IPv6Address;  // each left out when empty
};

struct EndpointSettings {
  Opt<EndpointIPAMConfig> IPAMConfig;
  Texts Links, Aliases;
  std::string NetworkID, EndpointID, Gateway, IPAddress;
  int IPPrefixLen = 0;
  std::string IPv6Gateway, GlobalIPv6Address;
  int GlobalIPv6PrefixLen = 0;
  std::string MacAddress;
};

struct NetworkingConfig {
  // A network whose settings are absent is written with null.
  Opt<std::map<std::string, Opt<EndpointSettings>>> EndpointsConfig;
};

struct HostConfig {
  Texts Binds;
  std::string ContainerIDFile;
  Opt<std::vector<std::map<std::string, std::string>>> LxcConf;
  int64_t Memory = 0, MemoryReservation = 0, MemorySwap = 0, KernelMemory = 0, CpuShares = 0,
          CpuPeriod = 0;
  std::string CpusetCpus, CpusetMems;
  int64_t CpuQuota = 0, BlkioWeight = 0;
  bool OomKillDisable = false;
  int64_t MemorySwappiness = 0;
  bool Privileged = false;
  Opt<std::map<std::string, std::vector<PortBinding>>> PortBindings;
  Texts Links;
  bool PublishAllPorts = false;
  Texts Dns, DNSOptions, DnsSearch, ExtraHosts, VolumesFrom;
  Opt<std::vector<DeviceMapping>> Devices;
  std::string NetworkMode, IpcMode, PidMode, UTSMode;
  Texts CapAdd, CapDrop, GroupAdd;
  dockerclient::RestartPolicy RestartPolicy;
  Texts SecurityOpt;
  bool ReadonlyRootfs = false;
  Opt<std::vector<Ulimit>> Ulimits;
  dockerclient::LogConfig LogConfig;
  std::string CgroupParent;
  std::array<unsigned, 2> ConsoleSize{0, 0};
  std::string VolumeDriver;
  int OomScoreAdj = 0;
  TextMap Tmpfs;
  int64_t ShmSize = 0;
  Opt<std::vector<WeightDevice>> BlkioWeightDevice;
  Opt<std::vector<ThrottleDevice>> BlkioDeviceReadBps, BlkioDeviceWriteBps, BlkioDeviceReadIOps,
      BlkioDeviceWriteIOps;
};

struct ContainerConfig {
  std::string Hostname, Domainname, User;
  bool AttachStdin = false, AttachStdout = false, AttachStderr = false;
  NameSet ExposedPorts;
  bool Tty = false, OpenStdin = false, StdinOnce = false;
  Texts Env, Cmd;
  std::string Image;
  NameSet Volumes;
  std::string WorkingDir;
  Texts Entrypoint;
  bool NetworkDisabled = false;
  std::string MacAddress;
  Texts OnBuild;
  TextMap Labels;
  std::string StopSignal, VolumeDriver;
  int64_t Memory = 0, MemorySwap = 0, CpuShares = 0;
  std::string Cpuset;
  Texts PortSpecs;
  dockerclient::HostConfig HostConfig;
  dockerclient::NetworkingConfig NetworkingConfig;
};

// Registry credentials; each key is left out when its value is empty.
struct AuthConfig {
  std::string Username, Password, Email, RegistryToken;
};

// The engine's answer to the version call. (A record cannot share its name
// with its Version field.)
struct VersionInfo {
  std::string ApiVersion, Arch, GitCommit, GoVersion, KernelVersion, Os, Version;
};

struct RespContainersCreate {
  std::string Id;
  std::vector<std::string> Warnings;
};

// The JSON texts of the request bodies, with <, > and & inside texts written
// as \u003c, \u003e and \u0026 so that a body is safe inside HTML. A text that
// is not UTF-8 is an error.
platform::Result<std::string> Encode(const ContainerConfig& c);
platform::Result<std::string> Encode(const HostConfig& h);
platform::Result<std::string> Encode(const AuthConfig& a);

// Answers of the engine; keys match field names whatever their letter case,
// unknown keys are ignored, a value of the wrong kind is an error.
platform::Result<VersionInfo> DecodeVersion(std::string_view json);
platform::Result<RespContainersCreate> DecodeCreated(std::string_view json);

}  // namespace castwick::dockerclient
