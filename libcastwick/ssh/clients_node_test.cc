// Both SSH clients against a real sshd: a throw-away test node, whose network
// namespace this test joins so that it talks to 127.0.0.1:22 there (the ssh
// program that the external client runs inherits it).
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
#include "libcastwick/ssh/client.h"
#include "libcastwick/ssh/external_client.h"
#include "libcastwick/ssh/native_client.h"
#include "platform/process/command.h"
#include "test/support/ssh_node.h"
#include "test/support/test_node.h"

namespace castwick::ssh {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// main gives this password to the user tester on the node; the login test then logs in with it and
// searches the log history for it, so it must be a text that no harmless log line would contain.
constexpr std::string_view kPassword = "pw-4f9c2e";

// Set in main before the tests run, so the fixtures use it without a null check. GoogleTest owns
// the object once it is registered as an environment.
test::support::SSHNode* node = nullptr;

// Reads a stream to its end.
std::string Drain(platform::io::Reader& r) {
  std::array<char, 4096> buf;
  std::string out;
  for (;;) {
    auto n = r.Read(buf);
    // A read error goes into the returned text, behind what was read before it, so that the
    // caller's comparison fails and shows it.
    if (!n) return out + "<" + n.error().Text() + ">";
    if (*n == 0) return out;
    out.append(buf.data(), *n);
  }
}

// After a started command that failed, the client starts the next one.
void StartAfterAFailedWait(Client& client) {
  auto first = client.Start("echo first; exit 4");
  ASSERT_TRUE(first) << first.error().Text();
  // Read before Wait: the native client's readers point into a session that Wait destroys.
  EXPECT_EQ(Drain(*first->Stdout), "first\n");
  auto w = client.Wait();
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().Text(), "exit status 4");

  // Start refuses while a command is still recorded as running, so this succeeds only if Wait
  // cleared that record although it returned an error.
  auto next = client.Start("echo next");
  ASSERT_TRUE(next) << next.error().Text();
  EXPECT_EQ(Drain(*next->Stdout), "next\n");
  EXPECT_TRUE(client.Wait());
}

// Makes a new client for each test, for root with the node's key. A skip or a failed ASSERT in
// SetUp also keeps the test body from running, so a body may rely on client being set.
class NativeNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!node->skip.empty()) GTEST_SKIP() << node->skip;
    auto c = NewNativeClient("root", "127.0.0.1", 22, Auth{{}, {node->key}});
    ASSERT_TRUE(c) << c.error().Text();
    // NewNativeClient returns the base type, but a NativeClient is what it makes, so the cast
    // holds; release passes the ownership on.
    client.reset(static_cast<NativeClient*>(c->release()));
  }
  std::unique_ptr<NativeClient> client;
};

// The first command is checked by substring because the order in which the two streams arrive is
// not fixed. A failing command must still hand over its output, so value and error are both set.
// In the third the remote shell kills itself: there is no exit status, and the error names the
// signal instead.
TEST_F(NativeNodeTest, OutputCombinesBothStreamsAndReportsTheExitStatus) {
  auto ok = client->Output("echo out; echo err >&2");
  ASSERT_TRUE(ok.ok()) << ok.error->Text();
  EXPECT_THAT(ok.value, HasSubstr("out\n"));
  EXPECT_THAT(ok.value, HasSubstr("err\n"));
  auto bad = client->Output("echo partial; exit 3");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.value, "partial\n");
  EXPECT_EQ(bad.error->Text(), "exit status 3");
  auto killed = client->Output("kill -KILL $$");
  ASSERT_FALSE(killed.ok());
  EXPECT_EQ(killed.error->Text(), "signal: KILL");
}

// SSH gives a channel one flow-control window for both streams, so a client that left either of
// them unread would stall once the window was full. The two together must come to 2 * 25165824 =
// 50331648 bytes.
TEST_F(NativeNodeTest, LargeOutputOnEitherStreamInEitherOrderFinishes) {
  // 24 MiB on one stream before anything on the other, both ways round.
  for (std::string cmd : {"head -c 25165824 /dev/zero; head -c 25165824 /dev/zero >&2",
                          "head -c 25165824 /dev/zero >&2; head -c 25165824 /dev/zero"}) {
    auto r = client->Output(cmd);
    ASSERT_TRUE(r.ok()) << r.error->Text();
    EXPECT_EQ(r.value.size(), 2u * 25165824u) << cmd;
  }
}

// The command writes 8 MiB to stderr before its first byte of stdout, yet stdout is read to its
// end first. That loop can finish only if the client takes in the stderr bytes on the way, and all
// 8388608 must still be there for the second loop.
TEST_F(NativeNodeTest, StartedStreamsCanBeReadOneAfterTheOther) {
  auto s = client->Start("head -c 8388608 /dev/zero >&2; echo done; exit 4");
  ASSERT_TRUE(s) << s.error().Text();
  std::array<char, 65536> buf;
  std::string out;
  size_t err = 0;
  for (;;) {
    auto n = s->Stdout->Read(buf);
    ASSERT_TRUE(n) << n.error().Text();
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
  auto w = client->Wait();
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().Text(), "exit status 4");
}

TEST_F(NativeNodeTest, AFailedWaitLeavesTheClientReadyToStartAgain) {
  StartAfterAFailedWait(*client);
}

// The sleep keeps the command from ending by itself, so the cut comes before any exit status.
// Output must not take the end of the stream for success.
TEST_F(NativeNodeTest, AConnectionCutMidCommandIsAnError) {
  // The session's own sshd process is killed while the command runs.
  auto r = client->Output("echo started; kill -KILL $PPID; sleep 30");
  EXPECT_FALSE(r.ok());
}

