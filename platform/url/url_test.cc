#include "platform/url/url.h"

#include <gtest/gtest.h>

namespace platform::url {
namespace {

TEST(Parse, HostAndPortOfEngineAndSwarmAddresses) {
  struct Case {
    const char* text;
    const char* host;
    std::optional<std::string> port;
    const char* host_port;
  };
  const Case cases[] = {
      {"tcp://192.168.49.2:2376", "192.168.49.2", "2376", "192.168.49.2:2376"},
      {"tcp://[fe80::1]:3376", "fe80::1", "3376", "[fe80::1]:3376"},
      {"tcp://[fe80::1]", "fe80::1", std::nullopt, "[fe80::1]"},
      {"tcp://node-1.local", "node-1.local", std::nullopt, "node-1.local"},
      {"tcp://node:", "node", "", "node:"},
  };
  for (const Case& c : cases) {
    auto u = Parse(c.text);
    ASSERT_TRUE(u) << c.text << ": " << u.error().Text();
    EXPECT_EQ(u->scheme, "tcp") << c.text;
    EXPECT_EQ(u->host, c.host) << c.text;
    EXPECT_EQ(u->port, c.port) << c.text;
    EXPECT_EQ(u->HostPort(), c.host_port) << c.text;
  }
}

TEST(Parse, MalformedAddressesAreErrors) {
  for (const char* text : {"tcp://[fe80::1", "tcp://a b:1", "tcp://host:port"}) {
    EXPECT_FALSE(Parse(text)) << text;
  }
}

TEST(JoinHostPort, BracketsIPv6Only) {
  EXPECT_EQ(JoinHostPort("10.0.0.1", "3376"), "10.0.0.1:3376");
  EXPECT_EQ(JoinHostPort("::1", "3376"), "[::1]:3376");
}

}  // namespace
}  // namespace platform::url
