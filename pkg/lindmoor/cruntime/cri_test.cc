/*
 * Checks the shared CRI routines, and the managers built on them, against a scripted FakeRunner
 * that stands in for the machine. A test scripts the commands it expects with their output or exit
 * status, calls a routine, then compares the result, the error text or the number of recorded
 * calls. Command lines are spelled out argument by argument, so a changed flag or a changed order
 * of arguments shows up here. The listing tests follow one path: the filters are checked, crictl
 * names candidates, and runc's records narrow them by state. The CNI plug-in test is the
 * exception, as its outcome depends on the file system it runs on.
 */
#include "pkg/lindmoor/cruntime/cri.h"

#include <string>
#include <vector>

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/lindmoor/cruntime/containerd.h"
#include "pkg/lindmoor/cruntime/crio.h"
#include "pkg/lindmoor/cruntime/docker.h"
#include "platform/log/log.h"
#include "test/support/fake_runner.h"
#include "test/support/systemd_services.h"

namespace lindmoor::cruntime {
namespace {

using Args = std::vector<std::string>;
using test::support::FakeRunner;
using test::support::SystemdServices;

// The listing when neither a name nor namespaces are given: crictl runs directly under sudo, with
// no shell between them.
const Args kCrictlAll = {"sudo", "crictl", "ps", "-a", "--quiet"};
// The form for an empty root. With a root, "--root" and the directory stand between "runc" and the
// subcommand, as the containerd test below spells out.
const Args kRuncList = {"sudo", "runc", "list", "-f", "json"};

// The options of a listing; designated initialisers would leave fields out.
ListContainersOptions Opts(ContainerState state, std::string name = "",
                           std::optional<std::vector<std::string>> namespaces = std::nullopt) {
  ListContainersOptions o;
  o.State = state;
  o.Name = std::move(name);
  // An unset list and an empty one differ: unset means no namespace filter and one plain crictl
  // command, while an empty list selects nothing and runs no command.
  o.Namespaces = std::move(namespaces);
  return o;
}

// An empty vector passed here still becomes a set optional, so it asks for "no namespaces" and not
// for "no filter".
ListContainersOptions In(ContainerState state, std::vector<std::string> namespaces) {
  return Opts(state, "", std::move(namespaces));
}

TEST(CrictlListTest, OneListingPerNamespaceInOnePrivilegedShell) {
  FakeRunner runner;
  runner.Expect(kCrictlAll);
  runner.Expect({"sudo", "crictl", "ps", "-a", "--quiet", "--name=etcd"});
  // The script is one argument after eval. sudo -s escapes spaces and "&" on their way to the
  // shell, so without eval's second parse they would stay literal text and the line would not
  // split into commands.
  runner.Expect({"sudo", "-s", "eval",
                 "crictl ps -a --quiet --label io.kubernetes.pod.namespace=kube-system"});
  // Each namespace gets a complete command, name filter included. Joined by "&&", a failing
  // listing stops the later ones and makes the whole shell fail, so a partial result cannot pass
  // for a full one.
  runner.Expect({"sudo", "-s", "eval",
                 "crictl ps -a --quiet --name=etcd --label io.kubernetes.pod.namespace=kube-system"
                 " && crictl ps -a --quiet --name=etcd --label "
                 "io.kubernetes.pod.namespace=default"});
  // Default options stand for every state, no name and no namespace filter, hence the plain
  // listing.
  EXPECT_TRUE(crictlList(runner, "", {}).ok());
  EXPECT_TRUE(crictlList(runner, "", Opts(ContainerState::All, "etcd")).ok());
  EXPECT_TRUE(crictlList(runner, "", In(ContainerState::All, {"kube-system"})).ok());
  EXPECT_TRUE(
      crictlList(runner, "", Opts(ContainerState::All, "etcd", Args{"kube-system", "default"}))
          .ok());
}

TEST(CrictlListTest, RefusesWhatTheShellWouldActOnBeforeRunningAnything) {
  FakeRunner runner;
  for (std::string ns : {"kube system", "a$(reboot)", "x'y", "a;b", "a\nb", "ns`id`"}) {
    // The valid "default" comes first on purpose: a routine that ran each listing as soon as it
    // had checked its namespace would have issued a command before meeting the bad one. The empty
    // call list at the end shows that the whole list is checked first.
    auto out = crictlList(runner, "", In(ContainerState::Running, {"default", ns}));
    ASSERT_FALSE(out.ok()) << ns;
    EXPECT_THAT(out.error.value_or(platform::Error("")).Text(),
                testing::StartsWith("refusing namespace "));
  }
  // The name is refused with namespaces or without: crictl's name filter is
  // a regular expression even where no shell reads it.
  for (const std::optional<Args>& namespaces :
       {std::optional<Args>(Args{"default"}), std::optional<Args>(Args{}), std::optional<Args>()}) {
    // With the empty list nothing would run anyway, yet the name is still refused: the check has
    // to come before the early return for an empty list.
    auto name = crictlList(runner, "", Opts(ContainerState::All, "$HOME", namespaces));
    ASSERT_FALSE(name.ok());
    EXPECT_EQ(name.error.value_or(platform::Error("")).Text(),
              "refusing container name \"$HOME\": not a Kubernetes name (at most 63 lower-case "
              "letters, digits and \"-\", beginning and ending with a letter or digit)");
  }
  EXPECT_TRUE(runner.Calls().empty());
  // Names at the edges of the rule are listed.
  const std::string longest(63, 'z');
  // 63 characters is the greatest length allowed; "0-a" begins with a digit and has an inner "-";
  // "9" is a single character that is both first and last.
  runner.Expect({"sudo", "-s", "eval",
                 "crictl ps -a --quiet --name=0-a --label io.kubernetes.pod.namespace=" + longest +
                     " && crictl ps -a --quiet --name=0-a --label io.kubernetes.pod.namespace=9"});
  EXPECT_TRUE(crictlList(runner, "", Opts(ContainerState::All, "0-a", Args{longest, "9"})).ok());
}

// The filters reach docker's and crictl's name filters, which are regular
// expressions, and crictl's per-namespace shell command: every manager
// refuses what is not a Kubernetes name before it runs anything.
TEST(ListingFilterTest, EveryManagerRefusesWhatIsNotAKubernetesName) {
  // The four managers share one runner, so the single check for an empty call list at the end
  // covers all 112 refusals: 4 managers, 14 cases, 2 states.
  FakeRunner runner;
  Docker plain(runner, SystemdServices(runner));
  DockerSettings cri_socket;
  cri_socket.Socket = "/var/run/cri-dockerd.sock";
  Docker behind_cri(runner, SystemdServices(runner), cri_socket);
  Containerd containerd(runner, SystemdServices(runner));
  CRIO crio(runner, SystemdServices(runner));
  const std::vector<Manager*> managers = {&plain, &behind_cri, &containerd, &crio};

  struct Case {
    std::string name;
    std::optional<Args> namespaces;
    std::string refused;
  };
  // These sit just outside the rule: 64 characters where 63 are allowed, a "-" at either end, and
  // upper case, "." or "_" inside. An empty namespace is refused although an empty container name
  // simply means no name filter. In the second case the message must name the offending entry, not
  // the valid one before it, and in the last the newline appears escaped.
  const std::vector<Case> cases = {
      {"", Args{"x)|(.*"}, "refusing namespace \"x)|(.*\""},
      {"", Args{"kube-system", "Kube-System"}, "refusing namespace \"Kube-System\""},
      {"", Args{"-a"}, "refusing namespace \"-a\""},
      {"", Args{"a-"}, "refusing namespace \"a-\""},
      {"", Args{"kube.system"}, "refusing namespace \"kube.system\""},
      {"", Args{"kube_system"}, "refusing namespace \"kube_system\""},
      {"", Args{""}, "refusing namespace \"\""},
      {"", Args{std::string(64, 'a')}, "refusing namespace \"" + std::string(64, 'a') + "\""},
      {"", Args{"a$(reboot)"}, "refusing namespace \"a$(reboot)\""},
      {"x|.*", std::nullopt, "refusing container name \"x|.*\""},
      {"x|.*", Args{}, "refusing container name \"x|.*\""},
      {"etcd.", Args{"kube-system"}, "refusing container name \"etcd.\""},
      {"Etcd", std::nullopt, "refusing container name \"Etcd\""},
      {"a\nb", std::nullopt, "refusing container name \"a\\nb\""},
  };
  for (Manager* m : managers) {
    for (const Case& c : cases) {
      for (ContainerState state : {ContainerState::All, ContainerState::Running}) {
        auto ids = m->ListContainers(Opts(state, c.name, c.namespaces));
        ASSERT_FALSE(ids) << m->Name() << " listed for " << c.refused;
        // A substring is matched because a manager may put its own context in front, as
        // listCRIContainers does with "crictl list: ".
        EXPECT_THAT(ids.error().Text(), testing::HasSubstr(c.refused + ": not a Kubernetes name"))
            << m->Name();
      }
    }
  }
  EXPECT_TRUE(runner.Calls().empty());
}

// For the state All, crictl's answer is final. The five lines b, a, b, blank, a become b, a: blank
// lines are dropped and a repeated identifier keeps its first place.
TEST(ListCRIContainersTest, AllTakesCrictlsIdsOnceAndInOrder) {
  FakeRunner runner;
  runner.Expect(kCrictlAll).Stdout("b\na\nb\n\na\n");
  auto ids = listCRIContainers(runner, "", {});
  ASSERT_TRUE(ids);
  EXPECT_EQ(*ids, (Args{"b", "a"}));  // runc was not asked
}

// Only a passes both tests, being named by crictl and paused according to runc. A candidate that
// runc does not list, such as c, is left out without an error.
TEST(ListCRIContainersTest, KeepsThoseRuncListsInTheWantedState) {
  auto log = platform::log::CaptureDiagnostic();
  FakeRunner runner;
  runner.Expect(kCrictlAll).Stdout("a\nb\nc\n");
  // b is running, c is unknown to runc, d unknown to crictl; keys in any case.
  runner.Expect(kRuncList).Stdout(
      R"([{"id":"d","status":"paused"},{"ID":"b","Status":"running","pid":7},)"
      R"({"id":"a","status":"paused","bundle":"/x"}])"
      "\n");
  auto ids = listCRIContainers(runner, "", Opts(ContainerState::Paused));
  ASSERT_TRUE(ids);
  EXPECT_EQ(*ids, Args{"a"});
  std::vector<std::string> texts = log.sink().Texts();
  EXPECT_THAT(texts, testing::Contains("skipping d - not in ps"));
  EXPECT_THAT(texts,
              testing::Contains("skipping {b running}: state = \"running\", want \"paused\""));
  EXPECT_THAT(texts, testing::Contains("container: {ID:a Status:paused}"));
  // The count is of runc's records before any filtering, so d and b are in it.
  EXPECT_THAT(texts, testing::Contains("list returned 3 containers"));
  // Splitting crictl's output at newlines leaves an empty piece after the last one. It is logged
  // but does not become a candidate: the next test gives the same output and counts 3.
  EXPECT_THAT(texts, testing::Contains("found id: \"\""));
  // The request is logged before any command runs. The gap after "root" is the empty root, and
  // "<nil>" marks a namespace list that is unset, not empty.
  EXPECT_EQ(texts.front(),
            "listing CRI containers in root : {State:paused Name: Namespaces:<nil>}");
}

// JSON null and an empty array both count as no records. As crictl has just named three
// containers, that is taken as a contradiction between the two tools and reported, where an empty
// result would hide it.
TEST(ListCRIContainersTest, NothingFromRuncIsAnError) {
  for (const char* json : {"null\n", "[]"}) {
    FakeRunner runner;
    runner.Expect(kCrictlAll).Stdout("a\nb\nc\n");
    runner.Expect(kRuncList).Stdout(json);
    auto ids = listCRIContainers(runner, "", Opts(ContainerState::Running));
    ASSERT_FALSE(ids) << json;
    EXPECT_EQ(ids.error().Text(), "list returned 0 containers, but ps returned 3");
  }
}

// The inputs cover cut-off JSON, text that is not JSON or not UTF-8, an object in place of the
// array, a record that is a number, and an identifier of the wrong type. crictl has to name a
// candidate first, or runc would not be asked at all.
TEST(ListCRIContainersTest, MalformedRuncOutputIsAnErrorNotACrash) {
  for (const char* json :
       {"{", "[{\"id\":", "not json", "\xff\xfe", "{\"id\":\"a\"}", "[1]", "[{\"id\":5}]"}) {
    FakeRunner runner;
    runner.Expect(kCrictlAll).Stdout("a\n");
    runner.Expect(kRuncList).Stdout(json);
    auto ids = listCRIContainers(runner, "", Opts(ContainerState::Running));
    EXPECT_FALSE(ids) << json;
  }
}

TEST(ListCRIContainersTest, NoCandidateAsksNoRuncAndAnEmptyNamespaceListNothing) {
  FakeRunner runner;
  // A lone newline holds no identifier, so the routine returns before the runc step; a runc
  // command would be one that the script does not hold.
  runner.Expect(kCrictlAll).Stdout("\n");
  auto none = listCRIContainers(runner, "", Opts(ContainerState::Running));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto empty = listCRIContainers(runner, "", In(ContainerState::Paused, {}));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // The one call is crictl's from the first listing; the empty namespace list added none.
  EXPECT_EQ(runner.Calls().size(), 1u);
}

// The prefix tells which step failed: "crictl list: " for the candidates and "runc: " for the
// states. A refused namespace carries the crictl prefix too, although no command ran.
TEST(ListCRIContainersTest, FailuresAreWrapped) {
  {
    FakeRunner runner;
    runner.Expect(kCrictlAll).Exit(1);
    EXPECT_EQ(listCRIContainers(runner, "", {}).error().Text(),
              "crictl list: sudo crictl ps -a --quiet: exit status 1\nstdout:\n\nstderr:\n");
  }
  {
    FakeRunner runner;
    runner.Expect(kCrictlAll).Stdout("a\n");
    runner.Expect(kRuncList).Exit(1);
    EXPECT_EQ(listCRIContainers(runner, "", Opts(ContainerState::Paused)).error().Text(),
              "runc: sudo runc list -f json: exit status 1\nstdout:\n\nstderr:\n");
  }
  {
    FakeRunner runner;
    auto refused = listCRIContainers(runner, "", In(ContainerState::Paused, {"a b"}));
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().Text(), testing::StartsWith("crictl list: refusing namespace"));
  }
}

// The error holds the failing command for b with its output. c is not tried, so two calls are
// recorded, and the two empty batches afterwards leave that count as it is.
TEST(PauseCRIContainersTest, OneCommandEachAndTheFirstFailureStops) {
  FakeRunner runner;
  runner.Expect({"sudo", "runc", "pause", "a"});
  runner.Expect({"sudo", "runc", "pause", "b"}).Stderr("container not running").Exit(1);
  platform::Status st = pauseCRIContainers(runner, "", {"a", "b", "c"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(),
            "runc: sudo runc pause b: exit status 1\nstdout:\n\nstderr:\ncontainer not running");
  EXPECT_EQ(runner.Calls().size(), 2u);
  EXPECT_TRUE(unpauseCRIContainers(runner, "", {}));
  EXPECT_TRUE(pauseCRIContainers(runner, "", {}));
  EXPECT_EQ(runner.Calls().size(), 2u);
}

// runc finds containers through its state directory, so listing, pausing and resuming must all
// name the same one; otherwise an identifier from the listing would be unknown to the next
// command. Containerd puts its directory in front of every subcommand, while CRIO passes an empty
// root and gets plain runc commands. Unpausing is runc's "resume".
TEST(CRIManagersTest, ContainerdPassesItsRuncRootAndCRIONone) {
  {
    FakeRunner runner;
    Containerd containerd(runner, SystemdServices(runner));
    const Args root = {"--root", "/run/containerd/runc/k8s.io"};
    runner
        .Expect({"sudo", "-s", "eval",
                 "crictl ps -a --quiet --label io.kubernetes.pod.namespace=kube-system"})
        .Stdout("a\n");
    runner.Expect({"sudo", "runc", "--root", "/run/containerd/runc/k8s.io", "list", "-f", "json"})
        .Stdout(R"([{"id":"a","status":"running"}])");
    runner.Expect({"sudo", "runc", "--root", "/run/containerd/runc/k8s.io", "pause", "a"});
    runner.Expect({"sudo", "runc", "--root", "/run/containerd/runc/k8s.io", "resume", "a"});
    auto ids = containerd.ListContainers(In(ContainerState::Running, {"kube-system"}));
    ASSERT_TRUE(ids);
    EXPECT_TRUE(containerd.PauseContainers(*ids));
    EXPECT_TRUE(containerd.UnpauseContainers(*ids));
  }
  {
    FakeRunner runner;
    CRIO crio(runner, SystemdServices(runner));
    runner.Expect(kCrictlAll).Stdout("a\n");
    runner.Expect(kRuncList).Stdout(R"([{"id":"a","status":"paused"}])");
    runner.Expect({"sudo", "runc", "resume", "a"});
    auto ids = crio.ListContainers(Opts(ContainerState::Paused));
    ASSERT_TRUE(ids);
    EXPECT_TRUE(crio.UnpauseContainers(*ids));
  }
}

const Args kWhichCrictl = {"which", "crictl"};

TEST(CrictlCommandsTest, KillStopPullAndRemoveRunCrictlByItsPath) {
  FakeRunner runner;
  // `which` may print several paths; the first line is the one used.
  runner.Expect(kWhichCrictl).Stdout("/usr/local/bin/crictl\n/usr/bin/crictl\n");
  runner.Expect({"sudo", "/usr/local/bin/crictl", "rm", "--force", "a", "b"});
  // When the look-up fails, the bare name "crictl" takes its place and the command still runs. The
  // look-up is scripted once for each routine, because each asks again and does not reuse an
  // earlier answer.
  runner.Expect(kWhichCrictl).Exit(1);
  runner.Expect({"sudo", "crictl", "stop", "--timeout=10", "a"});
  runner.Expect(kWhichCrictl).Exit(1);
  runner.Expect({"sudo", "crictl", "pull", "busybox"}).Exit(1);
  EXPECT_TRUE(killCRIContainers(runner, {"a", "b"}));
  EXPECT_TRUE(stopCRIContainers(runner, {"a"}));
  EXPECT_THAT(pullCRIImage(runner, "busybox").error().Text(),
              testing::StartsWith("crictl: sudo crictl pull busybox: exit status 1"));
  // Empty lists run nothing, not even the look-up.
  EXPECT_TRUE(killCRIContainers(runner, {}));
  EXPECT_TRUE(stopCRIContainers(runner, {}));
  // Nothing scripted is left over, so the three commands and their look-ups have all run.
  EXPECT_EQ(runner.Pending(), 0u);
}

// An image may be stored under a fuller name than the one given. "app" is tried as it is, then as
// docker.io/library/app, then with the registry replaced, as localhost/library/app. The three
// differing stderr texts show which failure is reported.
TEST(RemoveCRIImageTest, TriesThreeNamesAndReportsTheFirstFailure) {
  {
    FakeRunner runner;
    runner.Allow(kWhichCrictl).Exit(1);
    runner.Expect({"sudo", "crictl", "rmi", "app"}).Stderr("first").Exit(1);
    runner.Expect({"sudo", "crictl", "rmi", "docker.io/library/app"}).Stderr("second").Exit(1);
    runner.Expect({"sudo", "crictl", "rmi", "localhost/library/app"}).Stderr("third").Exit(1);
    platform::Status st = removeCRIImage(runner, "app");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(),
              "crictl: sudo crictl rmi app: exit status 1\nstdout:\n\nstderr:\nfirst");
  }
  {
    FakeRunner runner;
    runner.Allow(kWhichCrictl).Exit(1);
    // A name with a repository part gets no "library/". The second attempt succeeds, which ends
    // the search and discards the first failure.
    runner.Expect({"sudo", "crictl", "rmi", "team/app"}).Exit(1);
    runner.Expect({"sudo", "crictl", "rmi", "docker.io/team/app"});
    EXPECT_TRUE(removeCRIImage(runner, "team/app"));
  }
}

// The socket ends up inside double quotes in a bash script, where "$", backticks and backslashes
// would still act, so each gets a backslash in front; a double quote becomes "&#34;" and cannot
// close the string. printf takes the text through %s, so a "%" in it is not read as a format. The
// line break is a real newline in the script, as %s does not interpret escapes.
TEST(PopulateCRIConfigTest, TheSocketStaysTextInsideTheShellCommand) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/run/containerd/containerd.sock",
       "sudo mkdir -p /etc && printf %s \"runtime-endpoint: "
       "unix:///run/containerd/containerd.sock\n\" "
       "| sudo tee /etc/crictl.yaml"},
      {"/run/$(reboot)`id`\\\".sock",
       "sudo mkdir -p /etc && printf %s \"runtime-endpoint: "
       "unix:///run/\\$(reboot)\\`id\\`\\\\&#34;.sock\n\" "
       "| sudo tee /etc/crictl.yaml"},
  };
  for (const auto& [socket, script] : cases) {
    FakeRunner runner;
    runner.Expect({"/bin/bash", "-c", script});
    EXPECT_TRUE(populateCRIConfig(runner, socket)) << socket;
  }
  FakeRunner failing;
  // The first case's script again, now failing: the error quotes the whole command after "Run: ".
  failing.Expect({"/bin/bash", "-c", std::get<1>(cases[0])}).Exit(1);
  EXPECT_THAT(populateCRIConfig(failing, "/run/containerd/containerd.sock").error().Text(),
              testing::StartsWith("Run: \"/bin/bash -c \\\"sudo mkdir -p /etc"));
}

