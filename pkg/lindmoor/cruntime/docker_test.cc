#include "pkg/lindmoor/cruntime/docker.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/lindmoor/sysinit/sysinit.h"
#include "platform/log/log.h"
#include "platform/shell/quote.h"
#include "test/support/fake_runner.h"
#include "test/support/systemd_services.h"
#include "test/support/temp_dir.h"

namespace lindmoor::cruntime {
namespace {

using Args = std::vector<std::string>;
using Namespaces = std::optional<std::vector<std::string>>;
using test::support::FakeRunner;
using test::support::SystemdServices;

// The options of a listing; designated initialisers would leave fields out.
ListContainersOptions Opts(ContainerState state, std::string name = "",
                           std::optional<std::vector<std::string>> namespaces = std::nullopt) {
  ListContainersOptions o;
  o.State = state;
  o.Name = std::move(name);
  o.Namespaces = std::move(namespaces);
  return o;
}

// A Docker manager in CRI mode, behind cri-dockerd's socket.
Docker BehindCriDockerd(CommandRunner& r) {
  // Setting the socket alone is enough to move the manager from docker commands to crictl and
  // runc; the other settings keep their defaults.
  DockerSettings settings;
  settings.Socket = "/var/run/cri-dockerd.sock";
  return Docker(r, SystemdServices(r), settings);
}

class DockerTest : public testing::Test {
 protected:
  FakeRunner runner_;
  // Members are initialised in declaration order, so runner_ has to stay above docker_, whose
  // initialiser hands it to both the manager and the service layer.
  Docker docker_{runner_, SystemdServices(runner_)};
};

TEST_F(DockerTest, TheDaemonsThreeListings) {
  struct Case {
    ContainerState state;
    Namespaces namespaces;
    Args command;
  };
  // The name filter follows the k8s_container_pod_namespace_ pattern of kubelet's container names.
  // With no name given, [^_]* accepts any container, so k8s_etcd_etcd-node_kube-system_ matches on
  // its third part. Without namespaces the filter shrinks to the plain k8s_ prefix.
  std::vector<Case> cases = {
      {ContainerState::Paused,
       std::vector<std::string>{"kube-system"},
       {"docker", "ps", "--filter", "status=paused",
        "--filter=name=^/?k8s_[^_]*_[^_]+_(kube-system)_", "--format={{.ID}}"}},
      {ContainerState::Running,
       std::vector<std::string>{"kube-system"},
       {"docker", "ps", "--filter", "status=running",
        "--filter=name=^/?k8s_[^_]*_[^_]+_(kube-system)_", "--format={{.ID}}"}},
      {ContainerState::Paused,
       std::nullopt,
       {"docker", "ps", "--filter", "status=paused", "--filter=name=k8s_", "--format={{.ID}}"}},
  };
  for (const Case& c : cases) runner_.Expect(c.command).Stdout("abc\n");
  for (const Case& c : cases) {
    auto ids = docker_.ListContainers(Opts(c.state, "", c.namespaces));
    ASSERT_TRUE(ids);
    EXPECT_EQ(*ids, Args{"abc"});
  }
}

TEST_F(DockerTest, FiltersByStateNameAndSeveralNamespaces) {
  // A requested name is a prefix, since [^_]* follows it: etcd also finds a container called
  // etcd-backup. Several namespaces become one alternation in a single filter, because the listing
  // is one command whatever their number.
  runner_.Expect({"docker", "ps", "-a",
                  "--filter=name=^/?k8s_etcd[^_]*_[^_]+_(kube-system|kube-public)_",
                  "--format={{.ID}}"});
  runner_.Expect({"docker", "ps", "--filter=name=k8s_", "--format={{.ID}}"});
  EXPECT_TRUE(docker_.ListContainers(
      Opts(ContainerState::All, "etcd", std::vector<std::string>{"kube-system", "kube-public"})));
  // A state outside the three adds no state argument.
  EXPECT_TRUE(docker_.ListContainers(Opts(static_cast<ContainerState>(7))));
}

TEST_F(DockerTest, ReadsEveryNonEmptyLine) {
  // The blank line between a1 and b2 must not turn into an empty ID, and the second reply, with no
  // output at all, must give an empty list rather than one empty string.
  runner_.Expect({"docker", "ps", "-a", "--filter=name=k8s_", "--format={{.ID}}"})
      .Stdout("a1\n\nb2\n");
  runner_.Expect({"docker", "ps", "-a", "--filter=name=k8s_", "--format={{.ID}}"});
  // Default-constructed options ask for all states, hence the -a in both expected commands.
  EXPECT_EQ(*docker_.ListContainers({}), (Args{"a1", "b2"}));
  EXPECT_THAT(*docker_.ListContainers({}), testing::IsEmpty());
}

TEST_F(DockerTest, AnEmptyNamespaceListMatchesNothingAndRunsNothing) {
  // An empty list is not the same as nullopt: nullopt drops the namespace part of the filter and
  // lists all k8s_ containers, while an empty list can select none, so the call succeeds without
  // starting a process.
  auto ids = docker_.ListContainers(Opts(ContainerState::Paused, "", std::vector<std::string>{}));
  ASSERT_TRUE(ids);
  EXPECT_TRUE(ids->empty());
  EXPECT_TRUE(runner_.Calls().empty());
}

TEST_F(DockerTest, AFailedListingIsWrapped) {
  runner_.Expect({"docker", "ps", "-a", "--filter=name=k8s_", "--format={{.ID}}"})
      .Stderr("Cannot connect to the Docker daemon")
      .Exit(1);
  auto ids = docker_.ListContainers({});
  ASSERT_FALSE(ids);
  // The text is built in layers: the manager's prefix, the command line, the exit status, then
  // both streams. Standard output was empty here, which leaves the blank line after its heading.
  EXPECT_EQ(ids.error().Text(),
            "docker: docker ps -a --filter=name=k8s_ --format={{.ID}}: exit status 1\n"
            "stdout:\n\nstderr:\nCannot connect to the Docker daemon");
}

TEST_F(DockerTest, PausesAndUnpausesInOneCommand) {
  // The capture must be in place before the calls whose messages it collects.
  auto log = platform::log::CaptureDiagnostic();
  runner_.Expect({"docker", "pause", "a", "b"});
  runner_.Expect({"docker", "unpause", "a", "b"}).Exit(1);
  EXPECT_TRUE(docker_.PauseContainers({"a", "b"}));
  platform::Status st = docker_.UnpauseContainers({"a", "b"});
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().Text(), testing::StartsWith("docker: docker unpause a b: exit status 1"));
  // The failed unpause has its line too, so the log names the attempt whatever its outcome.
  EXPECT_EQ(log.sink().Texts(), (Args{"Pausing containers: [a b]", "Unpausing containers: [a b]"}));
  // An empty list runs nothing.
  EXPECT_TRUE(docker_.PauseContainers({}));
  EXPECT_TRUE(docker_.UnpauseContainers({}));
  // Still two calls, so neither empty list reached the runner; docker pause without a container
  // would be a usage error.
  EXPECT_EQ(runner_.Calls().size(), 2u);
}

TEST_F(DockerTest, CRIModeUsesCrictlAndRuncAtTheirDefaultRoot) {
  Docker cri = BehindCriDockerd(runner_);
  // Listing takes two steps in this mode: crictl supplies the IDs and runc's JSON their states. c1
  // is returned because crictl names it and runc reports it as running. runc gets no --root
  // option, so it works on its default directory.
  runner_.Expect({"sudo", "crictl", "ps", "-a", "--quiet"}).Stdout("c1\n");
  runner_.Expect({"sudo", "runc", "list", "-f", "json"})
      .Stdout(R"([{"id":"c1","status":"running"}])");
  runner_.Expect({"sudo", "runc", "pause", "c1"});
  runner_.Expect({"sudo", "runc", "resume", "c1"});
  EXPECT_EQ(*cri.ListContainers(Opts(ContainerState::Running)), Args{"c1"});
  EXPECT_TRUE(cri.PauseContainers({"c1"}));
  EXPECT_TRUE(cri.UnpauseContainers({"c1"}));
}

TEST_F(DockerTest, ImageAndContainerCommandsWithTheirPhrases) {
  struct Case {
    // Each operation is wrapped in a function taking the manager, so the loop can run it twice on
    // an instance of its own.
    std::function<platform::Status(Docker&)> op;
    Args command;
    std::string phrase;
  };
  const std::vector<Case> cases = {
      {[](Docker& d) { return d.PullImage("busybox"); },
       {"docker", "pull", "busybox"},
       "pull image docker"},
      {[](Docker& d) { return d.PushImage("me/app"); },
       {"docker", "push", "me/app"},
       "push image docker"},
      {[](Docker& d) { return d.RemoveImage("busybox"); },
       {"docker", "rmi", "busybox"},
       "remove image docker"},
      {[](Docker& d) { return d.TagImage("a", "b:1"); },
       {"docker", "tag", "a", "b:1"},
       "tag image docker"},
      {[](Docker& d) {
         return d.KillContainers({"x", "y"});
       },
       {"docker", "rm", "-f", "x", "y"},
       "killing containers docker"},
      {[](Docker& d) {
         return d.StopContainers({"x", "y"});
       },
       {"docker", "stop", "x", "y"},
       "docker"},
  };
  // The same command is queued twice, first succeeding and then exiting with 1, so one pass checks
  // both the command line and the error wording. Own runners per case also leave runner_
  // untouched, which the final assertion on its calls relies on.
  for (const Case& c : cases) {
    FakeRunner runner;
    Docker d(runner, SystemdServices(runner));
    runner.Expect(c.command);
    runner.Expect(c.command).Exit(1);
    EXPECT_TRUE(c.op(d));
    platform::Status st = c.op(d);
    ASSERT_FALSE(st);
    // The phrase comes before the runner's own text, which begins with the command: a failed pull
    // starts with "pull image docker: docker pull busybox".
    EXPECT_THAT(st.error().Text(), testing::StartsWith(c.phrase + ": docker ")) << c.phrase;
  }
  // An empty list succeeds without running docker rm or docker stop, which both require at least
  // one container.
  EXPECT_TRUE(docker_.KillContainers({}));
  EXPECT_TRUE(docker_.StopContainers({}));
  EXPECT_TRUE(runner_.Calls().empty());
}

TEST_F(DockerTest, CRIModeHandsImagesAndContainersToCrictl) {
  Docker cri = BehindCriDockerd(runner_);
  // The lookup is scripted with Allow, apart from the ordered Expect entries, so the test does not
  // fix how often it happens. Its output, less the newline, is the program path in the commands
  // below.
  runner_.Allow({"which", "crictl"}).Stdout("/usr/bin/crictl\n");
  runner_.Expect({"sudo", "/usr/bin/crictl", "pull", "busybox"});
  runner_.Expect({"sudo", "/usr/bin/crictl", "rmi", "busybox"});
  runner_.Expect({"sudo", "/usr/bin/crictl", "rm", "--force", "x"});
  runner_.Expect({"sudo", "/usr/bin/crictl", "stop", "--timeout=10", "x"});
  EXPECT_TRUE(cri.PullImage("busybox"));
  EXPECT_TRUE(cri.RemoveImage("busybox"));
  EXPECT_TRUE(cri.KillContainers({"x"}));
  EXPECT_TRUE(cri.StopContainers({"x"}));
  // A line count of 0 and follow set to false add no options to the log command.
  EXPECT_EQ(cri.ContainerLogCmd("x", 0, false), "sudo /usr/bin/crictl logs x");
  EXPECT_EQ(cri.KubeletOptions(),
            (std::map<std::string, std::string>{
                {"container-runtime-endpoint", "unix:///var/run/cri-dockerd.sock"},
                {"container-runtime", "remote"}}));
}

TEST_F(DockerTest, PlainModeTextsAndKubeletOptions) {
  EXPECT_EQ(docker_.ContainerLogCmd("abc", 0, false), "docker logs abc");
  EXPECT_EQ(docker_.ContainerLogCmd("abc", 50, true), "docker logs --tail 50 --follow abc");
  // The result is text meant for a shell, so an ID with shell characters has to be quoted into one
  // word; otherwise "abc; reboot" would run a second command.
  EXPECT_EQ(docker_.ContainerLogCmd("abc; reboot", 0, false), "docker logs 'abc; reboot'");
  EXPECT_EQ(docker_.SystemLogCmd(20), "sudo journalctl -u docker -u cri-docker -n 20");
  // With no socket configured the manager falls back to the dockershim path.
  EXPECT_EQ(docker_.SocketPath(), "/var/run/dockershim.sock");
  EXPECT_EQ(docker_.KubeletOptions(),
            (std::map<std::string, std::string>{{"container-runtime", "docker"}}));
  EXPECT_EQ(docker_.Style(), style::Enum::Docker);
  // The number is pinned besides the name, so a renumbering of the enum shows up here.
  EXPECT_EQ(static_cast<int>(docker_.Style()), 17);
}

TEST_F(DockerTest, VersionAndCGroupDriverTakeTheFirstLine) {
  // The output is cut at the first newline and not trimmed: "24.0.7 \nx\n" gives "24.0.7 " with
  // its trailing space, and the x is dropped.
  runner_.Expect({"docker", "version", "--format", "{{.Server.Version}}"}).Stdout("24.0.7 \nx\n");
  runner_.Expect({"docker", "info", "--format", "{{.CgroupDriver}}"}).Stdout("systemd\n");
  runner_.Expect({"docker", "info", "--format", "{{.CgroupDriver}}"}).Exit(1);
  EXPECT_EQ(*docker_.Version(), "24.0.7 ");
  EXPECT_EQ(*docker_.CGroupDriver(), "systemd");
  // This error starts with the command itself, without the "docker: " prefix that a failed listing
  // carries.
  EXPECT_THAT(docker_.CGroupDriver().error().Text(), testing::StartsWith("docker info "));
}

TEST_F(DockerTest, ImageExists) {
  // The same inspect command answers all four questions. An empty digest needs only a successful
  // inspect, "abc" must agree with sha256:abc, "def" does not, and a failing command means false
  // rather than an error.
  const Args inspect = {"docker", "image", "inspect", "--format", "{{.Id}}", "busybox"};
  runner_.Expect(inspect).Stdout("sha256:abc\n");
  runner_.Expect(inspect).Stdout("sha256:abc\n");
  runner_.Expect(inspect).Stdout("sha256:abc\n");
  runner_.Expect(inspect).Exit(1);
  EXPECT_TRUE(docker_.ImageExists("busybox", ""));
  EXPECT_TRUE(docker_.ImageExists("busybox", "abc"));
  EXPECT_FALSE(docker_.ImageExists("busybox", "def"));
  EXPECT_FALSE(docker_.ImageExists("busybox", ""));
}

TEST_F(DockerTest, ListImagesConvertsEachLine) {
  const Args list = {"docker", "images", "--no-trunc", "--format", "{{json .}}"};
  // The blank line between the two records is skipped. For busybox, the ID loses its sha256:
  // prefix, the bare repository is completed to docker.io/library/busybox, and 1.5MB becomes 1.5 *
  // 1000 * 1000 = 1500000, kept as a string. The second repository already names a registry and
  // stays as it is.
  runner_.Expect(list).Stdout(
      R"({"ID":"sha256:0123abcd","Repository":"busybox","Tag":"1","Size":"1.5MB"})"
      "\n\n"
      R"({"ID":"sha256:ff","Repository":"registry.k8s.io/pause","Tag":"3.9","Size":"744kB"})"
      "\n");
  auto images = docker_.ListImages({});
  ASSERT_TRUE(images);
  ASSERT_EQ(images->size(), 2u);
  EXPECT_EQ((*images)[0].ID, "0123abcd");
  EXPECT_EQ((*images)[0].RepoTags, Args{"docker.io/library/busybox:1"});
  EXPECT_TRUE((*images)[0].RepoDigests.empty());
  EXPECT_EQ((*images)[0].Size, "1500000");
  EXPECT_EQ((*images)[1].RepoTags, Args{"registry.k8s.io/pause:3.9"});
  EXPECT_EQ((*images)[1].Size, "744000");
  // As the tool's listings write it: its own keys, in the record's order.
  EXPECT_EQ(nlohmann::ordered_json((*images)[0]).dump(),
            R"({"id":"0123abcd","repoDigests":[],"repoTags":["docker.io/library/busybox:1"],)"
            R"("size":"1500000"})");

  // Each entry is the whole output of one listing. Valid JSON with the wrong types fails just like
  // broken JSON; only the last one gets past conversion and fails on its size, hence the other
  // phrase.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"{not json", "Image convert problem: "},
      {R"({"ID":1})", "Image convert problem: "},
      // A line of the wrong shape is no image without a name.
      {"5", "Image convert problem: "},
      {R"("x")", "Image convert problem: "},
      {"null", "Image convert problem: "},
      {R"([{"ID":"a","Size":"1MB"}])", "Image convert problem: "},
      {R"({"ID":"a","Size":"huge"})", "Image size convert problem: "},
  };
  for (const auto& [line, phrase] : bad) {
    FakeRunner runner;
    Docker d(runner, SystemdServices(runner));
    runner.Expect(list).Stdout(line);
    auto got = d.ListImages({});
    ASSERT_FALSE(got) << line;
    EXPECT_THAT(got.error().Text(), testing::StartsWith(phrase));
  }
}

