/*
 * Fills each pod network template with sample values and checks the result as parsed JSON or YAML
 * rather than as text. Execute renders a template and reports failures; for the Calico, flannel
 * and kindnet manifests the text then goes into Manifest, whose constructor cross-checks
 * references between the documents before a test asks for single objects. Env and Images reduce a
 * container or a workload to maps that can be compared by name. The tests themselves add only what
 * is particular to one network, such as its images, environment and plug-in configuration.
 */
#include "pkg/lindmoor/cni/cni.h"

#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <yaml-cpp/yaml.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lindmoor::cni {
namespace {

using platform::tmpl::Value;
using ::testing::HasSubstr;
using ::testing::Not;

std::string Execute(const platform::tmpl::Template& t, const Value& data) {
  auto out = t.Execute(data);
  EXPECT_TRUE(out) << out.error().Text();
  if (!out) return {};
  // Templates print this text for a value that was not supplied, so a key that a manifest reads
  // but the test leaves out is caught here.
  EXPECT_THAT(*out, Not(HasSubstr("<no value>")));
  return *out;
}

// The conversion throws when the node is missing or is a map or list, so optional fields are
// tested before they are passed in.
std::string S(const YAML::Node& n) { return n.as<std::string>(); }

// A manifest's documents, with the checks that every manifest must pass:
// each document names its API, kind and name; a workload's selector matches
// its pod labels, its service account is defined, and each volume it mounts
// is one of its volumes; each binding names a defined role and account.
class Manifest {
 public:
  // Works in two passes. The first records the name of every document, the second checks
  // references against those names, so a binding may stand in the text before the role or account
  // it refers to.
  explicit Manifest(const std::string& text) {
    try {
      docs_ = YAML::LoadAll(text);
    } catch (const YAML::Exception& e) {
      // A parse error leaves docs_ empty, so both loops below do nothing and the failure is
      // reported once.
      ADD_FAILURE() << "not YAML: " << e.what();
    }
    for (const auto& d : docs_) {
      // An empty section between two document separators parses as null and carries nothing to
      // check.
      if (d.IsNull()) continue;
      EXPECT_TRUE(d["apiVersion"] && d["kind"] && d["metadata"]["name"]) << d;
      // The expectation above has already reported the gap; going on would make S throw on the
      // missing field.
      if (!d["kind"] || !d["metadata"]["name"]) continue;
      names_.insert(Key(S(d["kind"]), Namespace(d), S(d["metadata"]["name"])));
    }
    for (const auto& d : docs_) {
      if (d.IsNull() || !d["kind"]) continue;
      std::string kind = S(d["kind"]);
      if (kind == "DaemonSet" || kind == "Deployment") CheckWorkload(d);
      if (kind == "ClusterRoleBinding") CheckBinding(d);
    }
  }

  // The one document of this kind and name.
  YAML::Node Get(const std::string& kind, const std::string& name) const {
    YAML::Node found;
    int n = 0;
    for (const auto& d : docs_) {
      if (d["kind"] && S(d["kind"]) == kind && S(d["metadata"]["name"]) == name) {
        found = d;
        n++;
      }
    }
    // The namespace is not compared, so two objects of the same kind and name in different
    // namespaces fail here too. With no match the count is 0 and the caller receives a null node,
    // as the expectation does not stop the test.
    EXPECT_EQ(n, 1) << kind << " " << name;
    return found;
  }

  int Count(const std::string& kind) const {
    int n = 0;
    for (const auto& d : docs_) n += (d["kind"] && S(d["kind"]) == kind) ? 1 : 0;
    return n;
  }

 private:
  // Objects without a namespace, such as cluster roles, are filed under the empty string.
  static std::string Namespace(const YAML::Node& d) {
    return d["metadata"]["namespace"] ? S(d["metadata"]["namespace"]) : "";
  }
  // For example, "DaemonSet/kube-system/kindnet", or "ClusterRole//x" for a cluster-wide role x.
  static std::string Key(const std::string& kind, const std::string& ns, const std::string& name) {
    return kind + "/" + ns + "/" + name;
  }
  bool Defined(const std::string& kind, const std::string& ns, const std::string& name) const {
    return names_.count(Key(kind, ns, name)) > 0;
  }