TEST(CRIDecodingTest, MalformedOutputIsAnErrorNeverACrash) {
  auto log = platform::log::CaptureDiagnostic();
  // Both broken JSON and valid JSON of the wrong shape must fail, including an empty output, which
  // is not valid JSON either.
  for (std::string out : {"", "not json", "[]", "{\"images\": 3}", "{\"images\": [{\"id\": 7}]}",
                          "{\"images\": [{\"repoTags\": \"x\"}]}"}) {
    FakeRunner runner;
    runner.Expect({"sudo", "crictl", "images", "--output", "json"}).Stdout(out);
    EXPECT_FALSE(listCRIImages(runner)) << out;
  }
  // getCRIInfo accepts an object only, so a valid array or string is refused as well.
  for (std::string out : {"", "[1]", "\"text\"", "{"}) {
    FakeRunner runner;
    runner.Expect({"sudo", "crictl", "info"}).Stdout(out);
    EXPECT_FALSE(getCRIInfo(runner)) << out;
  }
  FakeRunner failing;
  failing.Expect({"sudo", "crictl", "info"}).Exit(1);
  EXPECT_THAT(getCRIInfo(failing).error().Text(), testing::StartsWith("get cri info: "));
}

// The size stays the text that crictl printed. A null digest list reads as an empty one, and the
// second record may lack "uid" and "username" without failing the listing.
TEST(ListCRIImagesTest, KeepsCrictlsOrderAndFields) {
  FakeRunner runner;
  runner.Expect({"sudo", "crictl", "images", "--output", "json"})
      .Stdout(R"({"images":[{"id":"sha256:1","repoTags":["docker.io/library/busybox:1"],
      "repoDigests":["docker.io/library/busybox@sha256:2"],"size":"1500000","uid":null,
      "username":""},{"id":"sha256:3","repoTags":[],"repoDigests":null,"size":"9"}]})");
  auto images = listCRIImages(runner);
  ASSERT_TRUE(images);
  ASSERT_EQ(images->size(), 2u);
  EXPECT_EQ((*images)[0].ID, "sha256:1");
  EXPECT_EQ((*images)[0].RepoTags, Args{"docker.io/library/busybox:1"});
  EXPECT_EQ((*images)[0].RepoDigests, Args{"docker.io/library/busybox@sha256:2"});
  EXPECT_EQ((*images)[0].Size, "1500000");
  EXPECT_EQ((*images)[1].ID, "sha256:3");
  EXPECT_TRUE((*images)[1].RepoDigests.empty());
}

