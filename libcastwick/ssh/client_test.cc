#include "libcastwick/ssh/client.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "libcastwick/log/log.h"
#include "libcastwick/ssh/external_client.h"
#include "libcastwick/ssh/native_client.h"
#include "platform/clock/clock.h"
#include "platform/process/spawn.h"
#include "test/support/temp_dir.h"

namespace castwick::ssh {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

class SSHClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { log::Init(); }

  test::support::TempDir dir_;
};

TEST_F(SSHClientTest, ExternalArgumentsAreTheBaseThenDestinationKeysAndPort) {
  std::string key = dir_.Write("id", "k", 0600);
  auto c = NewExternalClient("/usr/bin/ssh", "docker", "192.168.49.2", 2222, Auth{{}, {key, ""}});
  ASSERT_TRUE(c) << c.error().Text();
  std::vector<std::string> want(baseSSHArgs.begin(), baseSSHArgs.end());
  for (std::string a :
       {"docker@192.168.49.2", "-o", "IdentitiesOnly=yes", "-i", key.c_str(), "-p", "2222"}) {
    want.push_back(a);
  }
  EXPECT_THAT((*c)->BaseArgs, ElementsAreArray(want));

  auto none = NewExternalClient("/usr/bin/ssh", "docker", "h", 22, Auth{});
  ASSERT_TRUE(none);
  std::vector<std::string> want_none(baseSSHArgs.begin(), baseSSHArgs.end());
  for (std::string a : {"docker@h", "-p", "22"}) want_none.push_back(a);
  EXPECT_THAT((*none)->BaseArgs, ElementsAreArray(want_none));
}

TEST_F(SSHClientTest, ExternalKeyPermissions) {
  struct Case {
    mode_t mode;
    std::string want_error;  // empty: accepted
  };
  for (const Case& c : std::vector<Case>{
           {0644, "permissions 0644 for '{}' are too open"},
           // Only the permission bits are shown, not the sticky bit beside them.
           {01640, "permissions 0640 for '{}' are too open"},
           {0200, "'{}' is not readable"},
           {0600, ""},
           {0400, ""},
       }) {
    std::string key = dir_.Write(fmt::format("key{:o}", c.mode), "k", c.mode);
    auto r = NewExternalClient("/usr/bin/ssh", "u", "h", 22, Auth{{}, {key}});
    if (c.want_error.empty()) {
      EXPECT_TRUE(r) << fmt::format("{:o}: {}", c.mode, r.error().Text());
    } else {
      ASSERT_FALSE(r) << fmt::format("{:o}", c.mode);
      EXPECT_EQ(r.error().Text(), fmt::vformat(c.want_error, fmt::make_format_args(key)));
    }
  }
  auto missing = NewExternalClient("/usr/bin/ssh", "u", "h", 22, Auth{{}, {"/nonexistent/k"}});
  EXPECT_FALSE(missing);
}

TEST_F(SSHClientTest, ExternalRefusesAUserOrHostThatLooksLikeAnOption) {
  EXPECT_FALSE(NewExternalClient("/usr/bin/ssh", "-oProxyCommand=x", "h", 22, Auth{}));
  EXPECT_FALSE(NewExternalClient("/usr/bin/ssh", "u", "-oProxyCommand=x", 22, Auth{}));
}

TEST_F(SSHClientTest, ExternalRunsTheProgramWithTheCommandLast) {
  // A stand-in for ssh that prints its arguments on both streams.
  std::string fake =
      dir_.Write("fake-ssh", "#!/bin/sh\necho \"out:$*\"\necho err >&2\nexit 3\n", 0700);
  auto c = NewExternalClient(fake, "u", "h", 22, Auth{});
  ASSERT_TRUE(c);
  auto out = (*c)->Output("uname -a");
  ASSERT_FALSE(out.ok());
  EXPECT_THAT(out.value, HasSubstr("u@h -p 22 uname -a\n"));
  EXPECT_THAT(out.value, HasSubstr("err\n"));
  EXPECT_THAT(out.error->Text(), HasSubstr("exit status 3"));

  auto s = (*c)->Start("echo hi");
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_FALSE((*c)->Start("again"));
  std::string got;
  std::array<char, 256> buf;
  for (;;) {
    auto n = s->Stdout->Read(buf);
    ASSERT_TRUE(n);
    if (*n == 0) break;
    got.append(buf.data(), *n);
  }
  EXPECT_THAT(got, HasSubstr("echo hi"));
  EXPECT_THAT((*c)->Wait().error().Text(), HasSubstr("exit status 3"));
  EXPECT_FALSE((*c)->Wait());
}