  // References are resolved in the workload's own namespace, so an account or config map of the
  // right name in another namespace does not count.
  void CheckWorkload(const YAML::Node& d) const {
    const std::string what = S(d["kind"]) + " " + S(d["metadata"]["name"]);
    const YAML::Node labels = d["spec"]["template"]["metadata"]["labels"];
    // Runs over the selector rather than the labels: the pod may carry extra labels, but each
    // selector entry must be present with the same value.
    for (const auto& sel : d["spec"]["selector"]["matchLabels"]) {
      EXPECT_TRUE(labels[S(sel.first)] && S(labels[S(sel.first)]) == S(sel.second))
          << what << ": selector " << S(sel.first) << " does not match the pod labels";
    }
    const YAML::Node pod = d["spec"]["template"]["spec"];
    if (pod["serviceAccountName"]) {
      EXPECT_TRUE(Defined("ServiceAccount", Namespace(d), S(pod["serviceAccountName"])))
          << what << ": no service account " << pod["serviceAccountName"];
    }
    // Collected before the containers are visited, so that each mount can be looked up by name.
    std::set<std::string> volumes;
    for (const auto& v : pod["volumes"]) volumes.insert(S(v["name"]));
    // Init containers mount volumes and read config maps just as the others do. A list that the
    // pod lacks is simply iterated as empty.
    for (const char* list : {"initContainers", "containers"}) {
      for (const auto& c : pod[list]) {
        EXPECT_TRUE(c["name"] && c["image"]) << what;
        for (const auto& m : c["volumeMounts"]) {
          EXPECT_EQ(volumes.count(S(m["name"])), 1u) << what << ": mounts " << m["name"];
        }
        for (const auto& e : c["env"]) {
          // Literal values and field references name no other document, so only config map keys
          // are followed.
          if (e["valueFrom"] && e["valueFrom"]["configMapKeyRef"]) {
            CheckConfigKey(Namespace(d), e["valueFrom"]["configMapKeyRef"], what);
          }
        }
      }
    }
    for (const auto& v : pod["volumes"]) {
      if (v["configMap"]) {
        EXPECT_TRUE(Defined("ConfigMap", Namespace(d), S(v["configMap"]["name"]))) << what;
      }
    }
  }

  // Both the map and the key inside it must exist. The search ends at the first map with this name
  // and namespace; falling out of the loop means that there was none.
  void CheckConfigKey(const std::string& ns, const YAML::Node& ref, const std::string& what) const {
    for (const auto& d : docs_) {
      if (d["kind"] && S(d["kind"]) == "ConfigMap" && S(d["metadata"]["name"]) == S(ref["name"]) &&
          Namespace(d) == ns) {
        EXPECT_TRUE(d["data"][S(ref["key"])]) << what << ": no key " << ref["key"];
        return;
      }
    }
    ADD_FAILURE() << what << ": no config map " << ref["name"];
  }

  // The role is looked up as a ClusterRole under the empty namespace, so a role filed under a
  // namespace would not satisfy it. Each subject must match a service account in the exact
  // namespace that the binding states.
  void CheckBinding(const YAML::Node& d) const {
    EXPECT_TRUE(Defined("ClusterRole", "", S(d["roleRef"]["name"])))
        << "binding " << d["metadata"]["name"] << " names no role";
    for (const auto& s : d["subjects"]) {
      EXPECT_TRUE(Defined("ServiceAccount", S(s["namespace"]), S(s["name"])))
          << "binding " << d["metadata"]["name"] << " names no account " << s["name"];
    }
  }