// A record of the wrong shape makes the listing undecodable, as a field of
// the wrong type does: it is not an image without a name, and the images
// beside it do not count as preloaded.
TEST(ListCRIImagesTest, ARecordOfTheWrongShapeFailsTheListing) {
  const Args list = {"sudo", "crictl", "images", "--output", "json"};
  // This record matches busybox:1 once the default registry is added, so skipping only the bad
  // neighbour would make ImagesPreloaded true. The test therefore tells a failed listing from a
  // filtered one.
  const std::string kept = R"({"repoTags":["docker.io/busybox:1"]})";
  for (const std::string& listing :
       {std::string(R"({"images":[5,"x",null]})"), R"({"images":[)" + kept + ",5]}",
        R"({"images":[)" + kept + ",[]]}", R"({"images":[)" + kept + ",null]}"}) {
    // A fresh capture for each listing restarts the count of errors below.
    auto log = platform::log::CaptureDiagnostic();
    FakeRunner runner;
    runner.Expect(list).Stdout(listing);
    // Scripted twice, as listCRIImages and ImagesPreloaded each run the listing; each also logs
    // the decoding error once, hence the 2 expected below.
    runner.Expect(list).Stdout(listing);
    EXPECT_FALSE(listCRIImages(runner)) << listing;
    Containerd containerd(runner, SystemdServices(runner));
    EXPECT_FALSE(containerd.ImagesPreloaded({"busybox:1"})) << listing;
    int unmarshal_errors = 0;
    for (const platform::log::Entry& e : log.sink().Entries()) {
      if (e.severity == platform::log::Severity::kError &&
          e.text == "failed to unmarshal images, will assume images are not preloaded") {
        ++unmarshal_errors;
      }
    }
    EXPECT_EQ(unmarshal_errors, 2) << listing;
  }
}

