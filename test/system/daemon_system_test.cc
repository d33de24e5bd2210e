// The built daemon against a scripted guest, in a network namespace of the
// test's own: whole pause and wake cycles for each runtime and service
// manager, failures with their exit codes, and hostile clients.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test/system/daemon_process.h"
#include "test/system/scripted_guest.h"

namespace hushgate::systemtest {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// How the pause step lists the containers of the system's pods.
constexpr char kListPausedSystem[] =
    "docker ps --filter status=paused --filter=name=^/?k8s_[^_]*_[^_]+_(kube-system)_ "
    "--format={{.ID}}";
// The second listing of a pause, made once the kubelet is stopped; the ids it returns are the ones
// given to docker pause. The name filter reads container, pod and namespace between underscores,
// so k8s_etcd_etcd-m1_kube-system_ matches and the same name with default as its namespace does
// not.
constexpr char kListRunningSystem[] =
    "docker ps --filter status=running --filter=name=^/?k8s_[^_]*_[^_]+_(kube-system)_ "
    "--format={{.ID}}";

// Every test here uses the fixed port 8080, so the process first moves into a network of its own,
// where nothing else can hold that port. An empty why_not_ means that this worked. DaemonExitTest
// inherits the set-up, which therefore runs once for each of the two suites.
class DaemonSystemTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { why_not_ = EnterPrivateNetwork(); }

  // Without a private network a developer's run skips, but a CI run fails, so that the tests
  // cannot drop out there unnoticed. FAIL returns at once, and googletest does not run a test's
  // body after a fatal failure or a skip in SetUp.
  void SetUp() override {
    if (why_not_.empty()) return;
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true") {
      FAIL() << "system tests need a network namespace of their own: " << why_not_;
    }
    GTEST_SKIP() << "system tests skipped: no network namespace (" << why_not_ << ")";
  }

  static std::string why_not_;
};
std::string DaemonSystemTest::why_not_;

// Only c1 and c2 are for a pause to touch: d1 runs in another namespace and x1 has already exited.
// That is why the tests wait for "Paused 2 containers".
void AddCluster(ScriptedGuest& guest) {
  guest.AddContainer("c1", "kube-system", "running");
  guest.AddContainer("c2", "kube-system", "running");
  guest.AddContainer("d1", "default", "running");
  guest.AddContainer("x1", "kube-system", "exited");
}

TEST_F(DaemonSystemTest, DockerCycle) {
  ScriptedGuest guest;
  AddCluster(guest);
  // Paused before the daemon starts, but outside kube-system. The check at the start looks at
  // system pods only and so reports false, while the wake lists the paused containers of every pod
  // and resumes this one too: two paused, three unpaused.
  guest.AddContainer("d2", "default", "paused");
  DaemonProcess daemon(guest, {"--interval=300ms"});
  ASSERT_TRUE(daemon.WaitForLog("Paused 2 containers")) << daemon.Stderr();
  EXPECT_EQ(daemon.Stdout(), "Starting hushgate server 0.0.1 at port 8080 \n");
  EXPECT_EQ(guest.Containers()["c1"], "paused");
  EXPECT_EQ(guest.Containers()["d1"], "running");
  EXPECT_EQ(guest.Kubelet(), "inactive");
  EXPECT_EQ(guest.KubeletEnabled(), "disabled");
  EXPECT_TRUE(guest.MarkerExists());
  // The whole list is compared, so an extra, missing or reordered command fails the test. A
  // command run through sudo shows twice, once as the sudo call and once as the command that sudo
  // ran. The kubelet is stopped before the running containers are listed, and docker gets all ids
  // in one call.
  EXPECT_EQ(
      guest.Log(),
      (Lines{"systemctl --version", kListPausedSystem,
             "sudo systemctl is-active --quiet service kubelet",
             "systemctl is-active --quiet service kubelet", "sudo systemctl disable --now kubelet",
             "systemctl disable --now kubelet", kListRunningSystem, "docker pause c1 c2"}));
  // Leaves only the wake's own commands for the next comparison.
  guest.ClearLog();

  EXPECT_EQ(Ask(), "allow");
  EXPECT_EQ(
      guest.Log(),
      (Lines{"docker ps --filter status=paused --filter=name=k8s_ --format={{.ID}}",
             "docker unpause c1 c2 d2", "sudo systemctl daemon-reload", "systemctl daemon-reload",
             "sudo systemctl start kubelet", "systemctl start kubelet"}));
  // The exited x1 is left out, since an unpause does not start a container again.
  for (const auto& [id, state] : guest.Containers()) {
    if (id != "x1") {
      EXPECT_EQ(state, "running") << id;
    }
  }
  EXPECT_EQ(guest.Kubelet(), "active");
  EXPECT_EQ(guest.KubeletEnabled(), "disabled") << "the kubelet is never enabled again";
  EXPECT_FALSE(guest.MarkerExists());
  std::string err = daemon.Stderr();
  EXPECT_NE(err.find("containers paused status: false"), std::string::npos);
  EXPECT_NE(err.find("Unpaused 3 containers"), std::string::npos) << err;
}

