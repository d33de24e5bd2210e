/*
 * Checks which commands the containerd manager issues and how it reads their results, with a
 * scripted runner in place of a shell and a daemon. Each test queues the expected command lines,
 * with canned output or an exit code, then calls the manager and compares its answer or error
 * text. A command queued several times gets its answers in the order they were queued, so one test
 * can take the same call through success and failure. Version parsing and the download of a build
 * context are also called directly, as free functions.
 */
#include "pkg/lindmoor/cruntime/containerd.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/log/log.h"
#include "test/support/fake_runner.h"
#include "test/support/systemd_services.h"

namespace lindmoor::cruntime {
namespace {

using Args = std::vector<std::string>;
using test::support::FakeRunner;
using test::support::SystemdServices;

// The runner is declared first because the manager, and the service control handed to it, are
// built from it.
class ContainerdTest : public testing::Test {
 protected:
  FakeRunner runner_;
  Containerd containerd_{runner_, SystemdServices(runner_)};
};

// Fields are split at blanks and the third is the version. A leading "v" and everything from a "~"
// on are dropped, so v1.7.2 gives 1.7.2 and 1.6.20~ds1 gives 1.6.20. A pre-release stays on a
// three-part version, as in 1.7.0-rc.1, but 1.8-beta comes back as 1.8.
TEST(ParseContainerdVersionTest, TakesTheThirdField) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"containerd containerd.io 1.6.21 3dce8eb\n", "1.6.21"},
      {"containerd github.com/containerd/containerd v1.7.2 0cae528\n", "1.7.2"},
      {"containerd debian 1.6.20~ds1 1.6.20~ds1-1+b1\n", "1.6.20"},
      {"containerd x 1.7 abc\n", "1.7"},
      {"containerd x 1.7.0-rc.1 abc", "1.7.0-rc.1"},
      {"containerd x 1.8-beta abc", "1.8"},
  };
  for (const auto& [line, want] : cases) {
    auto got = parseContainerdVersion(line);
    ASSERT_TRUE(got) << line;
    EXPECT_EQ(*got, want) << line;
  }
  // Too few fields, or a first word other than containerd, is an error that quotes the whole line.
  for (std::string line : {"containerd", "containerd a b", "docker a 1.2.3 b"}) {
    EXPECT_EQ(parseContainerdVersion(line).error().Text(), "unknown version: \"" + line + "\"");
  }
}

TEST_F(ContainerdTest, CtrCommandsWithTheirPhrases) {
  struct Case {
    std::function<platform::Status(Containerd&)> op;
    Args command;
    std::string phrase;
  };
  const std::vector<Case> cases = {
      {[](Containerd& c) { return c.LoadImage("/tmp/i.tar"); },
       {"sudo", "ctr", "-n=k8s.io", "images", "import", "/tmp/i.tar"},
       "ctr images import"},
      {[](Containerd& c) { return c.PushImage("me/app"); },
       {"sudo", "ctr", "-n=k8s.io", "images", "push", "me/app"},
       "ctr images push"},
      {[](Containerd& c) { return c.SaveImage("me/app", "/tmp/o.tar"); },
       {"sudo", "ctr", "-n=k8s.io", "images", "export", "/tmp/o.tar", "me/app"},
       "ctr images export"},
      {[](Containerd& c) { return c.TagImage("a", "b"); },
       {"sudo", "ctr", "-n=k8s.io", "images", "tag", "a", "b"},
       "ctr images tag"},
  };
  for (const Case& c : cases) {
    // A fresh runner for each case keeps the queued answers of one operation from reaching the
    // next.
    FakeRunner runner;
    Containerd m(runner, SystemdServices(runner));
    // The command is queued twice because the operation runs twice below: the first call succeeds,
    // the second gets exit code 1 and must report its phrase followed by the command line.
    runner.Expect(c.command);
    runner.Expect(c.command).Exit(1);
    EXPECT_TRUE(c.op(m));
    EXPECT_THAT(c.op(m).error().Text(), testing::StartsWith(c.phrase + ": sudo ctr "));
  }
}

TEST_F(ContainerdTest, ImageExistsLooksForTheNameAndTheSha) {
  // The four answers serve the four calls below in turn: name and sha both listed, name listed
  // with another sha, only the header, and a failed command. The last two are asked with an empty
  // sha, so there the name alone decides. A failure reads as "not there", since the result is a
  // plain bool with no room for an error.
  const Args ls = {"sudo", "ctr", "-n=k8s.io", "images", "ls", "name==busybox:1"};
  runner_.Expect(ls).Stdout("REF TYPE DIGEST\nbusybox:1 x sha256:abc\n");
  runner_.Expect(ls).Stdout("REF TYPE DIGEST\nbusybox:1 x sha256:abc\n");
  runner_.Expect(ls).Stdout("REF TYPE DIGEST\n");
  runner_.Expect(ls).Exit(1);
  EXPECT_TRUE(containerd_.ImageExists("busybox:1", "abc"));
  EXPECT_FALSE(containerd_.ImageExists("busybox:1", "def"));
  EXPECT_FALSE(containerd_.ImageExists("busybox:1", ""));
  EXPECT_FALSE(containerd_.ImageExists("busybox:1", ""));
}

