#include "platform/ssh/ssh.h"

#include <cstdlib>
#include <fstream>

#include <unistd.h>

#include <gtest/gtest.h>

#include "test/support/temp_dir.h"

namespace platform::ssh {
namespace {

TEST(JoinHostPort, BracketsAHostWithAColon) {
  EXPECT_EQ(JoinHostPort("192.168.49.2", 22), "192.168.49.2:22");
  EXPECT_EQ(JoinHostPort("fe80::1", 2222), "[fe80::1]:2222");
}

TEST(ParsePrivateKey, RefusesWhatIsNotAnUnencryptedKey) {
  for (std::string_view text : {
           "",
           "not a key",
           "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----\n",
           "-----BEGIN RSA PRIVATE KEY-----\n-----END RSA PRIVATE KEY-----\n",
       }) {
    auto k = ParsePrivateKey(text);
    EXPECT_FALSE(k) << text;
  }
}

// A freshly made key parses; the same key cut short does not (and does not
// crash the parser).
TEST(ParsePrivateKey, AGeneratedKeyParsesAndATruncatedOneIsRefused) {
  test::support::TempDir tmp;
  const std::string dir = tmp.path() + "/key";
  auto keygen = [&](std::string_view type) {
    return std::system(fmt::format("rm -rf '{0}' && mkdir '{0}' && "
                                   "ssh-keygen -q -t {1} -N '' -f '{0}/k' >/dev/null 2>&1",
                                   dir, type)
                           .c_str()) == 0;
  };
  if (!keygen("ed25519")) GTEST_SKIP() << "no ssh-keygen";
  for (std::string type : {"ed25519", "rsa", "ecdsa"}) {
    ASSERT_TRUE(keygen(type)) << type;
    std::ifstream in(dir + "/k");
    std::string pem((std::istreambuf_iterator<char>(in)), {});
    EXPECT_TRUE(ParsePrivateKey(pem)) << type;
    for (size_t cut : {pem.size() / 2, pem.size() - 40, size_t{40}}) {
      EXPECT_FALSE(ParsePrivateKey(pem.substr(0, cut))) << type << " cut at " << cut;
    }
  }
}

TEST(ClientConfig, DescribeNeverShowsAPassword) {
  ClientConfig c{"docker", {AuthMethod{nullptr, std::string("hunter2-secret")}}, std::nullopt};
  std::string d = c.Describe();
  EXPECT_EQ(d.find("hunter2"), std::string::npos);
  EXPECT_NE(d.find("password"), std::string::npos);
  EXPECT_NE(d.find("docker"), std::string::npos);
}

TEST(Dial, AClosedPortIsAnError) {
  // Port 1 on loopback has no listener on any sane machine.
  auto c = Connection::Dial("127.0.0.1", 1, ClientConfig{"root", {}, std::chrono::seconds(2)});
  ASSERT_FALSE(c);
  EXPECT_NE(c.error().Text().find("127.0.0.1:1"), std::string::npos) << c.error().Text();
}

}  // namespace
}  // namespace platform::ssh