// The same cycle without docker: crictl gives the ids and runc the states. Both are asked once for
// the check at the start and again after the kubelet is stopped. The options are given as separate
// words here, where the docker test joins name and value with "=".
TEST_F(DaemonSystemTest, ContainerdCycle) {
  ScriptedGuest guest;
  AddCluster(guest);
  DaemonProcess daemon(guest, {"--container-runtime", "containerd", "--interval", "300ms"});
  ASSERT_TRUE(daemon.WaitForLog("Paused 2 containers")) << daemon.Stderr();
  const std::string ns = "crictl ps -a --quiet --label io.kubernetes.pod.namespace=kube-system";
  const std::string runc = "runc --root /run/containerd/runc/k8s.io ";
  // runc takes one container a call, so c1 and c2 are paused by two commands where docker needs
  // one.
  EXPECT_EQ(
      guest.Log(),
      (Lines{"systemctl --version", "sudo -s eval " + ns, ns, "sudo " + runc + "list -f json",
             runc + "list -f json", "sudo systemctl is-active --quiet service kubelet",
             "systemctl is-active --quiet service kubelet", "sudo systemctl disable --now kubelet",
             "systemctl disable --now kubelet", "sudo -s eval " + ns, ns,
             "sudo " + runc + "list -f json", runc + "list -f json", "sudo " + runc + "pause c1",
             runc + "pause c1", "sudo " + runc + "pause c2", runc + "pause c2"}));
  guest.ClearLog();
  EXPECT_EQ(Ask(), "allow");
  // The wake's crictl call has no namespace label and so returns every id; the states from runc
  // narrow them down to the two paused ones.
  EXPECT_EQ(guest.Log(),
            (Lines{"sudo crictl ps -a --quiet", "crictl ps -a --quiet",
                   "sudo " + runc + "list -f json", runc + "list -f json",
                   "sudo " + runc + "resume c1", runc + "resume c1", "sudo " + runc + "resume c2",
                   runc + "resume c2", "sudo systemctl daemon-reload", "systemctl daemon-reload",
                   "sudo systemctl start kubelet", "systemctl start kubelet"}));
  EXPECT_EQ(guest.Containers()["c1"], "running");
  EXPECT_EQ(guest.Kubelet(), "active");
}

// Differs from the containerd cycle in two ways. runc is called without --root, and the kubelet
// goes through the service command, which asks for its status before each stop and start and has
// neither a disable nor a daemon-reload step. The options have a single dash, which must work like
// two.
TEST_F(DaemonSystemTest, CrioUnderOpenRC) {
  ScriptedGuest guest(Init::kOpenRC);
  AddCluster(guest);
  DaemonProcess daemon(guest, {"-container-runtime=cri-o", "-interval=300ms"});
  ASSERT_TRUE(daemon.WaitForLog("Paused 2 containers")) << daemon.Stderr();
  const std::string ns = "crictl ps -a --quiet --label io.kubernetes.pod.namespace=kube-system";
  EXPECT_EQ(guest.Log(),
            (Lines{"sudo -s eval " + ns, ns, "sudo runc list -f json", "runc list -f json",
                   "sudo service kubelet status", "service kubelet status",
                   "sudo service kubelet stop", "service kubelet stop", "sudo -s eval " + ns, ns,
                   "sudo runc list -f json", "runc list -f json", "sudo runc pause c1",
                   "runc pause c1", "sudo runc pause c2", "runc pause c2"}));
  EXPECT_EQ(guest.Kubelet(), "inactive");
  guest.ClearLog();
  EXPECT_EQ(Ask(), "allow");
  EXPECT_EQ(
      guest.Log(),
      (Lines{"sudo crictl ps -a --quiet", "crictl ps -a --quiet", "sudo runc list -f json",
             "runc list -f json", "sudo runc resume c1", "runc resume c1", "sudo runc resume c2",
             "runc resume c2", "sudo service kubelet status", "service kubelet status",
             "sudo service kubelet start", "service kubelet start"}));
  EXPECT_EQ(guest.Kubelet(), "active");
}

// An empty runtime name means Docker. With no running kube-system container
// the pause still stops the kubelet and holds the cluster paused, so the
// next request runs the whole unpause.
TEST_F(DaemonSystemTest, APauseOfNothingStillStopsTheKubeletAndTheWakeStartsIt) {
  ScriptedGuest guest;
  guest.AddContainer("d1", "default", "running");
  DaemonProcess daemon(guest, {"--container-runtime=", "--interval=200ms"});
  ASSERT_TRUE(daemon.WaitForLog("Paused 0 containers")) << daemon.Stderr();
  EXPECT_NE(daemon.Stderr().find("no running containers to pause"), std::string::npos);
  EXPECT_EQ(guest.Kubelet(), "inactive");
  EXPECT_EQ(guest.KubeletEnabled(), "disabled");
  // Absent although the kubelet is stopped, unlike in DockerCycle, where containers were paused.
  EXPECT_FALSE(guest.MarkerExists());
  EXPECT_EQ(guest.Containers()["d1"], "running");
  guest.ClearLog();
  EXPECT_EQ(Ask(), "allow");
  // The paused list comes back empty, so no docker unpause follows it, yet the kubelet steps run
  // all the same.
  EXPECT_EQ(guest.Log(),
            (Lines{"docker ps --filter status=paused --filter=name=k8s_ --format={{.ID}}",
                   "sudo systemctl daemon-reload", "systemctl daemon-reload",
                   "sudo systemctl start kubelet", "systemctl start kubelet"}));
  EXPECT_NE(daemon.Stderr().find("Unpaused 0 containers"), std::string::npos) << daemon.Stderr();
  EXPECT_EQ(guest.Kubelet(), "active");
}

