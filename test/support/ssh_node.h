// A test node reachable over SSH for a whole test program: booted before the
// tests, with a fresh key of the test's in root's authorized keys and sshd
// started; the program's one thread then joins the node's network, so that
// 127.0.0.1 is the node. Register it before RUN_ALL_TESTS, when no other
// thread exists yet:
//
//   auto* node = new test::support::SSHNode;
//   ::testing::AddGlobalTestEnvironment(node);
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "test/support/test_node.h"

namespace test::support {

class SSHNode : public ::testing::Environment {
 public:
  void SetUp() override {
    if (std::string why = TestNode::Unavailable(); !why.empty()) {
      if (TestNode::InCI()) FAIL() << why;
      skip = why;
      return;
    }
    ASSERT_TRUE(node.Up());
    key = node.Dir() + "-id";
    ASSERT_EQ(std::system(fmt::format("ssh-keygen -q -t ed25519 -N '' -f {}", key).c_str()), 0);
    std::filesystem::create_directories(node.Root() + "/root/.ssh");
    std::filesystem::copy_file(key + ".pub", node.Root() + "/root/.ssh/authorized_keys",
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(node.Exec("systemctl start ssh"), 0);
    ASSERT_TRUE(node.JoinNetwork());
  }
  void TearDown() override {
    if (!key.empty()) {
      std::filesystem::remove(key);
      std::filesystem::remove(key + ".pub");
    }
    node.Down();
  }

  TestNode node;
  std::string skip;  // why there is no node, or empty
  std::string key;   // the private key file root logs in with
};

}  // namespace test::support
