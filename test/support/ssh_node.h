// A test node reachable over SSH for a whole test program: booted before the
// tests, with a fresh key of the test's in root's authorized keys, an
// optional preparation script run, and sshd (and any other services named)
// started; the program's one thread then joins the node's network, so that
// 127.0.0.1 is the node. Register it before RUN_ALL_TESTS, when no other
// thread exists yet:
//
//   auto* node = new test::support::SSHNode("ssh docker");
//   ::testing::AddGlobalTestEnvironment(node);
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "test/support/test_node.h"

namespace test::support {

class SSHNode : public ::testing::Environment {
 public:
  // `services`: the units started once the key is in place; `prepare`: a
  // shell script run in the node before them.
  explicit SSHNode(std::string services = "ssh", std::string prepare = "")
      : services_(std::move(services)), prepare_(std::move(prepare)) {}

  void SetUp() override {
    if (std::string why = TestNode::Unavailable(); !why.empty()) {
      if (TestNode::InCI()) FAIL() << why;
      skip = why;
      return;
    }
    ASSERT_TRUE(node.Up());
    root = node.Root();
    key = node.Dir() + "-id";
    // Before any test thread exists.
    ASSERT_EQ(std::system(  // NOLINT(concurrency-mt-unsafe)
                  fmt::format("ssh-keygen -q -t ed25519 -N '' -f {}", key).c_str()),
              0);
    std::filesystem::create_directories(root + "/root/.ssh");
    std::filesystem::copy_file(key + ".pub", root + "/root/.ssh/authorized_keys",
                               std::filesystem::copy_options::overwrite_existing);
    if (!prepare_.empty()) {
      ASSERT_EQ(node.Shell(prepare_), 0);
    }
    ASSERT_EQ(node.Exec("systemctl start " + services_), 0);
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
  std::string root;  // the node's root directory as this process sees it

 private:
  std::string services_, prepare_;
};

}  // namespace test::support