// The guest begins as a paused cluster with its kubelet stopped, as a daemon finds it when it
// starts after the pause was made.
TEST_F(DaemonSystemTest, StartWhilePausedThenABurstOfRequests) {
  ScriptedGuest guest;
  guest.AddContainer("c1", "kube-system", "paused");
  guest.AddContainer("c2", "kube-system", "paused");
  guest.SetKubelet("inactive");
  DaemonProcess daemon(guest, {"--interval=200ms"});
  ASSERT_TRUE(daemon.WaitForLog("Already paused, skipping")) << daemon.Stderr();
  EXPECT_NE(daemon.Stderr().find("containers paused status: true"), std::string::npos);
  // The ticker is stopped now: further intervals pass in silence. This lets
  // three intervals pass on purpose: that nothing comes of them is what is
  // shown, and no condition to wait on marks it.
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(Count(daemon.Stderr(), "Already paused, skipping"), 1);

  // Each std::async client has a thread of its own, so the twenty requests compete for one paused
  // cluster. One of them runs the unpause and the other 19 must find it done; all 20 get the same
  // answer.
  std::vector<std::future<std::string>> answers;
  answers.reserve(20);
  for (int i = 0; i < 20; i++)
    answers.push_back(std::async(std::launch::async, [] { return Ask(); }));
  for (auto& a : answers) EXPECT_EQ(a.get(), "allow");
  std::string err = daemon.Stderr();
  EXPECT_EQ(Count(err, "Unpausing..."), 1) << err;
  EXPECT_EQ(Count(err, "Got request"), 20);
  EXPECT_EQ(Count(err, "Already unpaused, skipping"), 19);
  EXPECT_EQ(guest.Containers()["c1"], "running");
}

// The proxy's action sends this for each client connection and reads the
// head up to its blank line, then the body until the daemon closes.
TEST_F(DaemonSystemTest, EveryRequestIsAnsweredAllowWithItsLengthThenClosed) {
  ScriptedGuest guest;
  DaemonProcess daemon(guest, {"--interval=1h"});
  // The path, the method and a request body must make no difference to the answer.
  const std::string requests[] = {
      "GET /192.168.49.1 HTTP/1.1\r\nhost: 127.0.0.1:8080\r\naccept: */*\r\n"
      "connection: close\r\n\r\n",
      "POST /any/where?x=1 HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n"
      "Connection: close\r\n\r\nbody",
  };
  for (const std::string& request : requests) {
    SCOPED_TRACE(request);
    Exchanged got = Exchange(request, 5s);
    EXPECT_TRUE(got.closed_by_daemon);
    const std::string& r = got.response;
    EXPECT_TRUE(r.starts_with("HTTP/1.1 200 OK\r\n")) << r;
    // 5 is the length of "allow". With the length stated, the body must not come in chunks as
    // well.
    EXPECT_NE(r.find("\r\nContent-Length: 5\r\n"), std::string::npos) << r;
    EXPECT_EQ(r.find("Transfer-Encoding"), std::string::npos) << r;
    EXPECT_TRUE(r.ends_with("\r\n\r\nallow")) << r;
  }
  // The count can be exact because Exchange repeats only its connecting, never a request.
  EXPECT_EQ(Count(daemon.Stderr(), "Got request"), 2);
}

TEST_F(DaemonSystemTest, AClientThatLeftBeforeTheAnswerStillWakesTheCluster) {
  ScriptedGuest guest;
  guest.AddContainer("c1", "kube-system", "paused");
  guest.AddContainer("c2", "kube-system", "paused");
  guest.SetKubelet("inactive");
  // The hour-long interval keeps a new pause from mixing into the test.
  DaemonProcess daemon(guest, {"--interval=1h"});
  // Wait until it listens without sending a request.
  for (int i = 0; i < 2000 && !SilentClient().Connected(); i++) {
    // 2000 turns of 10 ms allow about 20 s. The wait is needed because the exchange below has a
    // limit of 1 ms, which covers connecting too and would run out before a daemon that is still
    // starting could listen.
    std::this_thread::sleep_for(10ms);
  }
  // Sent whole, then given up on after a millisecond: the unpause is slower.
  Exchanged gone = Exchange("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 1ms);
  // The receive timed out, which Exchange tells apart from a close by the daemon.
  EXPECT_FALSE(gone.closed_by_daemon);
  ASSERT_TRUE(daemon.WaitForLog("Unpaused 2 containers")) << daemon.Stderr();
  EXPECT_EQ(guest.Containers()["c1"], "running");
  EXPECT_EQ(guest.Kubelet(), "active");
  // The answer it could not deliver cost it nothing.
  EXPECT_EQ(Ask(), "allow") << daemon.Stderr();
  // Exactly one: the abandoned request did the unpause, this last one found it done, and the
  // silent clients sent no request.
  EXPECT_EQ(Count(daemon.Stderr(), "Already unpaused, skipping"), 1);
}

// The context switches of all the daemon's threads so far.
long Wakeups(pid_t pid) {
  long total = 0;
  std::string dir = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(task.path() / "status");
    for (std::string line; std::getline(in, line);) {
      // The text is part of both the voluntary and the nonvoluntary line of a thread's status, so
      // both kinds are added up.
      if (line.find("ctxt_switches:") != std::string::npos) {
        total += std::stol(line.substr(line.find(':') + 1));
      }
    }
  }
  return total;
}