// The result is text for a shell and not an argument list, so an identifier with shell characters
// is quoted into one word, while a plain one stays bare. A length of zero or less leaves out
// --tail. Only the look-up is scripted, since building the line does not run it.
TEST(CriContainerLogCmdTest, BuildsTheLineAndQuotesTheId) {
  struct Case {
    std::string id;
    int length;
    bool follow;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"abc", 50, true, "sudo /usr/bin/crictl logs --tail 50 --follow abc"},
      {"abc", 0, false, "sudo /usr/bin/crictl logs abc"},
      {"abc", -3, true, "sudo /usr/bin/crictl logs --follow abc"},
      {"a; reboot", 0, false, "sudo /usr/bin/crictl logs 'a; reboot'"},
  };
  for (const Case& c : cases) {
    FakeRunner runner;
    runner.Expect(kWhichCrictl).Stdout("/usr/bin/crictl\n");
    EXPECT_EQ(criContainerLogCmd(runner, c.id, c.length, c.follow), c.want);
  }
}

// A colon alone does not mark a registry: in busybox:1 it introduces the tag, while in
// localhost:5000/app:1 it stands before the first slash. No "library/" is added here, unlike in
// the names that removeCRIImage tries, because this form has to match crictl's listed tags.
TEST(AddRepoTagToImageNameTest, LeavesNamesWithARegistryAlone) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"busybox:1", "docker.io/busybox:1"},
      {"registry.k8s.io/pause:3.9", "registry.k8s.io/pause:3.9"},
      {"gcr.io/k8s/x", "gcr.io/k8s/x"},
      {"localhost:5000/app:1", "localhost:5000/app:1"},
      {"my.registry.example/app", "my.registry.example/app"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(addRepoTagToImageName(name), want) << name;
}

