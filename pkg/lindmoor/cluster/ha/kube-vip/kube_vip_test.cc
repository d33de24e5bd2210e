/*
 * Renders the kube-vip static pod manifest from its template and checks the parsed YAML field by
 * field. Render executes the template, reports a failure as a test failure and returns the parsed
 * pod; Env then flattens a container's environment list into a map so that it can be compared by
 * name. One test pins the full environment with load balancing off, the other checks what EnableLB
 * adds and how a special character in a value comes out.
 */
#include "pkg/lindmoor/cluster/ha/kube-vip/kube_vip.h"

#include <map>
#include <string>

#include <yaml-cpp/yaml.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lindmoor::cluster::ha::kube_vip {
namespace {

using platform::tmpl::Value;

// An entry without a literal value is taken to be a field reference and stored with a prefix, so
// vip_nodename becomes "from spec.nodeName" and cannot pass for a literal.
std::map<std::string, std::string> Env(const YAML::Node& container) {
  std::map<std::string, std::string> env;
  for (const auto& e : container["env"]) {
    env[e["name"].as<std::string>()] =
        e["value"] ? e["value"].as<std::string>()
                   : "from " + e["valueFrom"]["fieldRef"]["fieldPath"].as<std::string>();
  }
  return env;
}

YAML::Node Render(const Value& data) {
  auto out = KubeVipTemplate().Execute(data);
  EXPECT_TRUE(out) << out.error().Text();
  // The expectation above does not stop the test, so an empty node is returned instead of reading
  // a result that is not there.
  if (!out) return {};
  EXPECT_THAT(*out, ::testing::Not(::testing::HasSubstr("<no value>")));
  return YAML::Load(*out);
}

TEST(KubeVip, StaticPodHoldsTheAddress) {
  YAML::Node pod = Render(Value{{"Port", 8443},
                                {"VIP", "192.168.49.254"},
                                {"AdminConf", "/etc/kubernetes/super-admin.conf"},
                                {"EnableLB", false}});
  EXPECT_EQ(pod["kind"].as<std::string>(), "Pod");
  EXPECT_EQ(pod["metadata"]["name"].as<std::string>(), "kube-vip");
  EXPECT_EQ(pod["metadata"]["namespace"].as<std::string>(), "kube-system");
  EXPECT_TRUE(pod["spec"]["hostNetwork"].as<bool>());
  EXPECT_EQ(pod["spec"]["hostAliases"][0]["ip"].as<std::string>(), "127.0.0.1");
  EXPECT_EQ(pod["spec"]["hostAliases"][0]["hostnames"][0].as<std::string>(), "kubernetes");
  EXPECT_EQ(pod["spec"]["volumes"][0]["hostPath"]["path"].as<std::string>(),
            "/etc/kubernetes/super-admin.conf");
  const YAML::Node c = pod["spec"]["containers"][0];
  EXPECT_EQ(c["image"].as<std::string>(), "ghcr.io/kube-vip/kube-vip:v1.0.0");
  EXPECT_EQ(c["imagePullPolicy"].as<std::string>(), "IfNotPresent");
  EXPECT_EQ(c["args"][0].as<std::string>(), "manager");
  EXPECT_EQ(c["securityContext"]["capabilities"]["add"].size(), 2u);
  EXPECT_EQ(c["volumeMounts"][0]["name"].as<std::string>(),
            pod["spec"]["volumes"][0]["name"].as<std::string>());
  // Only the host side follows AdminConf: the host file is super-admin.conf here, yet the
  // container sees it as admin.conf.
  EXPECT_EQ(c["volumeMounts"][0]["mountPath"].as<std::string>(), "/etc/kubernetes/admin.conf");
  const std::map<std::string, std::string> want = {
      {"vip_arp", "true"},
      {"port", "8443"},
      {"vip_nodename", "from spec.nodeName"},
      {"vip_interface", "eth0"},
      {"vip_cidr", "32"},
      {"dns_mode", "first"},
      {"cp_enable", "true"},
      {"cp_namespace", "kube-system"},
      {"vip_leaderelection", "true"},
      {"vip_leasename", "plndr-cp-lock"},
      {"vip_leaseduration", "5"},
      {"vip_renewdeadline", "3"},
      {"vip_retryperiod", "1"},
      {"address", "192.168.49.254"},
      {"prometheus_server", ":2112"},
  };
  // Comparing whole maps also proves absence: a stray lb_enable or lb_port would fail here.
  EXPECT_EQ(Env(c), want);
}

TEST(KubeVip, LoadBalancingAddsItsPortAndValuesAreEscaped) {
  YAML::Node pod = Render(Value{{"Port", 8443},
                                {"VIP", "10.0.0.9"},
                                {"AdminConf", "/etc/kubernetes/a&b.conf"},
                                {"EnableLB", true}});
  auto env = Env(pod["spec"]["containers"][0]);
  EXPECT_EQ(env["lb_enable"], "true");
  EXPECT_EQ(env["lb_port"], "8443");
  // YAML does not decode HTML entities, so the parsed path still shows the escaped ampersand.
  EXPECT_EQ(pod["spec"]["volumes"][0]["hostPath"]["path"].as<std::string>(),
            "/etc/kubernetes/a&amp;b.conf");
}

}  // namespace
}  // namespace lindmoor::cluster::ha::kube_vip