// A missing key at any level of the path to SystemdCgroup counts as false and so gives cgroupfs,
// as {"config":{}} shows. A key that is present with the wrong type is an error.
TEST_F(ContainerdTest, CGroupDriverFromTheCRIInformation) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"config":{"containerd":{"runtimes":{"runc":{"options":{"SystemdCgroup":true}}}}}})",
       "systemd"},
      {R"({"config":{"containerd":{"runtimes":{"runc":{"options":{"SystemdCgroup":false}}}}}})",
       "cgroupfs"},
      {R"({"config":{}})", "cgroupfs"},
      {R"({"status":{}})", "cgroupfs"},
  };
  for (const auto& [info, want] : cases) {
    runner_.Expect({"sudo", "crictl", "info"}).Stdout(info);
    EXPECT_EQ(*containerd_.CGroupDriver(), want) << info;
  }
  // A number where an object belongs, and the text "yes" where a bool belongs, must not fall back
  // to cgroupfs.
  for (std::string info :
       {R"({"config":{"containerd":3}})",
        R"({"config":{"containerd":{"runtimes":{"runc":{"options":{"SystemdCgroup":"yes"}}}}}})"}) {
    runner_.Expect({"sudo", "crictl", "info"}).Stdout(info);
    EXPECT_THAT(containerd_.CGroupDriver().error().Text(), testing::StartsWith("unmarshalling: "));
  }
}

TEST_F(ContainerdTest, BuildImageWithALocalContext) {
  // The base ends in a second --local, so the first word each case passes to cmd is that flag's
  // value, the directory of the build file.
  const Args base = {"sudo",          "buildctl", "build",        "--frontend",
                     "dockerfile.v0", "--local",  "context=/src", "--local"};
  auto cmd = [&](std::vector<std::string> rest) {
    Args a = base;
    a.insert(a.end(), rest.begin(), rest.end());
    return a;
  };
  // A name without a tag gets ":latest", and push=true is added to the output option when a push
  // is asked for.
  runner_.Expect(cmd({"dockerfile=/src", "--output", "type=image,name=app:latest,push=true"}));
  // Without a name there is nothing to push to, so push is left out although the call asks for it.
  // The option "no-cache" becomes the flag --no-cache.
  runner_.Expect(cmd({"dockerfile=/src", "--output", "type=image", "--no-cache"}));
  runner_.Expect(cmd({"dockerfile=/src", "--output", "type=image,name=app:2"}));
  // Another build file is named to buildctl; the context's Dockerfile stays.
  runner_.Expect(cmd(
      {"dockerfile=/other", "--opt", "filename=Build.file", "--output", "type=image,name=app:2"}));
  // A build file without a directory part gives "." as its directory.
  runner_.Expect(cmd({"dockerfile=.", "--opt", "filename=Dev", "--output", "type=image"})).Exit(1);
  EXPECT_TRUE(containerd_.BuildImage("/src", "", "app", true, {}, {}));
  EXPECT_TRUE(containerd_.BuildImage("/src", "", "", true, {}, {"no-cache"}));
  EXPECT_TRUE(containerd_.BuildImage("/src", "/src/Dockerfile", "app:2", false, {}, {}));
  EXPECT_TRUE(containerd_.BuildImage("/src", "/other/Build.file", "app:2", false, {}, {}));
  EXPECT_THAT(containerd_.BuildImage("/src", "Dev", "", false, {}, {}).error().Text(),
              testing::StartsWith("buildctl build: "));
  // In a "sudo cp" call the second word would be cp. A caller's own context is built in place, so
  // nothing may be copied into it.
  for (const test::support::Call& c : runner_.Calls()) {
    EXPECT_NE(c.args[1], "cp");
  }
}

TEST_F(ContainerdTest, BuildImageWithADownloadedContext) {
  // The newline that mktemp prints has to be trimmed, as the clone target on the next line shows.
  runner_.Expect({"mktemp", "-d"}).Stdout("/tmp/tmp.git\n");
  runner_.Expect({"git", "clone", "git://host/repo", "/tmp/tmp.git"});
  // For a cloned context the other build file is copied over the Dockerfile, so buildctl needs no
  // filename option here, unlike with a local context.
  runner_.Expect({"sudo", "cp", "-f", "/tmp/tmp.git/sub/Dev", "/tmp/tmp.git/Dockerfile"});
  runner_.Expect({"sudo", "buildctl", "build", "--frontend", "dockerfile.v0", "--local",
                  "context=/tmp/tmp.git", "--local", "dockerfile=/tmp/tmp.git", "--output",
                  "type=image"});
  EXPECT_TRUE(containerd_.BuildImage("git://host/repo", "sub/Dev", "", false, {}, {}));

  // An archive address goes through two temporary paths, a file for the download and a directory
  // to unpack into. The scheme is matched in upper case too, and a failing tar is reported instead
  // of handing back a half-filled directory.
  FakeRunner runner;
  runner.Expect({"mktemp"}).Stdout("/tmp/tmp.file\n");
  runner.Expect({"curl", "-L", "-o", "/tmp/tmp.file", "HTTPS://host/ctx.tar"});
  runner.Expect({"mktemp", "-d"}).Stdout("/tmp/tmp.dir\n");
  runner.Expect({"tar", "-C", "/tmp/tmp.dir", "-xf", "/tmp/tmp.file"}).Exit(2);
  auto dir = downloadRemote(runner, "HTTPS://host/ctx.tar");
  ASSERT_FALSE(dir);
  EXPECT_THAT(dir.error().Text(), testing::StartsWith("tar -C /tmp/tmp.dir"));
  // Text that is neither a repository nor a web address comes back unchanged, and no command is
  // queued for it.
  EXPECT_EQ(*downloadRemote(runner, "relative/ctx"), "relative/ctx");
}