  std::vector<YAML::Node> docs_;
  // Holds the strings built by Key. It must be complete before a Check method runs, since Defined
  // only looks in here.
  std::set<std::string> names_;
};

// A variable that is filled from a reference maps to an empty string, so its presence is visible
// but its source is not.
std::map<std::string, std::string> Env(const YAML::Node& container) {
  std::map<std::string, std::string> env;
  for (const auto& e : container["env"]) {
    env[S(e["name"])] = e["value"] ? S(e["value"]) : "";
  }
  return env;
}

// Both container lists share one map. Kubernetes requires names to be unique across the two within
// a pod, so no entry hides another.
std::map<std::string, std::string> Images(const YAML::Node& workload) {
  std::map<std::string, std::string> images;
  for (const char* list : {"initContainers", "containers"}) {
    for (const auto& c : workload["spec"]["template"]["spec"][list]) {
      images[S(c["name"])] = S(c["image"]);
    }
  }
  return images;
}

TEST(Bridge, ThreePluginsOverThePodSubnet) {
  auto conf = nlohmann::json::parse(Execute(BridgeConf(), Value{{"PodCIDR", "10.244.0.0/16"}}));
  EXPECT_EQ(conf["cniVersion"], "0.4.0");
  EXPECT_EQ(conf["name"], "bridge");
  ASSERT_EQ(conf["plugins"].size(), 3u);
  const auto& bridge = conf["plugins"][0];
  EXPECT_EQ(bridge["type"], "bridge");
  EXPECT_EQ(bridge["bridge"], "bridge");
  // This one is a string, while the switches below it are real JSON booleans; the comparison is
  // sensitive to the type.
  EXPECT_EQ(bridge["addIf"], "true");
  EXPECT_EQ(bridge["isDefaultGateway"], true);
  EXPECT_EQ(bridge["forceAddress"], false);
  EXPECT_EQ(bridge["ipMasq"], true);
  EXPECT_EQ(bridge["hairpinMode"], true);
  // Comparing the whole object also rejects any additional IPAM field.
  EXPECT_EQ(bridge["ipam"], (nlohmann::json{{"type", "host-local"}, {"subnet", "10.244.0.0/16"}}));
  EXPECT_EQ(conf["plugins"][1]["type"], "portmap");
  EXPECT_EQ(conf["plugins"][1]["capabilities"]["portMappings"], true);
  EXPECT_EQ(conf["plugins"][2]["type"], "firewall");
}

// Only the disruption budget switch varies between the tests. The three image names differ from
// each other, so a mix-up between the containers would show.
Value CalicoValues(bool legacy) {
  return Value{{"LegacyPodDisruptionBudget", legacy},
               {"BinaryImageName", "docker.io/calico/cni:v3.30.3"},
               {"DaemonSetImageName", "docker.io/calico/node:v3.30.3"},
               {"DeploymentImageName", "docker.io/calico/kube-controllers:v3.30.3"}};
}

TEST(Calico, NodeAndControllersWithTheirImagesAndDefinitions) {
  Manifest m(Execute(CalicoTmpl(), CalicoValues(false)));
  EXPECT_EQ(m.Count("CustomResourceDefinition"), 24);

  YAML::Node node = m.Get("DaemonSet", "calico-node");
  // Each of the two images serves two containers: the cni image upgrade-ipam and install-cni, the
  // node image mount-bpffs and calico-node.
  EXPECT_THAT(Images(node), (::testing::ContainerEq(std::map<std::string, std::string>{
                                {"upgrade-ipam", "docker.io/calico/cni:v3.30.3"},
                                {"install-cni", "docker.io/calico/cni:v3.30.3"},
                                {"mount-bpffs", "docker.io/calico/node:v3.30.3"},
                                {"calico-node", "docker.io/calico/node:v3.30.3"}})));
  auto env = Env(node["spec"]["template"]["spec"]["containers"][0]);
  EXPECT_EQ(env["CALICO_IPV4POOL_IPIP"], "Always");
  EXPECT_EQ(env["CALICO_IPV4POOL_VXLAN"], "Never");
  EXPECT_EQ(env["CLUSTER_TYPE"], "k8s,bgp");
  EXPECT_EQ(env["IP"], "autodetect");
  EXPECT_EQ(env["FELIX_IPV6SUPPORT"], "false");
  EXPECT_TRUE(node["spec"]["template"]["spec"]["hostNetwork"].as<bool>());

  EXPECT_EQ(Images(m.Get("Deployment", "calico-kube-controllers")),
            (std::map<std::string, std::string>{
                {"calico-kube-controllers", "docker.io/calico/kube-controllers:v3.30.3"}}));

  YAML::Node config = m.Get("ConfigMap", "calico-config")["data"];
  EXPECT_EQ(S(config["calico_backend"]), "bird");
  EXPECT_EQ(S(config["veth_mtu"]), "0");
  // install-cni puts the MTU in before the plug-in reads the file.
  std::string cni = S(config["cni_network_config"]);
  // Eleven is the length of the placeholder. Were it absent, find would return npos and replace
  // would throw std::out_of_range, which fails the test.
  cni.replace(cni.find("__CNI_MTU__"), 11, "1440");
  auto net = nlohmann::json::parse(cni);
  EXPECT_EQ(net["plugins"][0]["type"], "calico");
  EXPECT_EQ(net["plugins"][0]["ipam"]["type"], "calico-ipam");
}

TEST(Calico, DisruptionBudgetApiFollowsTheLegacySwitch) {
  // Both settings are rendered from the same parsed template, and only the API version may differ:
  // the selector must name the controllers either way.
  for (bool legacy : {false, true}) {
    Manifest m(Execute(CalicoTmpl(), CalicoValues(legacy)));
    YAML::Node pdb = m.Get("PodDisruptionBudget", "calico-kube-controllers");
    EXPECT_EQ(S(pdb["apiVersion"]), legacy ? "policy/v1beta1" : "policy/v1");
    EXPECT_EQ(S(pdb["spec"]["selector"]["matchLabels"]["k8s-app"]), "calico-kube-controllers");
  }
  EXPECT_EQ(CalicoTmpl().Name(), "calico");
  // The raw text still has its placeholder, which shows that CalicoYaml returns the manifest
  // before any value is filled in.
  EXPECT_THAT(std::string(CalicoYaml()), HasSubstr("{{.DeploymentImageName}}"));
}

TEST(Flannel, DaemonSetAndNetworkConfiguration) {
  Manifest m(Execute(FlannelTmpl(), Value{{"PodCIDR", "10.244.0.0/16"}}));
  // The result is dropped on purpose: Get itself fails the test unless exactly one such document
  // exists.
  m.Get("Namespace", "kube-flannel");
  YAML::Node ds = m.Get("DaemonSet", "kube-flannel-ds");
  EXPECT_EQ(S(ds["metadata"]["namespace"]), "kube-flannel");
  // The images are written into the manifest itself, as PodCIDR is the only value passed in.
  EXPECT_EQ(Images(ds),
            (std::map<std::string, std::string>{
                {"install-cni-plugin", "ghcr.io/flannel-io/flannel-cni-plugin:v1.7.1-flannel1"},
                {"install-cni", "ghcr.io/flannel-io/flannel:v0.27.3"},
                {"kube-flannel", "ghcr.io/flannel-io/flannel:v0.27.3"}}));

  YAML::Node data = m.Get("ConfigMap", "kube-flannel-cfg")["data"];
  // The config map stores JSON as text inside the YAML, so each entry needs a second parse.
  auto cni = nlohmann::json::parse(S(data["cni-conf.json"]));
  EXPECT_EQ(cni["name"], "cbr0");
  EXPECT_EQ(cni["cniVersion"], "0.3.1");
  ASSERT_EQ(cni["plugins"].size(), 2u);
  EXPECT_EQ(cni["plugins"][0]["type"], "flannel");
  EXPECT_EQ(cni["plugins"][0]["delegate"],
            (nlohmann::json{{"hairpinMode", true}, {"isDefaultGateway", true}}));
  EXPECT_EQ(cni["plugins"][1]["type"], "portmap");
  auto net = nlohmann::json::parse(S(data["net-conf.json"]));
  // The supplied PodCIDR must arrive as Network, and no further setting may appear beside these
  // three.
  EXPECT_EQ(net, (nlohmann::json{{"Network", "10.244.0.0/16"},
                                 {"EnableNFTables", false},
                                 {"Backend", {{"Type", "vxlan"}}}}));
  EXPECT_EQ(FlannelTmpl().Name(), "flannel");
  EXPECT_THAT(std::string(FlannelYaml()), HasSubstr("\"Network\": \"{{.PodCIDR}}\""));
}

TEST(KindNet, DaemonSetOnTheHostNetwork) {
  Manifest m(Execute(KindNetManifest(),
                     Value{{"ImageName", "docker.io/kindest/kindnetd:v20250512-df8de77b"},
                           {"PodCIDR", "10.244.0.0/16"},
                           {"CNIConfDir", "/etc/cni/net.mk"}}));
  YAML::Node ds = m.Get("DaemonSet", "kindnet");
  EXPECT_EQ(S(ds["metadata"]["namespace"]), "kube-system");
  YAML::Node pod = ds["spec"]["template"]["spec"];
  EXPECT_TRUE(pod["hostNetwork"].as<bool>());
  YAML::Node c = pod["containers"][0];
  EXPECT_EQ(S(c["image"]), "docker.io/kindest/kindnetd:v20250512-df8de77b");
  std::map<std::string, std::string> env;
  for (const auto& e : c["env"]) {
    // Env would reduce a field reference to an empty string; here the path itself is kept, so
    // HOST_IP maps to status.hostIP.
    env[S(e["name"])] = e["value"] ? S(e["value"]) : S(e["valueFrom"]["fieldRef"]["fieldPath"]);
  }
  EXPECT_EQ(env, (std::map<std::string, std::string>{{"HOST_IP", "status.hostIP"},
                                                     {"POD_IP", "status.podIP"},
                                                     {"POD_SUBNET", "10.244.0.0/16"}}));
  std::map<std::string, std::string> host_paths;
  // Each volume is expected to be a host path; one of another type would throw here.
  for (const auto& v : pod["volumes"]) host_paths[S(v["name"])] = S(v["hostPath"]["path"]);
  std::map<std::string, std::string> mounted;
  // Joins the two lists through the volume name, giving host path to container path. The custom
  // directory /etc/cni/net.mk must thus appear inside the container as the usual /etc/cni/net.d.
  for (const auto& v : c["volumeMounts"]) mounted[host_paths[S(v["name"])]] = S(v["mountPath"]);
  EXPECT_EQ(mounted, (std::map<std::string, std::string>{{"/etc/cni/net.mk", "/etc/cni/net.d"},
                                                         {"/run/xtables.lock", "/run/xtables.lock"},
                                                         {"/lib/modules", "/lib/modules"}}));
}

}  // namespace
}  // namespace lindmoor::cni
