// The JSON forms of the option records, as machine files store them.
#include <gtest/gtest.h>

#include "libcastwick/auth/options.h"
#include "libcastwick/engine/options.h"
#include "libcastwick/swarm/options.h"

namespace castwick {
namespace {

TEST(OptionsJSONTest, KeysAreFieldNamesButTlsVerify) {
  engine::Options e;
  e.TLSVerify = true;
  e.Labels = {"a=b"};
  auto j = engine::ToJSON(e);
  EXPECT_EQ(j.dump(),
            R"({"ArbitraryFlags":[],"DNS":[],"GraphDir":"","Env":[],"Ipv6":false,)"
            R"("InsecureRegistry":[],"Labels":["a=b"],"LogLevel":"","StorageDriver":"",)"
            R"("SelinuxEnabled":false,"TlsVerify":true,"RegistryMirror":[],"InstallURL":""})");
  EXPECT_EQ(*engine::FromJSON(j), e);

  swarm::Options s;
  s.IsSwarm = true;
  s.Host = "tcp://0.0.0.0:3376";
  s.Overcommit = 0.5;
  s.Heartbeat = 10;
  EXPECT_EQ(*swarm::FromJSON(swarm::ToJSON(s)), s);

  auth::Options a;
  a.ServerCertSANs = {"10.0.0.5"};
  a.StorePath = "/m";
  EXPECT_EQ(*auth::FromJSON(auth::ToJSON(a)), a);
}

TEST(OptionsJSONTest, ReadingIsForgivingButTyped) {
  auto e = engine::FromJSON(recordjson::Json::parse(
      R"({"tlsverify":true,"Labels":null,"Unknown":1,"StorageDriver":"overlay2"})"));
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->TLSVerify);
  EXPECT_EQ(e->StorageDriver, "overlay2");

  auto bad = engine::FromJSON(recordjson::Json::parse(R"({"Labels":"a"})"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "Labels: want an array, got string");
  EXPECT_FALSE(swarm::FromJSON(recordjson::Json::parse(R"({"Heartbeat":1e99})")));
  EXPECT_FALSE(swarm::FromJSON(recordjson::Json::parse(R"({"Heartbeat":99999999999})")));
  EXPECT_FALSE(auth::FromJSON(recordjson::Json::parse("[]")));
}

}  // namespace
}  // namespace castwick