TEST_F(SSHClientTest, ExternalStartedCommandDoesNotReadTheCallersInput) {
  // ssh sends its standard input to the remote command; this stand-in
  // echoes whatever it reads there.
  std::string fake = dir_.Write("cat-ssh", "#!/bin/sh\ncat\necho end\n", 0700);
  auto c = NewExternalClient(fake, "u", "h", 22, Auth{});
  ASSERT_TRUE(c);

  // The caller's standard input holds text of its own.
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ASSERT_EQ(::write(p[1], "typed by the user\n", 18), 18);
  ::close(p[1]);
  int saved = ::dup(STDIN_FILENO);
  ASSERT_GE(saved, 0);
  ::dup2(p[0], STDIN_FILENO);
  ::close(p[0]);
  auto s = (*c)->Start("true");
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  ASSERT_TRUE(s) << s.error().Text();

  std::string got;
  std::array<char, 256> buf;
  for (;;) {
    auto n = s->Stdout->Read(buf);
    ASSERT_TRUE(n);
    if (*n == 0) break;
    got.append(buf.data(), *n);
  }
  EXPECT_TRUE((*c)->Wait());
  EXPECT_EQ(got, "end\n");
}

TEST_F(SSHClientTest, ExternalStartsSSHAsCleanAsEveryOtherChild) {
  // A descriptor without close-on-exec, an ignored SIGPIPE and a raised
  // descriptor limit: what a daemon may hold, and none of them is for ssh.
  int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 0);
  struct sigaction ignore {};
  struct sigaction old_pipe {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old_pipe);
  rlimit start{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &start), 0);
  ASSERT_GT(start.rlim_max, rlim_t{300}) << "the test needs a hard limit above 300";
  rlimit low{256, start.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  ASSERT_TRUE(platform::process::RaiseDescriptorLimit());

  // The stand-in reports what the started program inherited.
  std::string fake =
      dir_.Write("state-ssh",
                 fmt::format("#!/bin/sh\n[ -e /proc/$$/fd/{} ] && echo leaked\n"
                             "echo limit $(ulimit -Sn)\n"
                             "read -r _ _ _ _ group _ </proc/$$/stat; echo group $group self $$\n"
                             "exec grep '^SigIgn:' /proc/self/status\n",
                             stray),
                 0700);
  auto c = NewExternalClient(fake, "u", "h", 22, Auth{});
  ASSERT_TRUE(c);
  auto s = (*c)->Start("true");
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  ::close(stray);
  ASSERT_TRUE(s) << s.error().Text();

  std::string got;
  std::array<char, 256> buf;
  for (;;) {
    auto n = s->Stdout->Read(buf);
    ASSERT_TRUE(n);
    if (*n == 0) break;
    got.append(buf.data(), *n);
  }
  EXPECT_TRUE((*c)->Wait());
  EXPECT_THAT(got, Not(HasSubstr("leaked")));
  EXPECT_THAT(got, HasSubstr("limit 256\n"));
  // A group of its own: the group's number is its own pid.
  size_t g = got.find("group ");
  ASSERT_NE(g, std::string::npos) << got;
  std::istringstream words(got.substr(g));
  std::string w1, group, w2, self;
  words >> w1 >> group >> w2 >> self;
  EXPECT_EQ(group, self) << got;
  // The ignored signals as /proc shows them, bit n-1 for signal n: none,
  // the C library's own above 31 among them.
  size_t at = got.find("SigIgn:");
  ASSERT_NE(at, std::string::npos) << got;
  EXPECT_EQ(std::stoull(got.substr(at + 7), nullptr, 16), 0u) << got;
}

TEST_F(SSHClientTest, NativeConfigNeedsReadableParsableKeys) {
  auto missing = NewNativeConfig("u", Auth{{}, {"/nonexistent/id_rsa"}});
  EXPECT_FALSE(missing);
  std::string bad = dir_.Write("bad", "not a key\n", 0600);
  auto broken = NewNativeClient("u", "h", 22, Auth{{}, {bad}});
  ASSERT_FALSE(broken);
  EXPECT_THAT(broken.error().Text(),
              HasSubstr("Error getting config for the in-process SSH client: "));
  auto pw = NewNativeConfig("u", Auth{{"secret-pw"}, {}});
  ASSERT_TRUE(pw);
  EXPECT_EQ(pw->auth.size(), 1u);
  EXPECT_EQ(pw->Describe().find("secret-pw"), std::string::npos);
}

TEST_F(SSHClientTest, NativeOutputOnADeadPortGivesTheDialErrorAfterSixtyTries) {
  platform::clock::FakeClock fake;
  platform::clock::ScopedClock scoped(fake);
  NativeClient c(platform::ssh::ClientConfig{"u", {}, std::chrono::seconds(1)}, "127.0.0.1", 1);
  auto start = fake.Now();
  auto out = c.Output("true");
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.value, "");
  EXPECT_THAT(out.error->Text(), HasSubstr("Error attempting SSH client dial: "));
  EXPECT_EQ(fake.Now() - start, std::chrono::seconds(180));
}

TEST_F(SSHClientTest, NoSSHProgramMeansTheInProcessClient) {
  const char* old = std::getenv("PATH");
  std::string saved = old != nullptr ? old : "";
  ::setenv("PATH", dir_.path().c_str(), 1);
  SetDefaultClient(std::string(kExternal));
  auto c = NewClient("u", "h", 22, Auth{});
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_TRUE(c);
  EXPECT_NE(dynamic_cast<NativeClient*>(c->get()), nullptr);
}

}  // namespace
}  // namespace castwick::ssh