TEST(ParseHumanSizeTest, DecimalUnits) {
  // Units are powers of 1000, and a KiB suffix counts the same way, so 1.2KiB is 1200 and not
  // 1228. A missing unit means bytes, and a space before the unit is allowed.
  const std::vector<std::pair<std::string, int64_t>> cases = {
      {"0B", 0},         {"12", 12},           {"1.5MB", 1500000},
      {"744kB", 744000}, {"2 GB", 2000000000}, {"1.2KiB", 1200}};
  for (const auto& [text, bytes] : cases) EXPECT_EQ(*parseHumanSize(text), bytes) << text;
  // Rejected are an empty text, a unit without a number, a negative size, an unknown unit, and
  // values that do not fit: 1e400 is beyond a double, and 99999999999PB is about 1e26, while
  // int64_t ends near 9.2e18.
  for (std::string text : {"", "MB", "-1MB", "1.5XB", "1e400", "99999999999PB"}) {
    EXPECT_FALSE(parseHumanSize(text)) << text;
  }
}

TEST_F(DockerTest, BuildImageWithItsEnvironmentThenPush) {
  // Options arrive without dashes, gain "--" and follow the source path. The push comes second
  // because it was requested and there is a tag to push.
  runner_.Expect({"docker", "build", "-f", "Dockerfile.dev", "-t", "me/app:1", "/src", "--no-cache",
                  "--build-arg=A=1"});
  runner_.Expect({"docker", "push", "me/app:1"});
  EXPECT_TRUE(docker_.BuildImage("/src", "Dockerfile.dev", "me/app:1", true, {"EXTRA=1"},
                                 {"no-cache", "build-arg=A=1"}));
  std::vector<test::support::Call> calls = runner_.Calls();
  ASSERT_EQ(calls.size(), 2u);
  // A call without an environment reads as an empty list here, so the assertion below stops the
  // test before back() could touch an empty vector.
  const std::vector<std::string> env = calls[0].env.value_or(std::vector<std::string>());
  ASSERT_FALSE(env.empty());
  EXPECT_EQ(env.back(), "EXTRA=1");
  EXPECT_GT(env.size(), 1u);  // this program's own environment comes first

  FakeRunner runner;
  Docker failing(runner, SystemdServices(runner));
  // With file and tag empty, both -f and -t are left out instead of being passed with empty
  // values.
  runner.Expect({"docker", "build", "/src"}).Exit(1);
  EXPECT_THAT(failing.BuildImage("/src", "", "", true, {}, {}).error().Text(),
              testing::StartsWith("buildimage docker: "));
  runner.Expect({"docker", "build", "/src"});  // no tag: no push
  EXPECT_TRUE(failing.BuildImage("/src", "", "", true, {}, {}));
}