// The build file of a cloned context is a path inside it: one that names
// the context's own Dockerfile, however it is written, is built as it is
// (cp refuses to copy a file onto itself); another is copied over it once.
TEST(ContainerdBuildFileTest, AClonedContextsOwnDockerfileIsNotCopiedOntoItself) {
  struct Case {
    std::string file;
    std::optional<std::string> copied;  // what cp -f copies onto the Dockerfile
  };
  // Paths are normalised before they are compared: ".//sub/../Dockerfile" reduces to "Dockerfile"
  // and needs no copy. A leading slash means the root of the clone, not of the machine, so
  // "/sub/Dev" is taken from /tmp/tmp.git/sub/Dev.
  const std::vector<Case> cases = {
      {"Dockerfile", std::nullopt},         {"./Dockerfile", std::nullopt},
      {"/Dockerfile", std::nullopt},        {".//sub/../Dockerfile", std::nullopt},
      {"sub/Dev", "/tmp/tmp.git/sub/Dev"},  {"./sub//Dev", "/tmp/tmp.git/sub/Dev"},
      {"/sub/Dev", "/tmp/tmp.git/sub/Dev"},
  };
  for (const Case& c : cases) {
    FakeRunner runner;
    Containerd containerd(runner, SystemdServices(runner));
    runner.Expect({"mktemp", "-d"}).Stdout("/tmp/tmp.git\n");
    runner.Expect({"git", "clone", "git://host/repo", "/tmp/tmp.git"});
    if (c.copied) runner.Expect({"sudo", "cp", "-f", *c.copied, "/tmp/tmp.git/Dockerfile"});
    runner.Expect({"sudo", "buildctl", "build", "--frontend", "dockerfile.v0", "--local",
                   "context=/tmp/tmp.git", "--local", "dockerfile=/tmp/tmp.git", "--output",
                   "type=image"});
    platform::Status built = containerd.BuildImage("git://host/repo", c.file, "", false, {}, {});
    EXPECT_TRUE(built) << c.file << ": " << (built ? "" : built.error().Text());
  }
  // The caller's own context: its Dockerfile, written another way, is still
  // the one buildctl reads by default.
  FakeRunner runner;
  Containerd containerd(runner, SystemdServices(runner));
  // "/src/./Dockerfile" reduces to /src/Dockerfile, so no filename option is expected.
  runner.Expect({"sudo", "buildctl", "build", "--frontend", "dockerfile.v0", "--local",
                 "context=/src", "--local", "dockerfile=/src", "--output", "type=image"});
  EXPECT_TRUE(containerd.BuildImage("/src", "/src/./Dockerfile", "", false, {}, {}));
}

TEST_F(ContainerdTest, FixedTextsAndFailures) {
  EXPECT_EQ(containerd_.SocketPath(), "/run/containerd/containerd.sock");
  // A socket given in the settings replaces the default path checked above.
  ContainerdSettings settings;
  settings.Socket = "/run/c.sock";
  EXPECT_EQ(Containerd(runner_, SystemdServices(runner_), settings).SocketPath(), "/run/c.sock");
  EXPECT_EQ(containerd_.SystemLogCmd(7), "sudo journalctl -u containerd -n 7");
  EXPECT_EQ(static_cast<int>(containerd_.Style()), 11);
  EXPECT_EQ(containerd_.Name(), "containerd");

  // Each failure keeps its own prefix, so the text tells whether the lookup of the binary or the
  // version call went wrong.
  runner_.Expect({"which", "containerd"}).Exit(1);
  EXPECT_THAT(containerd_.Available().error().Text(),
              testing::StartsWith("check containerd availability: "));
  runner_.Expect({"containerd", "--version"}).Exit(1);
  EXPECT_THAT(containerd_.Version().error().Text(),
              testing::StartsWith("containerd check version: "));
  runner_.Expect({"containerd", "--version"})
      .Stdout("containerd github.com/containerd/containerd v1.7.2 0cae528\n");
  EXPECT_EQ(*containerd_.Version(), "1.7.2");
}

}  // namespace
}  // namespace lindmoor::cruntime