TEST_F(NativeNodeTest, APasswordLogsInAndIsNeverLogged) {
  log::Logger().SetDebug(true);
  // NewClient picks its kind from this process-wide default, which stays native afterwards; the
  // other tests name their client's kind directly and are not affected.
  SetDefaultClient(ClientType(kNative));
  auto c = NewClient("tester", "127.0.0.1", 22, Auth{{std::string(kPassword)}, {}});
  ASSERT_TRUE(c) << c.error().Text();
  auto who = (*c)->Output("id -un");
  ASSERT_TRUE(who.ok()) << who.error->Text();
  EXPECT_EQ(who.value, "tester\n");
  std::string history;
  for (const auto& line : log::Logger().History()) history += line + "\n";
  // Shows that the history did record this login; without it the check for the missing password
  // would also pass on an empty log.
  EXPECT_THAT(history, HasSubstr("Using SSH client type: native"));
  EXPECT_THAT(history, Not(HasSubstr(kPassword)));
  log::Logger().SetDebug(false);

  // A wrong password is refused (Shell dials once, without the wait).
  auto wrong = NewNativeClient("tester", "127.0.0.1", 22, Auth{{"not-it"}, {}});
  // Making the client dials nothing, so even a wrong password gets this far and is refused only in
  // Shell.
  ASSERT_TRUE(wrong);
  EXPECT_FALSE((*wrong)->Shell({"true"}));
}

class ExternalNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!node->skip.empty()) GTEST_SKIP() << node->skip;
    // The command is never run; it serves to look up the full path of ssh.
    ssh = platform::process::MakeCommand("ssh").path;
    ASSERT_FALSE(ssh.empty()) << "no ssh program";
    auto c = NewExternalClient(ssh, "root", "127.0.0.1", 22, Auth{{}, {node->key}});
    ASSERT_TRUE(c) << c.error().Text();
    client = std::move(*c);
  }
  std::string ssh;
  std::unique_ptr<ExternalClient> client;
};

TEST_F(ExternalNodeTest, OutputStartAndShellReachTheMachine) {
  auto ok = client->Output("echo out; echo err >&2");
  ASSERT_TRUE(ok.ok()) << ok.error->Text();
  EXPECT_THAT(ok.value, HasSubstr("out\n"));
  EXPECT_THAT(ok.value, HasSubstr("err\n"));
  // The command line reaches the remote shell as one text.
  auto quoted = client->Output("printf '%s|' \"a b\" $((1+2))");
  // The remote shell removes the quotes and works out the sum, and printf repeats its format for
  // each argument: "a b" and 3 give "a b|3|".
  ASSERT_TRUE(quoted.ok());
  EXPECT_EQ(quoted.value, "a b|3|");
  auto bad = client->Output("echo partial; exit 3");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.value, "partial\n");
  EXPECT_EQ(bad.error->Text(), "exit status 3");

  // The other way round from the native test: stderr is drained first, while the five bytes of
  // "done" and its newline fit in the stdout pipe and wait there.
  auto s = client->Start("head -c 3000000 /dev/zero >&2; echo done; exit 4");
  ASSERT_TRUE(s) << s.error().Text();
  std::array<char, 65536> buf;
  std::string out;
  size_t err = 0;
  for (;;) {
    auto n = s->Stderr->Read(buf);
    ASSERT_TRUE(n) << n.error().Text();
    if (*n == 0) break;
    err += *n;
  }
  for (;;) {
    auto n = s->Stdout->Read(buf);
    ASSERT_TRUE(n) << n.error().Text();
    if (*n == 0) break;
    out.append(buf.data(), *n);
  }
  EXPECT_EQ(out, "done\n");
  EXPECT_EQ(err, 3000000u);
  auto w = client->Wait();
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().Text(), "exit status 4");

  EXPECT_TRUE(client->Shell({"test", "-d", "/root"}));
  // ssh joins the words with spaces, so the remote shell runs "exit 5" and its status comes back
  // as ssh's own.
  EXPECT_EQ(client->Shell({"exit", "5"}).error().Text(), "exit status 5");
}

TEST_F(ExternalNodeTest, AFailedWaitLeavesTheClientReadyToStartAgain) {
  StartAfterAFailedWait(*client);
}

// The key is a valid file that only its owner can read, so NewExternalClient accepts it and the
// refusal comes from the server.
TEST_F(ExternalNodeTest, AKeyTheServerDoesNotKnowIsRefusedWithoutAPrompt) {
  std::string other = node->node.Dir() + "-other";
  ASSERT_EQ(std::system(fmt::format("ssh-keygen -q -t ed25519 -N '' -f {}", other).c_str()), 0);
  auto c = NewExternalClient(ssh, "root", "127.0.0.1", 22, Auth{{}, {other}});
  ASSERT_TRUE(c) << c.error().Text();
  auto r = (*c)->Output("true");
  EXPECT_FALSE(r.ok());
  // ssh's own failure status, not the remote command's.
  EXPECT_EQ(r.error->Text(), "exit status 255");
  fs::remove(other);
  fs::remove(other + ".pub");
}

}  // namespace
}  // namespace castwick::ssh

// The node must exist before RUN_ALL_TESTS, which runs the environment's set-up ahead of the first
// test.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  castwick::log::Init();
  // A user who logs in with a password (root may not, by sshd's default).
  castwick::ssh::node = new test::support::SSHNode(
      "ssh", "useradd -m tester && echo 'tester:" + std::string(castwick::ssh::kPassword) +
                 "' | chpasswd");
  ::testing::AddGlobalTestEnvironment(castwick::ssh::node);
  return RUN_ALL_TESTS();
}