TEST_F(DaemonSystemTest, WithNothingToDoItIsNeverWoken) {
#ifdef HUSHGATE_SANITIZED
  GTEST_SKIP() << "a sanitizer's own threads wake up by themselves";
#endif
  ScriptedGuest guest;
  AddCluster(guest);
  DaemonProcess daemon(guest, {"--interval=200ms"});
  std::vector<std::unique_ptr<SilentClient>> silent;
  silent.reserve(20);
  for (int i = 0; i < 20; i++) silent.push_back(std::make_unique<SilentClient>());
  ASSERT_TRUE(daemon.WaitForLog("Paused 2 containers")) << daemon.Stderr();
  // Time passes on purpose here, and is what is measured: first the loop's
  // few steps after the log line (nothing outside shows when its thread has
  // gone back to waiting), then seven intervals in which nothing may run.
  std::this_thread::sleep_for(100ms);
  long before = Wakeups(daemon.Pid());
  std::this_thread::sleep_for(1500ms);
  // Equality rather than a bound: one more tick of a timer, or one poll for a silent client, would
  // already raise the count.
  EXPECT_EQ(Wakeups(daemon.Pid()), before) << "paused, with silent clients, nothing should run";
}

TEST_F(DaemonSystemTest, AFailureThatPassesOnRetry) {
  ScriptedGuest guest;
  AddCluster(guest);
  // The next two commands that begin with "docker pause" fail with status 1 and this text; the
  // third goes through. This gives two retry lines and three attempts.
  guest.FailNext("docker pause", 2, 1, "Error response from daemon: try again");
  DaemonProcess daemon(guest, {"--interval=200ms"});
  ASSERT_TRUE(daemon.WaitForLog("Paused 2 containers")) << daemon.Stderr();
  std::string err = daemon.Stderr();
  EXPECT_EQ(Count(err, "will retry after "), 2) << err;
  // Every attempt disables the kubelet again before it lists.
  Lines log = guest.Log();
  // Only the sudo form is counted, as each call is logged a second time without sudo.
  EXPECT_EQ(std::count(log.begin(), log.end(), "sudo systemctl disable --now kubelet"), 3);
}

// One way for the daemon to end. Failures are set up before it starts, and the end is judged by
// the exit code and a part of standard error.
struct ExitCase {
  const char* name;
  std::vector<std::string> args;
  // The arguments of FailNext in order: the command's prefix, how many calls fail, their exit
  // status and their error text.
  std::vector<std::tuple<std::string, int, int, std::string>> failures;
  bool request;  // send a request after the pause
  int code;
  const char* text;  // expected in standard error
};

class DaemonExitTest : public DaemonSystemTest, public ::testing::WithParamInterface<ExitCase> {};

// The failures are scripted before the daemon exists, because its first docker ps may run at once.
// A case with `request` set needs a finished pause, since only a request starts the unpause that
// is to fail.
TEST_P(DaemonExitTest, EndsWithItsReasonAndCode) {
  const ExitCase& c = GetParam();
  ScriptedGuest guest;
  AddCluster(guest);
  for (const auto& [prefix, count, code, text] : c.failures)
    guest.FailNext(prefix, count, code, text);
  DaemonProcess daemon(guest, c.args);
  if (c.request) {
    ASSERT_TRUE(daemon.WaitForLog("Paused 2 containers")) << daemon.Stderr();
    // The connection closes before a head arrives, which Ask returns as an empty text.
    EXPECT_EQ(Ask(), "") << "the process ends without an answer";
  }
  // The wait also covers the retries of the cases whose command keeps failing; their 1000 scripted
  // failures are there to outlast those.
  EXPECT_EQ(daemon.WaitExit(), c.code) << daemon.Stderr();
  EXPECT_NE(daemon.Stderr().find(c.text), std::string::npos) << daemon.Stderr();
}

// CheckFails and KnownIssueReplacesTheReason fail the same command and differ only in its error
// text: a recognised text changes both the reason and the code, from 80 to 26. Errors in the
// options end with 2, and asking for help with 0. 9999999 hours are about 3.6e19 ns, more than a
// signed 64-bit number holds (about 9.2e18). The names become parts of test names, so they must be
// unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Codes, DaemonExitTest,
    ::testing::Values(
        ExitCase{"UnknownRuntime",
                 {"--container-runtime=podman"},
                 {},
                 false,
                 10,
                 "Exiting due to LM_NEW_RUNTIME: Failed runtime: unknown runtime type: \"podman\""},
        ExitCase{"CheckFails",
                 {},
                 {{"docker ps", 1, 1, "Cannot connect to the Docker daemon"}},
                 false,
                 80,
                 "Exiting due to GUEST_CHECK_PAUSED: Fail check if container paused: list paused: "
                 "docker: docker ps --filter status=paused "
                 "--filter=name=^/?k8s_[^_]*_[^_]+_(kube-system)_ "
                 "--format={{.ID}}: exit status 1"},
        ExitCase{"KnownIssueReplacesTheReason",
                 {},
                 {{"docker ps", 1, 1, "write /var/lib/docker/x: no space left on device"}},
                 false,
                 26,
                 "Exiting due to GUEST_PROVISION_NOSPACE: list paused: docker: docker ps"},
        ExitCase{"PauseKeepsFailing",
                 {"--interval=100ms"},
                 {{"docker pause", 1000, 1, "Error response from daemon: cannot pause"}},
                 false,
                 80,
                 "Exiting due to GUEST_PAUSE: Pause: pausing containers: docker: docker pause c1 "
                 "c2: exit status 1"},
        ExitCase{"UnpauseKeepsFailing",
                 {"--interval=100ms"},
                 {{"docker unpause", 1000, 1, "Error response from daemon: cannot unpause"}},
                 true,
                 80,
                 "Exiting due to GUEST_UNPAUSE: Unpause: unpause: docker: docker unpause c1 c2"},
        ExitCase{"ZeroInterval", {"--interval=0s"}, {}, false, 2, "Usage of "},
        ExitCase{"NegativeInterval", {"--interval", "-5m"}, {}, false, 2, "Usage of "},
        ExitCase{"OverflowingInterval", {"--interval=9999999h"}, {}, false, 2, "Usage of "},
        ExitCase{"UnknownOption",
                 {"--runtime=docker"},
                 {},
                 false,
                 2,
                 "flag provided but not defined: -runtime"},
        ExitCase{"Help", {"-help"}, {}, false, 0, "Interval of inactivity for pause to occur"}),
    [](const ::testing::TestParamInfo<ExitCase>& param) { return std::string(param.param.name); });