TEST(KubeletCRIOptionsTest, RemoteRuntimeOnlyBefore124) {
  FakeRunner runner;  // scripted with nothing: the options run no command
  CRIOSettings settings;
  settings.Socket = "/run/x.sock";
  CRIO crio(runner, SystemdServices(runner), settings);
  auto v = [](const char* s) { return *platform::semver::Version::Parse(s); };
  using Map = std::map<std::string, std::string>;
  EXPECT_EQ(
      kubeletCRIOptions(crio, v("1.23.17")),
      (Map{{"container-runtime-endpoint", "unix:///run/x.sock"}, {"container-runtime", "remote"}}));
  // By semantic versioning 1.24.0-alpha.0 comes before 1.24.0, yet "container-runtime" is already
  // gone, so the limit lies at the pre-releases. checkCNIPlugins treats them the other way, as the
  // next test shows.
  EXPECT_EQ(kubeletCRIOptions(crio, v("1.24.0-alpha.0")),
            (Map{{"container-runtime-endpoint", "unix:///run/x.sock"}}));
}

TEST(CheckCNIPluginsTest, OnlyFrom124AndOnTheLocalMachine) {
  auto v = [](const char* s) { return *platform::semver::Version::Parse(s); };
  // A release candidate comes before 1.24.0, so the directory is not required yet. On a machine
  // without it, this and the next line pass only because of the version.
  EXPECT_TRUE(checkCNIPlugins(v("1.24.0-rc.0")));
  EXPECT_TRUE(checkCNIPlugins(v("1.23.0")));
  struct stat st;
  platform::Status got = checkCNIPlugins(v("1.24.0"));
  // The check looks at the real directory, so the test looks too and picks the expectation that
  // fits this machine.
  if (::stat(kCNIPluginDir, &st) == 0) {
    EXPECT_TRUE(got);
  } else {
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), "stat /opt/cni/bin: no such file or directory");
  }
}

}  // namespace
}  // namespace lindmoor::cruntime
