/*
 * Checks the JSON written for requests and the reading of engine answers. The encoding tests fill
 * a record, encode it and look at the raw text or parse it again with ordered_json, so that key
 * order can be checked as well as values. The decoding test feeds literal answers to both
 * decoders, good ones first and then broken ones.
 */
#include "dockerclient/records.h"

#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace castwick::dockerclient {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Lists the keys in the order of the text, which holds only because the parameter is an
// ordered_json; a plain json would give them sorted.
std::vector<std::string> Keys(const nlohmann::ordered_json& j) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  return keys;
}

TEST(Encode, ContainerConfigWritesEveryFieldInOrder) {
  ContainerConfig c;
  c.Image = "swarm:latest";
  c.Cmd = std::vector<std::string>{"manage", "--tls<&>"};
  c.ExposedPorts = std::set<std::string>{"2376/tcp"};
  c.HostConfig.Binds = std::vector<std::string>{"/etc/docker:/etc/docker"};
  c.HostConfig.RestartPolicy.Name = "always";
  c.HostConfig.PortBindings =
      std::map<std::string, std::vector<PortBinding>>{{"3376/tcp", {{"0.0.0.0", "3376"}}}};
  c.NetworkingConfig.EndpointsConfig = std::map<std::string, Opt<EndpointSettings>>{
      {"none", std::nullopt}, {"net", EndpointSettings{}}};

  auto text = Encode(c);
  ASSERT_TRUE(text);
  // The escapes have to be checked in the raw text, because parsing turns them back into the plain
  // characters that the later check on Cmd expects.
  EXPECT_THAT(*text, HasSubstr("\"--tls\\u003c\\u0026\\u003e\""));
  auto j = nlohmann::ordered_json::parse(*text);
  // ElementsAre matches the whole list, so a missing, extra or moved key fails. A new field in
  // ContainerConfig needs its name here at the same place.
  EXPECT_THAT(
      Keys(j),
      ElementsAre("Hostname", "Domainname", "User", "AttachStdin", "AttachStdout", "AttachStderr",
                  "ExposedPorts", "Tty", "OpenStdin", "StdinOnce", "Env", "Cmd", "Image", "Volumes",
                  "WorkingDir", "Entrypoint", "NetworkDisabled", "MacAddress", "OnBuild", "Labels",
                  "StopSignal", "VolumeDriver", "Memory", "MemorySwap", "CpuShares", "Cpuset",
                  "PortSpecs", "HostConfig", "NetworkingConfig"));
  EXPECT_EQ(j["ExposedPorts"], nlohmann::json::parse(R"({"2376/tcp":{}})"));
  EXPECT_TRUE(j["Env"].is_null());
  EXPECT_TRUE(j["Volumes"].is_null());
  EXPECT_EQ(j["Cmd"][1], "--tls<&>");
  EXPECT_EQ(j["HostConfig"]["RestartPolicy"].dump(), R"({"Name":"always","MaximumRetryCount":0})");
  EXPECT_EQ(j["HostConfig"]["PortBindings"]["3376/tcp"][0]["HostPort"], "3376");
  EXPECT_EQ(j["HostConfig"]["ConsoleSize"], nlohmann::json::parse("[0,0]"));
  // Comparing the dumped text checks the order of the keys along with their values.
  EXPECT_EQ(j["HostConfig"]["LogConfig"].dump(), R"({"type":"","config":null})");
  // An absent entry in the map is null, while a default EndpointSettings is a full object whose
  // own IPAMConfig is null.
  EXPECT_TRUE(j["NetworkingConfig"]["EndpointsConfig"]["none"].is_null());
  EXPECT_TRUE(j["NetworkingConfig"]["EndpointsConfig"]["net"]["IPAMConfig"].is_null());
}

TEST(Encode, ShmSizeUnderItsOwnNameAndOnlyWhenSet) {
  HostConfig h;
  auto zero = Encode(h);
  ASSERT_TRUE(zero);
  EXPECT_THAT(*zero, Not(HasSubstr("ShmSize")));
  EXPECT_THAT(*zero, Not(HasSubstr("omitempty")));
  // This is 64 MiB, 64 * 1024 * 1024.
  h.ShmSize = 67108864;
  h.Ulimits = std::vector<Ulimit>{{"nofile", 1024, 2048}};
  auto set = Encode(h);
  ASSERT_TRUE(set);
  auto j = nlohmann::ordered_json::parse(*set);
  EXPECT_EQ(j["ShmSize"], 67108864);
  EXPECT_EQ(j["Ulimits"][0].dump(), R"({"name":"nofile","soft":1024,"hard":2048})");
  std::vector<std::string> keys = Keys(j);
  auto at = std::find(keys.begin(), keys.end(), "ShmSize");
  ASSERT_NE(at, keys.end());
  // Stepping one back and one forward stays inside the list only while ShmSize is neither the
  // first nor the last key.
  EXPECT_EQ(*(at - 1), "Tmpfs");
  EXPECT_EQ(*(at + 1), "BlkioWeightDevice");
}

TEST(Encode, BrokenTextIsAnError) {
  ContainerConfig c;
  // The byte ff never occurs in UTF-8, so the failure comes from serializing, not from filling the
  // record.
  c.Image = "bad\xff";
  EXPECT_FALSE(Encode(c));
}

TEST(Encode, AuthConfigLeavesOutEmptyKeys) {
  auto j = Encode(AuthConfig{"ada", "", "a@x", ""});
  ASSERT_TRUE(j);
  EXPECT_EQ(*j, R"({"username":"ada","email":"a@x"})");
}

TEST(Decode, KeysWhateverTheirCase) {
  auto v = DecodeVersion(
      R"({"ApiVersion":"1.41","arch":"amd64","GOVERSION":"go1.19","Version":"20.10.24","Extra":1})");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->ApiVersion, "1.41");
  EXPECT_EQ(v->Arch, "amd64");
  EXPECT_EQ(v->GoVersion, "go1.19");
  EXPECT_EQ(v->Version, "20.10.24");

  auto c = DecodeCreated(R"({"id":"abc","Warnings":["w1"]})");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Id, "abc");
  EXPECT_THAT(c->Warnings, ElementsAre("w1"));

  for (const char* bad :
       {"", "{", "[1]", R"({"Version":3})", R"({"Id":"x","Warnings":"w"})", "\xff"}) {
    // Fails only if both decoders accept the input, so one refusal is enough. {"Version":3} is
    // refused by DecodeVersion alone, since the other ignores that key, and the Warnings case by
    // DecodeCreated alone.
    EXPECT_FALSE(DecodeVersion(bad) && DecodeCreated(bad)) << bad;
  }
}

}  // namespace
}  // namespace castwick::dockerclient
