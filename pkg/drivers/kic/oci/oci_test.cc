/*
 * Feeds SnapshotEnvs made-up environments through a lookup over a map, so the results do not
 * depend on the variables of the process running the tests. The propagation tables are checked
 * directly, in both directions.
 */
#include "pkg/drivers/kic/oci/oci.h"

#include <gtest/gtest.h>

namespace drivers::kic::oci {
namespace {

using Env = std::map<std::string, std::string>;

// The lambda captures a copy of the map, so the lookup stays valid after the caller's map is gone.
EnvLookup From(const Env& env) {
  return [env](const std::string& name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

TEST(SnapshotEnvs, KeepsSetVariablesAndTheirTwinsOnly) {
  struct Case {
    const char* what;
    Env env;
    Env want;
  };
  const Case cases[] = {
      {"nothing set", {}, {}},
      {"empty value is still set", {{"DOCKER_HOST", ""}}, {{"DOCKER_HOST", ""}}},
      {"twin without its variable",
       {{"LINDMOOR_EXISTING_DOCKER_HOST", "tcp://10.0.0.2:2376"}},
       {{"LINDMOOR_EXISTING_DOCKER_HOST", "tcp://10.0.0.2:2376"}}},
      {"unrelated variables are left out",
       {{"DOCKER_CONFIG", "/x"}, {"HOME", "/root"}, {"CONTAINER_HOST", "unix:///run/p.sock"}},
       {{"CONTAINER_HOST", "unix:///run/p.sock"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SnapshotEnvs(From(c.env)), c.want) << c.what;
  }
}

TEST(SnapshotEnvs, AllEightNames) {
  Env env;
  for (const char* name :
       {"DOCKER_HOST", "DOCKER_TLS_VERIFY", "DOCKER_CERT_PATH", "CONTAINER_HOST"}) {
    // Variable and twin get different values ("v-" and "t-"), so a snapshot that mixed them up
    // would not match.
    env[name] = std::string("v-") + name;
    env[std::string("LINDMOOR_EXISTING_") + name] = std::string("t-") + name;
  }
  // Carries the twin prefix but belongs to no engine variable, which shows that names are matched
  // in full and not by prefix.
  env["LINDMOOR_EXISTING_OTHER"] = "x";
  Env want = env;
  want.erase("LINDMOOR_EXISTING_OTHER");
  EXPECT_EQ(SnapshotEnvs(From(env)), want);
}

TEST(MountPropagation, NamesAndValuesAreInverse) {
  ASSERT_EQ(MountPropagationValueToName().size(), 3u);
  EXPECT_EQ(MountPropagationValueToName().at(MountPropagation::HostToContainer), "HostToContainer");
  for (const auto& [value, name] : MountPropagationValueToName()) {
    // If two modes shared a name, the reverse table would keep only the first, and the second
    // would fail here.
    EXPECT_EQ(MountPropagationNameToValue().at(name), value) << name;
  }
  // Pins the number behind the name, which the round trip above would not notice changing.
  EXPECT_EQ(static_cast<int>(MountPropagationNameToValue().at("Bidirectional")), 2);
}

}  // namespace
}  // namespace drivers::kic::oci
