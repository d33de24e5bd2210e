/*
 * Drives the URL functions over engine addresses with IPv4, IPv6 and plain names as hosts.
 * Addresses go through Parse first, and its result feeds Port or HostPort; JoinHostPort is also
 * called on its own.
 */
#include "platform/url/url.h"

#include <gtest/gtest.h>

namespace platform::url {
namespace {

TEST(URLTest, HostAndPortOfEngineAddresses) {
  struct Case {
    std::string text;
    std::string host;
    std::optional<int> port;  // none: Port fails
  };
  // The last three parse well yet Port refuses each for its own reason: no port, an empty one, one
  // above 65535.
  const Case cases[] = {
      {"tcp://192.168.49.2:2376", "192.168.49.2", 2376},
      {"tcp://[fd00::2]:2376", "fd00::2", 2376},
      {"tcp://machine", "machine", std::nullopt},
      {"tcp://machine:", "machine", std::nullopt},
      {"tcp://machine:99999", "machine", std::nullopt},
  };
  for (const auto& c : cases) {
    auto u = Parse(c.text);
    ASSERT_TRUE(u) << c.text;
    EXPECT_EQ(u->scheme, "tcp");
    EXPECT_EQ(u->host, c.host) << c.text;
    auto port = Port(*u);
    EXPECT_EQ(port.has_value(), c.port.has_value()) << c.text;
    // Guards both dereferences, since a mismatch reported by the EXPECT above does not stop the
    // loop.
    if (port && c.port) {
      EXPECT_EQ(*port, *c.port);
    }
  }
}

TEST(URLTest, RefusesWhatIsNoURL) {
  // A "%" must be followed by two hex digits.
  EXPECT_FALSE(Parse("%%"));
  EXPECT_FALSE(Parse("tcp://a b:1"));
}

TEST(URLTest, HostPortKeepsTheBracketsOfIPv6) {
  const std::pair<const char*, const char*> cases[] = {
      {"tcp://192.168.49.2:2376", "192.168.49.2:2376"},
      {"tcp://[fd00::2]:2376", "[fd00::2]:2376"},
      {"tcp://[fd00::2]", "[fd00::2]"},
      {"tcp://machine", "machine"},
  };
  for (const auto& [text, want] : cases) {
    auto u = Parse(text);
    ASSERT_TRUE(u) << text;
    EXPECT_EQ(u->HostPort(), want) << text;
  }
}

TEST(URLTest, JoinBracketsIPv6) {
  EXPECT_EQ(JoinHostPort("fd00::2", "3376"), "[fd00::2]:3376");
  EXPECT_EQ(JoinHostPort("10.0.0.5", "3376"), "10.0.0.5:3376");
}

}  // namespace
}  // namespace platform::url
