/*
 * Renders the embedded templates with a full set of values and checks the result. The kubeadm
 * tests run over a table with one row for each API version: ControlPlane gives the data, Render
 * fills a template and parses the text as YAML, and the checks then read the documents by key. Raw
 * text is compared where YAML would hide the difference, such as quoting. The kubelet templates
 * give systemd units and not YAML, so their text is compared directly.
 */
#include "pkg/lindmoor/bootstrapper/bsutil/ktmpl/templates.h"

#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lindmoor::bootstrapper::bsutil::ktmpl {
namespace {

using platform::tmpl::Value;
using ::testing::HasSubstr;
using ::testing::Not;

// What the bootstrapper gives for a containerd control plane.
Value ControlPlane() {
  return Value{
      {"AdvertiseAddress", "192.168.49.2"},
      {"APIServerPort", 8443},
      {"CRISocket", "/run/containerd/containerd.sock"},
      {"PrependCriSocketUnix", true},
      {"NodeName", "lm"},
      {"NodeIP", "192.168.49.2"},
      {"ImageRepository", "registry.k8s.io"},
      {"ComponentOptions",
       Value::array({
           {{"Component", "apiServer"},
            {"Pairs", {{"certSANs", "[\"127.0.0.1\", \"localhost\", \"192.168.49.2\"]"}}},
            {"ExtraArgs",
             {{"enable-admission-plugins", "NamespaceLifecycle,LimitRanger,ServiceAccount"}}}},
           {{"Component", "controllerManager"},
            {"ExtraArgs", {{"leader-elect", "false"}, {"allocate-node-cidrs", "true"}}}},
       })},
      {"FeatureArgs", {{"EphemeralContainers", true}}},
      {"CertDir", "/var/lib/lindmoor/certs"},
      {"ClusterName", "lindmoor-dev"},
      {"ControlPlaneAddress", "control-plane.lindmoor.internal"},
      {"EtcdDataDir", "/var/lib/lindmoor/etcd"},
      {"EtcdExtraArgs", {{"quota-backend-bytes", "4294967296"}}},
      {"KubernetesVersion", "v1.34.0"},
      {"DNSDomain", "cluster.local"},
      {"PodSubnet", "10.244.0.0/16"},
      {"ServiceCIDR", "10.96.0.0/12"},
      {"ClientCAFile", "/var/lib/lindmoor/certs/ca.crt"},
      {"CgroupDriver", "systemd"},
      {"KubeletConfigOpts",
       {{"containerRuntimeEndpoint", "unix:///run/containerd/containerd.sock"},
        {"hairpinMode", "hairpin-veth"},
        {"runtimeRequestTimeout", "15m"}}},
      {"StaticPodPath", "/etc/kubernetes/manifests"},
      {"ResolvConfSearchRegression", true},
      {"KubeProxyOptions", {{"mode", "iptables"}}},
  };
}

// The text is kept even when it does not parse as YAML, which leaves docs empty; both are empty
// when the template itself fails.
struct Rendered {
  std::string text;
  std::vector<YAML::Node> docs;
};

// Reports a failure without stopping, because gtest's ASSERT macros return without a value and
// cannot stand in a function that returns one. The result then has no documents, so a caller has
// to check their number before it indexes them.
Rendered Render(const platform::tmpl::Template& t, const Value& data) {
  auto out = t.Execute(data);
  EXPECT_TRUE(out) << out.error().Text();
  Rendered r;
  if (!out) return r;
  r.text = *out;
  try {
    // LoadAll gives one node for each document and throws on bad YAML; catching that here puts the
    // rendered text into the failure message.
    r.docs = YAML::LoadAll(r.text);
  } catch (const YAML::Exception& e) {
    ADD_FAILURE() << t.Name() << " is not YAML: " << e.what() << "\n" << r.text;
  }
  return r;
}

// name/value pairs of the v1beta4 lists, as "name=value".
std::vector<std::string> Pairs(const YAML::Node& list) {
  std::vector<std::string> out;
  for (const auto& item : list) {
    out.push_back(item["name"].as<std::string>() + "=" + item["value"].as<std::string>());
  }
  return out;
}

// Gives the same "name=value" form from a YAML map, so one expected list can serve both shapes.
// yaml-cpp walks a map in the order of the text, so the order is checked too.
std::vector<std::string> MapPairs(const YAML::Node& map) {
  std::vector<std::string> out;
  for (const auto& item : map) {
    out.push_back(item.first.as<std::string>() + "=" + item.second.as<std::string>());
  }
  return out;
}

// What one kubeadm API version is expected to give from the ControlPlane data. The first field is
// the accessor function and not the template, so building the table parses nothing.
struct Version {
  const platform::tmpl::Template& (*tmpl)();
  std::string api;
  bool list_args;       // extra options as name/value lists
  std::string cluster;  // clusterName
  bool dns_type;        // dns.type CoreDNS
  std::vector<std::string> etcd_args;
  bool unix_and_resolv;  // "unix://" prefix and resolvConf
};

// Only v1beta1 sets etcd's metrics addresses, and it leaves out the given etcd quota. v1beta2 and
// v1beta3 put the quota after a fixed proxy-refresh-interval, and v1beta4 has the quota alone.
// From v1beta3 on the socket gets its prefix and dns.type is gone.
const std::vector<Version>& Versions() {
  static const std::vector<Version> v = {
      {V1Beta1,
       "v1beta1",
       false,
       "lindmoor-dev",
       true,
       {"listen-metrics-urls=http://127.0.0.1:2381,http://192.168.49.2:2381"},
       false},
      {V1Beta2,
       "v1beta2",
       false,
       "lm",
       true,
       {"proxy-refresh-interval=70000", "quota-backend-bytes=4294967296"},
       false},
      {V1Beta3,
       "v1beta3",
       false,
       "lm",
       false,
       {"proxy-refresh-interval=70000", "quota-backend-bytes=4294967296"},
       true},
      {V1Beta4, "v1beta4", true, "lm", false, {"quota-backend-bytes=4294967296"}, true},
  };
  return v;
}

TEST(KubeadmConfig, FourDocumentsWithTheSharedSettings) {
  for (const auto& v : Versions()) {
    SCOPED_TRACE(v.api);
    Rendered r = Render(v.tmpl(), ControlPlane());
    // Go-style templates print "<no value>" for a key that the data lacks. That can still be valid
    // YAML, so it has to be looked for in the text.
    EXPECT_THAT(r.text, Not(HasSubstr("<no value>")));
    // The references below bind to documents by position, so the test stops here when the number
    // is wrong.
    ASSERT_EQ(r.docs.size(), 4u) << r.text;
    const YAML::Node &init = r.docs[0], &cluster = r.docs[1], &kubelet = r.docs[2],
                     &proxy = r.docs[3];
    EXPECT_EQ(v.tmpl().Name(), "configTmpl-" + v.api);
    EXPECT_EQ(init["apiVersion"].as<std::string>(), "kubeadm.k8s.io/" + v.api);
    EXPECT_EQ(init["kind"].as<std::string>(), "InitConfiguration");
    EXPECT_EQ(init["localAPIEndpoint"]["advertiseAddress"].as<std::string>(), "192.168.49.2");
    EXPECT_EQ(init["localAPIEndpoint"]["bindPort"].as<int>(), 8443);
    const YAML::Node token = init["bootstrapTokens"][0];
    EXPECT_EQ(token["groups"][0].as<std::string>(),
              "system:bootstrappers:kubeadm:default-node-token");
    EXPECT_EQ(token["ttl"].as<std::string>(), "24h0m0s");
    EXPECT_EQ(token["usages"].size(), 2u);
    EXPECT_EQ(init["nodeRegistration"]["name"].as<std::string>(), "lm");
    // kubeadm taints a control-plane node unless it is given an empty list; without the taint,
    // ordinary pods can run on this node.
    EXPECT_EQ(init["nodeRegistration"]["taints"].size(), 0u);

    EXPECT_EQ(cluster["apiVersion"].as<std::string>(), "kubeadm.k8s.io/" + v.api);
    EXPECT_EQ(cluster["kind"].as<std::string>(), "ClusterConfiguration");
    EXPECT_EQ(cluster["imageRepository"].as<std::string>(), "registry.k8s.io");
    // The data gives this list as one text. It has to be written without quotes around it, so that
    // YAML reads the brackets as a list of three.
    EXPECT_EQ(cluster["apiServer"]["certSANs"].size(), 3u);
    EXPECT_TRUE(cluster["featureGates"]["EphemeralContainers"].as<bool>());
    EXPECT_EQ(cluster["certificatesDir"].as<std::string>(), "/var/lib/lindmoor/certs");
    EXPECT_EQ(cluster["controlPlaneEndpoint"].as<std::string>(),
              "control-plane.lindmoor.internal:8443");
    EXPECT_EQ(cluster["etcd"]["local"]["dataDir"].as<std::string>(), "/var/lib/lindmoor/etcd");
    EXPECT_EQ(cluster["kubernetesVersion"].as<std::string>(), "v1.34.0");
    EXPECT_EQ(cluster["networking"]["podSubnet"].as<std::string>(), "10.244.0.0/16");
    EXPECT_EQ(cluster["networking"]["serviceSubnet"].as<std::string>(), "10.96.0.0/12");

    EXPECT_EQ(kubelet["apiVersion"].as<std::string>(), "kubelet.config.k8s.io/v1beta1");
    EXPECT_EQ(kubelet["kind"].as<std::string>(), "KubeletConfiguration");
    EXPECT_EQ(kubelet["authentication"]["x509"]["clientCAFile"].as<std::string>(),
              "/var/lib/lindmoor/certs/ca.crt");
    EXPECT_EQ(kubelet["cgroupDriver"].as<std::string>(), "systemd");
    EXPECT_EQ(kubelet["runtimeRequestTimeout"].as<std::string>(), "15m");
    EXPECT_EQ(kubelet["hairpinMode"].as<std::string>(), "hairpin-veth");
    EXPECT_EQ(kubelet["clusterDomain"].as<std::string>(), "cluster.local");
    // At 100 percent the kubelet does not start to collect images for a full disk, and the 0%
    // thresholds below keep it from evicting pods for one.
    EXPECT_EQ(kubelet["imageGCHighThresholdPercent"].as<int>(), 100);
    EXPECT_EQ(MapPairs(kubelet["evictionHard"]),
              (std::vector<std::string>{"nodefs.available=0%", "nodefs.inodesFree=0%",
                                        "imagefs.available=0%"}));
    // By default the kubelet refuses to start on a machine with swap on.
    EXPECT_FALSE(kubelet["failSwapOn"].as<bool>());
    EXPECT_EQ(kubelet["staticPodPath"].as<std::string>(), "/etc/kubernetes/manifests");

    EXPECT_EQ(proxy["apiVersion"].as<std::string>(), "kubeproxy.config.k8s.io/v1alpha1");
    EXPECT_EQ(proxy["kind"].as<std::string>(), "KubeProxyConfiguration");
    EXPECT_EQ(proxy["clusterCIDR"].as<std::string>(), "10.244.0.0/16");
    EXPECT_EQ(proxy["metricsBindAddress"].as<std::string>(), "0.0.0.0:10249");
    // A zero here and in the two timeouts leaves the machine's own conntrack settings as they are.
    EXPECT_EQ(proxy["conntrack"]["maxPerCore"].as<int>(), 0);
    EXPECT_EQ(proxy["conntrack"]["tcpEstablishedTimeout"].as<std::string>(), "0s");
    EXPECT_EQ(proxy["conntrack"]["tcpCloseWaitTimeout"].as<std::string>(), "0s");
    EXPECT_EQ(proxy["mode"].as<std::string>(), "iptables");
  }
}

TEST(KubeadmConfig, WhatDiffersBetweenVersions) {
  for (const auto& v : Versions()) {
    SCOPED_TRACE(v.api);
    Rendered r = Render(v.tmpl(), ControlPlane());
    ASSERT_EQ(r.docs.size(), 4u) << r.text;
    const YAML::Node &init = r.docs[0], &cluster = r.docs[1], &kubelet = r.docs[2];

    // Reading a missing key from a const node gives an undefined node instead of throwing, so the
    // shape is asserted before the values are read.
    const YAML::Node node_args = init["nodeRegistration"]["kubeletExtraArgs"];
    const YAML::Node api_args = cluster["apiServer"]["extraArgs"];
    const YAML::Node cm_args = cluster["controllerManager"]["extraArgs"];
    const YAML::Node etcd_args = cluster["etcd"]["local"]["extraArgs"];
    if (v.list_args) {
      ASSERT_TRUE(node_args.IsSequence());
      EXPECT_EQ(Pairs(node_args), std::vector<std::string>{"node-ip=192.168.49.2"});
      EXPECT_EQ(Pairs(api_args),
                std::vector<std::string>{"enable-admission-plugins=NamespaceLifecycle,LimitRanger,"
                                         "ServiceAccount"});
      // The data names leader-elect first; the output is sorted by name.
      EXPECT_EQ(Pairs(cm_args),
                (std::vector<std::string>{"allocate-node-cidrs=true", "leader-elect=false"}));
      EXPECT_EQ(Pairs(etcd_args), v.etcd_args);
      // Names and values are quoted, so that "true" stays a text.
      EXPECT_THAT(r.text, HasSubstr("- name: \"leader-elect\"\n      value: \"false\""));
    } else {
      ASSERT_TRUE(node_args.IsMap());
      EXPECT_EQ(MapPairs(node_args), std::vector<std::string>{"node-ip=192.168.49.2"});
      EXPECT_EQ(MapPairs(cm_args),
                (std::vector<std::string>{"allocate-node-cidrs=true", "leader-elect=false"}));
      // Read as strings, false and "false" are the same to the YAML parser, so the quotes can be
      // seen only in the raw output.
      EXPECT_THAT(r.text, HasSubstr("    leader-elect: \"false\"\n"));
      EXPECT_EQ(MapPairs(etcd_args), v.etcd_args);
    }
    EXPECT_EQ(cluster["clusterName"].as<std::string>(), v.cluster);
    EXPECT_EQ(cluster["dns"].IsDefined(), v.dns_type);
    if (v.dns_type) {
      EXPECT_EQ(cluster["dns"]["type"].as<std::string>(), "CoreDNS");
    }
    EXPECT_EQ(init["nodeRegistration"]["criSocket"].as<std::string>(),
              std::string(v.unix_and_resolv ? "unix://" : "") + "/run/containerd/containerd.sock");
    EXPECT_EQ(kubelet["resolvConf"].IsDefined(), v.unix_and_resolv);
    if (v.unix_and_resolv) {
      EXPECT_EQ(kubelet["resolvConf"].as<std::string>(), "/etc/kubelet-resolv.conf");
    }
  }
}

TEST(KubeadmConfig, DefaultsWhereTheValuesAreEmpty) {
  Value data = ControlPlane();
  data["CRISocket"] = "";
  data["PrependCriSocketUnix"] = false;
  data["ImageRepository"] = "";
  // The full data also says cluster.local, so only an empty value here shows that the default
  // comes from the template.
  data["DNSDomain"] = "";
  data["ResolvConfSearchRegression"] = false;
  data.erase("FeatureArgs");
  data.erase("EtcdExtraArgs");
  for (const auto& v : Versions()) {
    SCOPED_TRACE(v.api);
    Rendered r = Render(v.tmpl(), data);
    ASSERT_EQ(r.docs.size(), 4u) << r.text;
    // An empty socket or domain falls back to a fixed value, while an empty image repository
    // leaves its key out.
    EXPECT_EQ(r.docs[0]["nodeRegistration"]["criSocket"].as<std::string>(),
              "/var/run/dockershim.sock");
    EXPECT_FALSE(r.docs[1]["imageRepository"].IsDefined());
    EXPECT_FALSE(r.docs[1]["featureGates"].IsDefined());
    EXPECT_EQ(r.docs[1]["networking"]["dnsDomain"].as<std::string>(), "cluster.local");
    EXPECT_EQ(r.docs[2]["clusterDomain"].as<std::string>(), "cluster.local");
    EXPECT_FALSE(r.docs[2]["resolvConf"].IsDefined());
  }
  // Without options of its own, v1beta4's etcd has no extraArgs at all.
  Rendered r4 = Render(V1Beta4(), data);
  ASSERT_EQ(r4.docs.size(), 4u);
  EXPECT_TRUE(r4.docs[1]["etcd"]["local"]["dataDir"].IsDefined());
  EXPECT_FALSE(r4.docs[1]["etcd"]["local"]["extraArgs"].IsDefined()) << r4.text;
}

TEST(KubeletTemplates, DropInWantsTheRuntimeAndRunsTheKubelet) {
  struct Case {
    const char* runtime;
    const char* wants;
  };
  // Both spellings of CRI-O lead to one unit, and an empty runtime is treated as docker, which is
  // wanted through its socket unit.
  for (const Case& c : {Case{"cri-o", "crio.service"}, Case{"crio", "crio.service"},
                        Case{"containerd", "containerd.service"}, Case{"docker", "docker.socket"},
                        Case{"", "docker.socket"}}) {
    auto out = KubeletSystemdTemplate().Execute(
        Value{{"ContainerRuntime", c.runtime},
              {"KubeletPath", "/var/lib/lindmoor/binaries/v1.34.0/kubelet"},
              {"ExtraOptions", "--config=/var/lib/kubelet/config.yaml --node-ip=192.168.49.2"}});
    ASSERT_TRUE(out) << out.error().Text();
    // The empty ExecStart= clears the command of the unit that the drop-in extends; without it
    // systemd would see two commands, which it accepts only for oneshot services.
    EXPECT_EQ(*out, std::string("[Unit]\nWants=") + c.wants +
                        "\n\n[Service]\nExecStart=\n"
                        "ExecStart=/var/lib/lindmoor/binaries/v1.34.0/kubelet "
                        "--config=/var/lib/kubelet/config.yaml --node-ip=192.168.49.2\n\n"
                        "[Install]\n")
        << c.runtime;
  }
  auto bare = KubeletSystemdTemplate().Execute(Value{
      {"ContainerRuntime", "docker"}, {"KubeletPath", "/usr/bin/kubelet"}, {"ExtraOptions", ""}});
  ASSERT_TRUE(bare) << bare.error().Text();
  // Empty options leave no space after the path.
  EXPECT_THAT(*bare, HasSubstr("ExecStart=\nExecStart=/usr/bin/kubelet\n"));
}

TEST(KubeletTemplates, ServiceUnitRestartsTheKubeletForever) {
  auto out = KubeletServiceTemplate().Execute(Value{{"KubeletPath", "/usr/bin/kubelet"}});
  ASSERT_TRUE(out) << out.error().Text();
  // With StartLimitIntervalSec=0, Restart=always means that systemd tries again after each 600ms
  // pause without end; under its default limit it can give up after a burst of quick failures. The
  // lines are looked up one by one, so their order is not checked.
  for (const char* line :
       {"Description=kubelet: The Kubernetes Node Agent\n", "StartLimitIntervalSec=0\n",
        "ExecStart=/usr/bin/kubelet\n", "Restart=always\n", "RestartSec=600ms\n",
        "[Install]\nWantedBy=multi-user.target\n"}) {
    EXPECT_THAT(*out, HasSubstr(line));
  }
}

}  // namespace
}  // namespace lindmoor::bootstrapper::bsutil::ktmpl