TEST_F(DockerTest, DisableGoesOnPastCriDockerdAndStopsAtTheEngine) {
  // The systemd check is cached for the whole process. Fixing it to true keeps detection out of
  // the expected commands, and clearing it at the end lets later tests start without a cached
  // answer.
  sysinit::SetCachedSystemdCheck(true);
  auto log = platform::log::CaptureDiagnostic();
  auto stop = [](const std::string& svc) { return Args{"sudo", "systemctl", "stop", "-f", svc}; };
  // All six commands fail. The four for cri-docker and the stop of docker.socket are only logged,
  // so the sequence continues; the failure to stop docker.service is the one returned.
  runner_.Expect(stop("cri-docker.socket")).Exit(5);
  runner_.Expect(stop("cri-docker.service")).Exit(5);
  runner_.Expect({"sudo", "systemctl", "disable", "cri-docker.socket"}).Exit(1);
  runner_.Expect({"sudo", "systemctl", "mask", "cri-docker.service"}).Exit(1);
  runner_.Expect(stop("docker.socket")).Exit(1);
  runner_.Expect(stop("docker.service")).Exit(1);
  platform::Status st = docker_.Disable();
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().Text(), testing::StartsWith("sudo systemctl stop -f docker.service"));
  std::vector<std::string> lines = log.sink().Texts();
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_THAT(lines[1], testing::StartsWith("Failed to stop socket \"cri-docker.socket\" (might "
                                            "be ok): "));
  EXPECT_THAT(lines[6], testing::StartsWith("\"Failed to stop\" err="));
  EXPECT_THAT(lines[6], testing::EndsWith(" socket=\"docker.socket\""));
  sysinit::SetCachedSystemdCheck(std::nullopt);
}

