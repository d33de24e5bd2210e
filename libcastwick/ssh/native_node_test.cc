// The in-process client against a real sshd: a throw-away test node, whose
// network namespace this test joins so that it talks to 127.0.0.1:22 there.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "libcastwick/log/log.h"
#include "libcastwick/ssh/native_client.h"
#include "test/support/test_node.h"

namespace castwick::ssh {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// One node for the whole program; set up before the test threads exist, so
// that setns affects the one thread that runs everything.
class Node : public ::testing::Environment {
 public:
  // Runs once before the tests and leaves one of two states: skip holds a reason and nothing else
  // is set up, or the node is up, the key pair exists and this thread is in the node's network. A
  // failed ASSERT here keeps googletest from running the tests at all.
  void SetUp() override {
    log::Init();
    if (std::string why = test::support::TestNode::Unavailable(); !why.empty()) {
      // In CI a node that cannot run is a failure, so the tests cannot drop out unnoticed;
      // elsewhere the reason is kept and the fixture skips each test with it.
      if (test::support::TestNode::InCI()) FAIL() << why;
      skip = why;
      return;
    }
    ASSERT_TRUE(node.Up());
    root = node.Root();
    // The suffix extends the directory's own path, so the key pair lies beside that directory and
    // not in it, and TearDown removes it separately.
    key = node.Dir() + "-id";
    ASSERT_EQ(std::system(fmt::format("ssh-keygen -q -t ed25519 -N '' -f {}", key).c_str()), 0);
    fs::create_directories(root + "/root/.ssh");
    fs::copy_file(key + ".pub", root + "/root/.ssh/authorized_keys",
                  fs::copy_options::overwrite_existing);
    ASSERT_EQ(node.Exec("systemctl start ssh"), 0);
    // Joining comes last, once the key is installed and ssh has been started, so the first
    // connection finds both in place.
    ASSERT_TRUE(node.JoinNetwork());
  }
  // Also runs after a skip or a failed set-up, so Down is called even when Up was not. An empty
  // key means that no key file was asked for; fs::remove accepts a file that is missing.
  void TearDown() override {
    if (!key.empty()) {
      fs::remove(key);
      fs::remove(key + ".pub");
    }
    node.Down();
  }
  test::support::TestNode node;
  std::string skip, key, root;
};

Node* node = nullptr;

class NativeNodeTest : public ::testing::Test {
 protected:
  // Each test gets a connection of its own, so the one that cuts its connection cannot disturb the
  // others.
  void SetUp() override {
    if (!node->skip.empty()) GTEST_SKIP() << node->skip;
    auto c = NewNativeClient("root", "127.0.0.1", 22, Auth{{}, {node->key}});
    ASSERT_TRUE(c) << c.error().Text();
    // Ownership moves from the factory's pointer to the fixture's. The tests need the concrete
    // type, and static_cast does not check it, so the factory must really have made a
    // NativeClient.
    client.reset(static_cast<NativeClient*>(c->release()));
  }
  std::unique_ptr<NativeClient> client;
};

TEST_F(NativeNodeTest, OutputCombinesBothStreamsAndReportsTheExitStatus) {
  auto ok = client->Output("echo out; echo err >&2");
  ASSERT_TRUE(ok.ok()) << ok.error->Text();
  // The two streams may be interleaved either way, so only the presence of each line is checked.
  // The next command writes to stdout alone and can be compared exactly.
  EXPECT_THAT(ok.value, HasSubstr("out\n"));
  EXPECT_THAT(ok.value, HasSubstr("err\n"));
  auto bad = client->Output("echo partial; exit 3");
  ASSERT_FALSE(bad.ok());
  // A failing command still hands back what it wrote, beside the error.
  EXPECT_EQ(bad.value, "partial\n");
  EXPECT_EQ(bad.error->Text(), "exit status 3");
  // The shell kills itself ($$ is its own process id), so it ends by a signal and has no exit
  // status to report.
  auto killed = client->Output("kill -KILL $$");
  ASSERT_FALSE(killed.ok());
  EXPECT_EQ(killed.error->Text(), "signal: KILL");
}

// A client that drained one stream to its end before touching the other could stall once the
// unread one filled its buffers; running both orders catches this whichever stream it prefers.
// 25165824 is 24 * 1048576, so the combined size is 50331648 bytes.
TEST_F(NativeNodeTest, LargeOutputOnEitherStreamInEitherOrderFinishes) {
  // 24 MiB on one stream before anything on the other, both ways round.
  for (std::string cmd : {"head -c 25165824 /dev/zero; head -c 25165824 /dev/zero >&2",
                          "head -c 25165824 /dev/zero >&2; head -c 25165824 /dev/zero"}) {
    auto r = client->Output(cmd);
    ASSERT_TRUE(r.ok()) << r.error->Text();
    EXPECT_EQ(r.value.size(), 2u * 25165824u) << cmd;
  }
}

TEST_F(NativeNodeTest, StartedStreamsCanBeReadOneAfterTheOther) {
  // All 8 MiB (8388608 bytes) of stderr are written before "done", yet stdout is read first. The
  // client must therefore take in and keep stderr while the caller waits on stdout, or the first
  // loop would not end.
  auto s = client->Start("head -c 8388608 /dev/zero >&2; echo done; exit 4");
  ASSERT_TRUE(s) << s.error().Text();
  std::array<char, 65536> buf;
  std::string out;
  size_t err = 0;
  for (;;) {
    auto n = s->Stdout->Read(buf);
    ASSERT_TRUE(n) << n.error().Text();
    // Zero bytes mark the end of the stream; a failed read arrives as an error result instead.
    if (*n == 0) break;
    out.append(buf.data(), *n);
  }
  for (;;) {
    auto n = s->Stderr->Read(buf);
    ASSERT_TRUE(n) << n.error().Text();
    if (*n == 0) break;
    err += *n;
  }
  EXPECT_EQ(out, "done\n");
  EXPECT_EQ(err, 8388608u);
  // The exit status is collected after both streams are drained, and a non-zero one comes back as
  // an error.
  auto w = client->Wait();
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().Text(), "exit status 4");
}

TEST_F(NativeNodeTest, AConnectionCutMidCommandIsAnError) {
  // The session's own sshd process is killed while the command runs.
  auto r = client->Output("echo started; kill -KILL $PPID; sleep 30");
  // The streams end here without any exit status, which must not pass for success. The error's
  // text is left open.
  EXPECT_FALSE(r.ok());
}

}  // namespace
}  // namespace castwick::ssh

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The pointer is set before RUN_ALL_TESTS because the fixture reads it. Googletest owns the
  // environment once it is registered, so nothing here deletes it.
  castwick::ssh::node = new castwick::ssh::Node;
  ::testing::AddGlobalTestEnvironment(castwick::ssh::node);
  return RUN_ALL_TESTS();
}