// The exit path reports through the console layer, which in the daemon
// reaches only the diagnostic log on standard error; nothing reaches
// standard output, since the check comes before the start-up line.
TEST_F(DaemonSystemTest, TheFatalReportGoesToTheDiagnosticLogInOrder) {
  ScriptedGuest guest;
  DaemonProcess daemon(guest, {"--container-runtime=podman"});
  ASSERT_EQ(daemon.WaitExit(), 10);
  EXPECT_EQ(daemon.Stdout(), "");
  const std::string err = daemon.Stderr();
  const std::string entries[] = {
      "] [unset outFile]: \n",
      // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one entry, too long for a line
      "] [unset errFile]: X Exiting due to LM_NEW_RUNTIME: Failed runtime: unknown runtime type: "
      "\"podman\"\n",
      "] [unset errFile]: * \n",
      "] [unset errFile]: \u256d",  // the issue box
      "] [unset outFile]: \n",
  };
  size_t at = 0;
  for (const std::string& entry : entries) {
    size_t found = err.find(entry, at);
    ASSERT_NE(found, std::string::npos) << "missing after offset " << at << ": " << entry << "\n"
                                        << err;
    // Each search starts behind the last match, so the order is checked and not just the presence.
    // The first and last entries are the same text and thus need two separate places in the log.
    at = found + entry.size();
  }
}

TEST_F(DaemonSystemTest, PortInUseEndsWithStatusOne) {
  // The test takes the port first. addr keeps its zero address, which means all interfaces, the
  // same address that the daemon's message names.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(8080);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(fd, 1), 0);
  ScriptedGuest guest;
  DaemonProcess daemon(guest, {});
  EXPECT_EQ(daemon.WaitExit(), 1);
  // The start-up line is there although the bind failed, so it is printed before the daemon has
  // the port and is no sign that it listens.
  EXPECT_EQ(daemon.Stdout(), "Starting hushgate server 0.0.1 at port 8080 \n");
  EXPECT_NE(daemon.Stderr().find("listen tcp 0.0.0.0:8080: bind: address already in use"),
            std::string::npos)
      << daemon.Stderr();
  // Frees the port for the tests that follow in this process.
  close(fd);
}

TEST_F(DaemonSystemTest, ARestartBindsThePortAtOnce) {
  ScriptedGuest guest;
  // Held by pointer so that it can be ended in the middle of the test.
  auto first = std::make_unique<DaemonProcess>(guest, std::vector<std::string>{"--interval=1h"});
  // Keep-alive: the answer comes and the connection stays open until the
  // client's own 1 s time-out.
  EXPECT_EQ(Ask("GET / HTTP/1.1\r\nHost: x\r\n\r\n", 1s), "allow");
  first.reset();  // killed with a connection open: its side is in TIME_WAIT
  // The reset has waited for the first daemon's end, so its listening socket is gone; only what
  // remains of the connection could still keep the port from the second.
  DaemonProcess second(guest, {"--interval=1h"});
  EXPECT_EQ(Ask(), "allow") << second.Stderr();
}

TEST_F(DaemonSystemTest, AtTheDescriptorLimitItStillPausesAndThenServes) {
  ScriptedGuest guest;
  AddCluster(guest);
  // The hard limit equals the soft one, so the daemon cannot raise it, and 200 clients are more
  // than its 160 descriptors can hold.
  DaemonProcess daemon(guest, {"--interval=1500ms"},
                       {.soft_files = 160, .hard_files = 160, .closed_streams = false});
  // Shows that the daemon listens, which the silent clients rely on, as each connects only once.
  ASSERT_EQ(Ask(), "allow");
  std::vector<std::unique_ptr<SilentClient>> silent;
  silent.reserve(200);
  for (int i = 0; i < 200; i++) silent.push_back(std::make_unique<SilentClient>());
  auto cpu_before = daemon.CpuTime();
  ASSERT_TRUE(daemon.WaitForLog("Paused 2 containers")) << daemon.Stderr();
  EXPECT_EQ(guest.Containers()["c1"], "paused");
  // The stretch measured runs until the pause, up to the 1.5 s interval. A loop woken again and
  // again by a connection that it has no descriptor to accept would use up most of that time.
  EXPECT_LT(daemon.CpuTime() - cpu_before, 300ms) << "it must not spin at the limit";
  // Closes the silent connections, which gives descriptors back for the request that follows.
  silent.clear();
  EXPECT_EQ(Ask(), "allow") << daemon.Stderr();
  EXPECT_EQ(guest.Containers()["c1"], "running");
}