// The image pipelines, run by bash against stand-in programs: a failure on
// either side of the pipe fails the whole.
class DockerPipelineTest : public DockerTest {
 protected:
  // Writes an executable shell script into the test's directory. Using a name again replaces the
  // script, which lets a test change a program's behaviour between two runs. The temporary stream
  // is closed at the end of its statement, before the mode is set.
  void Program(const std::string& name, const std::string& body) {
    std::string path = dir_.path() + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
  // Runs the script of the one command the runner received.
  int RunScript() {
    // The expected command is /bin/bash, -c and the script, so the script is element 2. Any other
    // number of commands or arguments gives -100 instead of an out-of-range access.
    std::vector<std::vector<std::string>> cmds = runner_.Commands();
    if (cmds.size() != 1 || cmds[0].size() != 3) return -100;
    std::string line = "PATH=" + dir_.path() + ":/usr/bin:/bin /bin/bash -c " +
                       platform::shell::Quote(cmds[0][2]) + " >/dev/null 2>&1";
    // A fixed test program, run from the one test thread.
    return std::system(line.c_str());  // NOLINT(cert-env33-c,concurrency-mt-unsafe)
  }
  test::support::TempDir dir_;
};

TEST_F(DockerPipelineTest, SaveFailsWhenDockerDoes) {
  // Without pipefail the pipeline would report only tee's status, and a failed docker save would
  // pass as success with a truncated archive. Both names contain a space and must be quoted.
  runner_.Expect({"/bin/bash", "-c",
                  "set -o pipefail; docker save 'my app:1' | sudo tee '/tmp/a b.tar' >/dev/null"});
  EXPECT_TRUE(docker_.SaveImage("my app:1", "/tmp/a b.tar"));
  Program("sudo", "exec \"$@\"");
  Program("tee", "cat >/dev/null");
  Program("docker", "exit 1");
  EXPECT_NE(RunScript(), 0);
  Program("docker", "echo archive");
  EXPECT_EQ(RunScript(), 0);
}

TEST_F(DockerPipelineTest, LoadFailsWhenTheFileCannotBeRead) {
  runner_.Expect({"/bin/bash", "-c", "set -o pipefail; sudo cat /x/y.tar | docker load"});
  EXPECT_TRUE(docker_.LoadImage("/x/y.tar"));
  Program("sudo", "exec \"$@\"");
  Program("cat", "exit 1");
  Program("docker", "/bin/cat >/dev/null");
  EXPECT_NE(RunScript(), 0);
  Program("cat", "echo archive");
  EXPECT_EQ(RunScript(), 0);
}

TEST_F(DockerPipelineTest, AvailableLooksTheProgramsUpOnThisMachine) {
  const char* old = std::getenv("PATH");  // NOLINT(concurrency-mt-unsafe): one test thread
  // Copied into a string because setenv may invalidate the pointer getenv returned, and the value
  // is needed to restore PATH at the end.
  std::string saved = old != nullptr ? old : "";
  ::setenv("PATH", dir_.path().c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
  DockerSettings settings;
  // This is version 1.24.0-rc.1, which sorts before 1.24.0 and so falls on the older side of the
  // cri-dockerd requirement.
  settings.KubernetesVersion = {
      1,
      24,
      0,
      {platform::semver::PreRelease(std::string("rc")), platform::semver::PreRelease(uint64_t{1})},
      {}};
  Docker pre_release(runner_, SystemdServices(runner_), settings);
  EXPECT_EQ(pre_release.Available().error().Text(),
            "exec: \"docker\": executable file not found in $PATH");
  Program("docker", "exit 0");
  EXPECT_TRUE(pre_release.Available());  // a 1.24 pre-release needs no cri-dockerd yet
  // The release itself crosses that boundary: docker is found by now, so the check goes on to
  // cri-dockerd, which the directory lacks.
  settings.KubernetesVersion = {1, 24, 0, {}, {}};
  EXPECT_EQ(Docker(runner_, SystemdServices(runner_), settings).Available().error().Text(),
            "exec: \"cri-dockerd\": executable file not found in $PATH");
  ::setenv("PATH", saved.c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
}

}  // namespace
}  // namespace lindmoor::cruntime
