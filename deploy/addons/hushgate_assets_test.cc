#include <gtest/gtest.h>

#include "deploy/addons/file_sets.h"
#include "pkg/lindmoor/assets/bin_asset.h"

namespace deploy::addons {
namespace {

using platform::tmpl::Value;

std::string Render(const std::string& name, const Value& data) {
  auto asset = lindmoor::assets::NewBinAsset(HushgateAssets(), name, "/x", "y", "0640");
  EXPECT_TRUE(asset.ok()) << name;
  if (!asset.ok() || asset.value.Template() == nullptr) return "";
  auto text = asset.value.Template()->Execute(data);
  EXPECT_TRUE(text) << (text ? "" : text.error().Text());
  return text ? *text : "";
}

TEST(HushgateAssetsTest, EveryFileIsBuiltInAndTheTemplatesParse) {
  for (const char* name :
       {"hushgate/hushgate.yaml", "hushgate/hushgate-hook.yaml.tmpl", "hushgate/haproxy.cfg.tmpl",
        "hushgate/unpause.lua", "hushgate/hushgate.service.tmpl"}) {
    auto asset = lindmoor::assets::NewBinAsset(HushgateAssets(), name, "/x", "y", "0640");
    EXPECT_TRUE(asset.ok()) << name;
    EXPECT_EQ(asset.value.IsTemplate(), std::string_view(name).ends_with(".tmpl")) << name;
  }
}

TEST(HushgateAssetsTest, TheUnitStartsTheDaemonWithBothOptionsAndAlwaysRestarts) {
  std::string unit = Render("hushgate/hushgate.service.tmpl",
                            {{"ContainerRuntime", "containerd"}, {"HushgateInterval", "1m0s"}});
  EXPECT_NE(unit.find("\nExecStart=/bin/hushgate --container-runtime=containerd --interval=1m0s\n"),
            std::string::npos)
      << unit;
  EXPECT_NE(unit.find("\nRestart=always\n"), std::string::npos);
  EXPECT_NE(unit.find("[Unit]\nDescription=Hushgate Service\n"), std::string::npos);
  // systemd would otherwise give up after five quick restarts for good.
  EXPECT_NE(unit.find("\nStartLimitIntervalSec=0\n"), std::string::npos);
  EXPECT_NE(unit.find("[Install]\nWantedBy=multi-user.target\n"), std::string::npos);
}

TEST(HushgateAssetsTest, TheProxyAsksTheDaemonOnTheControlPlaneAddress) {
  std::string cfg = Render(
      "hushgate/haproxy.cfg.tmpl",
      {{"NetworkInfo", {{"ControlPlaneNodeIP", "192.168.49.2"}, {"ControlPlaneNodePort", 8443}}}});
  EXPECT_NE(cfg.find("tcp-request content lua.unpause 192.168.49.2 8080\n"
                     "  tcp-request content reject if { var(req.blocked) -m bool }\n"),
            std::string::npos)
      << cfg;
  EXPECT_NE(cfg.find("server k8s-api-1 192.168.49.2:8443 check"), std::string::npos);
  EXPECT_NE(cfg.find("lua-load /etc/haproxy/unpause.lua"), std::string::npos);
}

TEST(HushgateAssetsTest, TheHookImageTakesTheFirstRegistryThatIsSet) {
  struct Case {
    const char* custom;
    const char* repository;
    const char* want;
  } cases[] = {
      {"mirror.example/", "repo.example/", "mirror.example/"},
      {"", "repo.example/", "repo.example/"},
      {"", "", "row.example/"},
  };
  for (const auto& c : cases) {
    std::string hook = Render("hushgate/hushgate-hook.yaml.tmpl",
                              {{"CustomRegistries", {{"HushgateHook", c.custom}}},
                               {"ImageRepository", c.repository},
                               {"Registries", {{"HushgateHook", "row.example/"}}},
                               {"Images", {{"HushgateHook", "k8s-lindmoor/hushgate-hook:v0.0.5"}}},
                               {"NetworkInfo", {{"ControlPlaneNodeIP", "192.168.49.2"}}}});
    EXPECT_NE(hook.find(std::string("image: \"") + c.want + "k8s-lindmoor/hushgate-hook:v0.0.5\""),
              std::string::npos)
        << hook;
    EXPECT_NE(hook.find("- \"-targetIP=192.168.49.2\""), std::string::npos);
  }
}

}  // namespace
}  // namespace deploy::addons