// `extra_head` is empty or whole header lines, each with its own line end. The close header lets
// Exchange finish when the answer is complete instead of at its time-out.
std::string Get(const std::string& extra_head) {
  return "GET / HTTP/1.1\r\nHost: x\r\n" + extra_head + "Connection: close\r\n\r\n";
}

TEST_F(DaemonSystemTest, HugeHeadsEndOnlyTheirOwnConnection) {
  ScriptedGuest guest;
  DaemonProcess daemon(guest, {"--interval=1h"});
  const std::string k64(size_t{64} * 1024, 'v');
  struct Case {
    std::string head;
    std::string status;
  };
  // One long value, one long name, and four fields that together make 256 KiB must all pass. A
  // single value of 2 MiB is refused with 431, the status for header fields that are too large.
  const std::vector<Case> cases = {
      {"X-Value: " + k64 + "\r\n", "200"},
      {std::string(size_t{64} * 1024, 'N') + ": v\r\n", "200"},
      {"A: " + k64 + "\r\nB: " + k64 + "\r\nC: " + k64 + "\r\nD: " + k64 + "\r\n", "200"},
      {"X-Value: " + std::string(2 << 20, 'v') + "\r\n", "431"},
  };
  for (const auto& c : cases) {
    Exchanged got = Exchange(Get(c.head), 10s);
    EXPECT_EQ(got.response.rfind("HTTP/1.1 " + c.status, 0), 0u) << got.response.substr(0, 40);
    EXPECT_TRUE(got.closed_by_daemon);
    // Asked after each case on a new connection, so that a daemon harmed by one head is noticed at
    // that head.
    EXPECT_EQ(Ask(), "allow") << daemon.Stderr().substr(0, 2000);
  }
  EXPECT_TRUE(daemon.Running());
}

TEST_F(DaemonSystemTest, MoreWaitingRequestsThanSlotsAllGetTheOneUnpause) {
  ScriptedGuest guest;
  AddCluster(guest);
  guest.AddContainer("p1", "kube-system", "paused");
  // 80 descriptors: the server keeps 64 free, which leaves 16 connections.
  DaemonProcess daemon(guest, {"--interval=1h"},
                       {.soft_files = 80, .hard_files = 80, .closed_streams = false});
  // p1 is paused from the start, so the daemon takes the cluster as paused and the first request
  // has an unpause to do.
  ASSERT_TRUE(daemon.WaitForLog("containers paused status: true")) << daemon.Stderr();
  // Set before any request is sent: the unpause stays unfinished until Release, so the requests
  // pile up for as long as the test needs.
  guest.HoldNext("docker unpause");
  constexpr int kClients = 40;
  std::vector<std::future<std::string>> answers;
  answers.reserve(kClients);
  for (int i = 0; i < kClients; i++)
    answers.push_back(std::async(std::launch::async, [] { return Ask(Get(""), 30s); }));
  // Every slot holds a request (the listener is one socket more).
  auto end = std::chrono::steady_clock::now() + 20s;
  // 16 connections and the listener make 17 sockets. The other 24 of the 40 clients cannot be
  // accepted until one of these ends.
  while (daemon.Sockets() < 17 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_GE(daemon.Sockets(), 17) << daemon.Stderr();
  ASSERT_TRUE(guest.Release()) << "the unpause never came to wait";
  int allowed = 0;
  // get() waits for its client, so the clients that had to wait for a slot are counted too.
  for (auto& a : answers) allowed += a.get() == "allow" ? 1 : 0;
  EXPECT_EQ(allowed, kClients) << daemon.Stderr();
  EXPECT_TRUE(daemon.Running());
  EXPECT_EQ(Count(daemon.Stderr(), "Unpausing..."), 1);
  EXPECT_EQ(guest.Containers()["p1"], "running");
  EXPECT_EQ(guest.Kubelet(), "active");
}

TEST_F(DaemonSystemTest, SilentClientsUpToTheStartLimitKeepNobodyOut) {
  ScriptedGuest guest;
  // 300 silent clients do not fit in the soft limit of 256 but do in the hard limit of 4096, so a
  // daemon that kept to the soft one would have no descriptor left for the last request.
  DaemonProcess daemon(guest, {"--interval=1h"},
                       {.soft_files = 256, .hard_files = 4096, .closed_streams = false});
  ASSERT_EQ(Ask(), "allow");
  std::vector<std::unique_ptr<SilentClient>> silent;
  silent.reserve(300);
  for (int i = 0; i < 300; i++) silent.push_back(std::make_unique<SilentClient>());
  EXPECT_EQ(Ask(Get(""), 5s), "allow") << daemon.Stderr();
  // The commands it runs start with the limit it was started with.
  EXPECT_EQ(guest.CommandFileLimit(), "256");
}

// A keep-alive client that sent one request and read its answer.
class IdleClient {
 public:
  // Returns as soon as the answer is in and keeps the connection open, where Exchange would read
  // on until a close. On a failure at any step it returns early and Answered() stays false. It
  // connects only once, so the daemon must listen already.
  explicit IdleClient(const std::string& request) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(8080);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    size_t off = 0;
    // A request of 900 KiB may be taken in parts, so sending goes on from where the last call
    // stopped.
    while (off < request.size()) {
      ssize_t n = send(fd_, request.data() + off, request.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += static_cast<size_t>(n);
    }
    std::string got;
    char buf[4096];
    // Searches all that has come so far, so the word is found even when it is split between two
    // reads.
    while (got.find("allow") == std::string::npos) {
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return;
      got.append(buf, static_cast<size_t>(n));
    }
    answered_ = true;
  }
  ~IdleClient() {
    if (fd_ >= 0) close(fd_);
  }
  IdleClient(const IdleClient&) = delete;
  IdleClient& operator=(const IdleClient&) = delete;
  bool Answered() const { return answered_; }

 private:
  int fd_ = -1;
  bool answered_ = false;
};

TEST_F(DaemonSystemTest, IdleConnectionsAfterLargeHeadsHoldLittleMemory) {
#ifdef HUSHGATE_SANITIZED
  GTEST_SKIP() << "the sanitizers' allocators keep freed memory";
#endif
  ScriptedGuest guest;
  DaemonProcess daemon(guest, {"--interval=1h"});
  // Answering one request first puts what the daemon sets up for its first connection into the
  // base figure.
  ASSERT_EQ(Ask(), "allow");
  long rest = daemon.RssAnonKiB();
  // 900 KiB in fields of 60 KiB, each small enough for any parser.
  std::string large = "GET / HTTP/1.1\r\nHost: x\r\n";
  for (int i = 0; i < 15; i++) {
    large += "X-Big-" + std::to_string(i) + ": " + std::string(size_t{60} * 1024, 'b') + "\r\n";
  }
  large += "\r\n";
  std::vector<std::unique_ptr<IdleClient>> idle;
  for (int i = 0; i < 150; i++) {
    idle.push_back(std::make_unique<IdleClient>(large));
    // Each client has its answer before the next one starts, so the connections are idle when
    // memory is read and do not compete while their heads are parsed.
    ASSERT_TRUE(idle.back()->Answered());
  }
  long held = daemon.RssAnonKiB();
  idle.clear();
  // One more request after the clients have closed; the second figure then shows whether their
  // memory was given back.
  ASSERT_EQ(Ask(), "allow");
  long after = daemon.RssAnonKiB();
  // 150 heads of 900 KiB would be 132 MiB.
  EXPECT_LT(held - rest, 8 * 1024) << "rest " << rest << " KiB, held " << held << " KiB";
  // 8 MiB over 150 connections is about 55 KiB for each, far below the 900 KiB head that each one
  // sent.
  EXPECT_LT(after - rest, 8 * 1024) << "rest " << rest << " KiB, after " << after << " KiB";
}

// 2562047 hours is the largest whole number of hours that a signed 64-bit count of nanoseconds can
// hold, with only about 47 minutes to spare. Added to a clock that reads more than that, it would
// overflow, and a deadline that wrapped into the past would pause the cluster at once.
TEST_F(DaemonSystemTest, TheLargestIntervalNeverEnds) {
  ScriptedGuest guest;
  AddCluster(guest);
  DaemonProcess daemon(guest, {"--interval=2562047h"});
  ASSERT_EQ(Ask(), "allow") << daemon.Stderr();
  ASSERT_TRUE(daemon.WaitForLog("Already unpaused, skipping")) << daemon.Stderr();
  EXPECT_EQ(Count(daemon.Stderr(), "Pausing..."), 0) << daemon.Stderr();
  EXPECT_EQ(guest.Containers()["c1"], "running");
}

// With 0, 1 and 2 closed, the next files that the daemon opens would get these numbers. A client's
// socket could then become its standard error and receive the log, so all three must be occupied
// before any socket is opened.
TEST_F(DaemonSystemTest, ClosedStandardStreamsAreTakenByDevNull) {
  ScriptedGuest guest;
  AddCluster(guest);
  DaemonProcess daemon(guest, {"--interval=300ms"},
                       {.soft_files = {}, .hard_files = {}, .closed_streams = true});
  // The answer holds nothing but itself: no log line went into the socket.
  Exchanged got = Exchange(Get(""), 10s);
  EXPECT_EQ(got.response.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << got.response;
  // Compared from the blank line to the end, so that anything after the body would show.
  EXPECT_EQ(got.response.substr(got.response.find("\r\n\r\n")), "\r\n\r\nallow");
  for (int fd = 0; fd <= 2; fd++) EXPECT_EQ(daemon.Descriptor(fd), "/dev/null") << fd;
  auto end = std::chrono::steady_clock::now() + 20s;
  // The daemon's log file stays empty in this test, so the guest's state is the only sign of the
  // pause to wait for.
  while (guest.Containers()["c1"] != "paused" && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(guest.Containers()["c1"], "paused");
  EXPECT_TRUE(daemon.Running());
}

TEST_F(DaemonSystemTest, StartedWithChildSignalsIgnoredItStillWaitsForItsCommands) {
  ScriptedGuest guest;
  AddCluster(guest);
  // While SIGCHLD is ignored, the kernel discards the status of children that end and waitpid
  // reports no child. A daemon that left it so could not learn how its commands went; a full pause
  // and wake shows that it can.
  DaemonProcess daemon(
      guest, {"--interval=300ms"},
      {.soft_files = {}, .hard_files = {}, .closed_streams = false, .ignore_sigchld = true});
  ASSERT_TRUE(daemon.WaitForLog("Paused 2 containers")) << daemon.Stderr();
  EXPECT_EQ(Ask(), "allow");
  EXPECT_TRUE(daemon.WaitForLog("Unpaused 2 containers")) << daemon.Stderr();
  EXPECT_EQ(guest.Containers()["c1"], "running");
  EXPECT_TRUE(daemon.Running());
}

// Connections that send the start of something and then wait, each given up
// to 2 s to take it: `bytes` of `prefix` padded with `pad`.
class PartialClients {
 public:
  PartialClients(int count, const std::string& prefix, size_t bytes, char pad) {
    // `bytes` must be at least the length of `prefix`, as the unsigned subtraction would wrap
    // around.
    std::string data = prefix + std::string(bytes - prefix.size(), pad);
    for (int i = 0; i < count; i++) {
      // Non-blocking, so that a daemon that stops reading, which is what these clients provoke,
      // cannot hold up the test in send.
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(8080);
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 &&
          errno != EINPROGRESS) {
        close(fd);
        // A client that could not connect is left out, so Size() tells the caller how many there
        // really are.
        continue;
      }
      fds_.push_back(fd);
      size_t off = 0;
      // The clients go one after the other, so each can add up to 2 s to the constructor's time.
      auto end = std::chrono::steady_clock::now() + 2s;
      while (off < data.size() && std::chrono::steady_clock::now() < end) {
        ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n > 0) {
          off += static_cast<size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != ENOTCONN) {
          break;  // refused and closed by the daemon
        } else {
          // Not connected yet, or the send buffer is full: try again until the 2 s are over.
          std::this_thread::sleep_for(1ms);
        }
      }
    }
  }
  // The connections stay open as long as the object lives, so a test ends them by leaving the
  // object's scope.
  ~PartialClients() {
    for (int fd : fds_) close(fd);
  }
  PartialClients(const PartialClients&) = delete;
  PartialClients& operator=(const PartialClients&) = delete;
  size_t Size() const { return fds_.size(); }

 private:
  std::vector<int> fds_;
};

// Waits until the daemon has no socket but its listener.
bool BackToRest(const DaemonProcess& daemon, std::chrono::milliseconds limit) {
  // Polls because the daemon notices the closed connections only some time after the clients have
  // gone.
  auto end = std::chrono::steady_clock::now() + limit;
  while (daemon.Sockets() > 1) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST_F(DaemonSystemTest, UnfinishedHeadsAndChunkLinesAreBoundedAcrossConnections) {
#ifdef HUSHGATE_SANITIZED
  // A sanitized daemon reads several times slower: fewer clients, still past
  // the budget, and longer waits.
  constexpr int kHeads = 300;
  constexpr int kLines = 20;
  constexpr auto kQuick = 5s;
#else
  constexpr int kHeads = 2000;
  constexpr int kLines = 100;
  constexpr auto kQuick = 1s;
#endif
  rlimit files{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  // 2000 clients need more descriptors than a usual soft limit allows. The daemon is forked after
  // this and inherits the raised limit, as no limits are given for it.
  files.rlim_cur = files.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
  ScriptedGuest guest;
  DaemonProcess daemon(guest, {"--interval=1h"});
  ASSERT_EQ(Ask(), "allow");
  [[maybe_unused]] long rest = daemon.RssAnonKiB();
  {
    PartialClients heads(kHeads, "GET / HTTP/1.1\r\nHost: x\r\nX: ", size_t{500} * 1024, 'a');
    // The load counts only if every client connected.
    ASSERT_EQ(heads.Size(), size_t{kHeads});
    auto start = std::chrono::steady_clock::now();
    // While the unfinished heads are held, a well-formed request must still be answered, and
    // quickly.
    EXPECT_EQ(Ask(Get(""), 5s), "allow");
    EXPECT_LT(std::chrono::steady_clock::now() - start, kQuick);
#ifndef HUSHGATE_SANITIZED
    // The heads together may hold 64 MiB; each would be 500 KiB, 977 MiB in all.
    EXPECT_LT(daemon.RssAnonKiB() - rest, 128 * 1024) << "rest " << rest << " KiB";
#endif
  }
  // The block's end has closed the clients, so the daemon must let go of their connections as
  // well.
  EXPECT_TRUE(BackToRest(daemon, kQuick));
  {
    // Chunk lines that end beyond their bound, larger than any read buffer.
    const std::string head = "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    // A chunk of size 1 whose extension after the ";" never ends.
    PartialClients extensions(kLines, head + "1;", size_t{2} << 20, 'e');
    // A chunk size made of zeros alone stays 0 however long it gets, so a check for too large a
    // number never stops it; only a bound on the line's length does.
    PartialClients zeros(kLines, head, size_t{2} << 20, '0');
    EXPECT_EQ(Ask(Get(""), 5s), "allow");
  }
  EXPECT_TRUE(BackToRest(daemon, kQuick));
  auto cpu = daemon.CpuTime();
  std::this_thread::sleep_for(500ms);  // nothing is left to do: it must not spin
  // A loop that spins would use nearly all of the 500 ms.
  EXPECT_LT(daemon.CpuTime() - cpu, 100ms);
  EXPECT_TRUE(daemon.Running());
}

}  // namespace
}  // namespace hushgate::systemtest
