#include "pkg/lindmoor/sysinit/systemd.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test/support/fake_runner.h"

namespace lindmoor::sysinit {
namespace {

using Args = std::vector<std::string>;
using test::support::FakeRunner;

Args Systemctl(std::string verb, const std::string& svc) {
  Args args = {"sudo", "systemctl"};
  args.push_back(std::move(verb));
  args.push_back(svc);
  return args;
}

const Args kDaemonReload = {"sudo", "systemctl", "daemon-reload"};

struct OpCase {
  std::string name;
  std::function<platform::Status(Manager&, const std::string&)> op;
  Args command;       // for the service "kubelet.service"
  bool reload_first;  // runs daemon-reload before its own command
  bool journal;       // a failure carries the unit's journal
};

std::vector<OpCase> OpCases() {
  const std::string svc = "kubelet.service";
  return {
      {"Disable", [](Manager& m, const std::string& s) { return m.Disable(s); },
       Systemctl("disable", svc), false, false},
      {"DisableNow",
       [](Manager& m, const std::string& s) { return m.DisableNow(s); },
       {"sudo", "systemctl", "disable", "--now", svc},
       false,
       false},
      {"Enable", [](Manager& m, const std::string& s) { return m.Enable(s); },
       Systemctl("enable", svc), false, true},
      {"EnableNow",
       [](Manager& m, const std::string& s) { return m.EnableNow(s); },
       {"sudo", "systemctl", "enable", "--now", svc},
       false,
       true},
      {"Mask", [](Manager& m, const std::string& s) { return m.Mask(s); }, Systemctl("mask", svc),
       false, false},
      {"Reload", [](Manager& m, const std::string& s) { return m.Reload(s); },
       Systemctl("reload", svc), true, true},
      {"ResetFailed", [](Manager& m, const std::string& s) { return m.ResetFailed(s); },
       Systemctl("reset-failed", svc), false, true},
      {"Restart", [](Manager& m, const std::string& s) { return m.Restart(s); },
       Systemctl("restart", svc), true, true},
      {"Start", [](Manager& m, const std::string& s) { return m.Start(s); },
       Systemctl("start", svc), true, true},
      {"Stop", [](Manager& m, const std::string& s) { return m.Stop(s); }, Systemctl("stop", svc),
       false, true},
      {"Unmask", [](Manager& m, const std::string& s) { return m.Unmask(s); },
       Systemctl("unmask", svc), false, false},
  };
}

TEST(SystemdTest, EachOperationRunsItsCommandLine) {
  for (const OpCase& c : OpCases()) {
    SCOPED_TRACE(c.name);
    FakeRunner runner;
    if (c.reload_first) runner.Expect(kDaemonReload);
    runner.Expect(c.command);
    Systemd m(runner);
    EXPECT_TRUE(c.op(m, "kubelet.service"));
    std::vector<test::support::Call> calls = runner.Calls();
    ASSERT_FALSE(calls.empty());
    // Only the disabling commands set an environment, and that one entry alone.
    bool disables = c.name.starts_with("Disable");
    EXPECT_EQ(calls.back().env,
              disables ? std::optional<Args>(Args{"SYSTEMCTL_SKIP_SYSV=1"}) : std::nullopt);
  }
}

TEST(SystemdTest, AFailureCarriesTheJournalWhereItShould) {
  for (const OpCase& c : OpCases()) {
    SCOPED_TRACE(c.name);
    FakeRunner runner;
    if (c.reload_first) runner.Expect(kDaemonReload);
    runner.Expect(c.command).Stderr("Job for kubelet.service failed.").Exit(1);
    if (c.journal) {
      runner.Expect({"sudo", "journalctl", "--no-pager", "-u", "kubelet.service"})
          .Stdout("kubelet[1]: bad flag");
    }
    Systemd m(runner);
    platform::Status st = c.op(m, "kubelet.service");
    ASSERT_FALSE(st);
    std::string want =
        fmt::format("{}: exit status 1\nstdout:\n\nstderr:\nJob for kubelet.service failed.",
                    fmt::join(c.command, " "));
    if (c.journal) {
      want +=
          "\nsudo journalctl --no-pager -u kubelet.service:\n"
          "-- stdout --\nkubelet[1]: bad flag\n-- /stdout --";
    }
    EXPECT_EQ(st.error().Text(), want);
  }
}

TEST(SystemdTest, AJournalThatCannotBeReadIsSaidSo) {
  FakeRunner runner;
  runner.Expect(kDaemonReload);
  runner.Expect(Systemctl("start", "kubelet")).Exit(1);
  runner.Expect({"sudo", "journalctl", "--no-pager", "-u", "kubelet"}).Stderr("no sudo").Exit(1);
  Systemd m(runner);
  EXPECT_EQ(m.Start("kubelet").error().Text(),
            "sudo systemctl start kubelet: exit status 1\nstdout:\n\nstderr:\n\n"
            "failed to get journalctl logs: sudo journalctl --no-pager -u kubelet: exit status "
            "1\nstdout:\n\nstderr:\nno sudo");
}

TEST(SystemdTest, AFailedUnitReloadStopsTheOperation) {
  FakeRunner runner;
  runner.Expect(kDaemonReload).Stderr("Access denied").Exit(1);
  Systemd m(runner);
  EXPECT_EQ(m.Start("kubelet").error().Text(),
            "sudo systemctl daemon-reload: exit status 1\nstdout:\n\nstderr:\nAccess denied");
}

TEST(SystemdTest, TheKubeletIsNeverEnabled) {
  FakeRunner runner;
  Systemd m(runner);
  for (platform::Status st : {m.Enable("kubelet"), m.EnableNow("kubelet")}) {
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(),
              "please don't enable kubelet as it creates a race condition; if it starts on "
              "systemd boot it will pick up /etc/hosts before we have time to configure "
              "/etc/hosts");
  }
  EXPECT_TRUE(runner.Calls().empty());
}

TEST(SystemdTest, ActiveAsksIsActiveAndReadsAnyFailureAsInactive) {
  FakeRunner runner;
  Args is_active = {"sudo", "systemctl", "is-active", "--quiet", "service", "kubelet"};
  runner.Expect(is_active);
  runner.Expect(is_active).Exit(3);
  runner.Expect(is_active).Fails(R"(exec: "sudo": executable file not found in $PATH)");
  Systemd m(runner);
  EXPECT_TRUE(m.Active("kubelet"));
  EXPECT_FALSE(m.Active("kubelet"));
  EXPECT_FALSE(m.Active("kubelet"));
}

TEST(SystemdTest, ForceStopOfAnUnloadedUnitSucceeds) {
  Args stop = {"sudo", "systemctl", "stop", "-f", "docker.service"};
  {
    FakeRunner runner;
    runner.Expect(stop)
        .Stderr("Failed to stop docker.service: Unit docker.service not loaded.")
        .Exit(5);
    Systemd m(runner);
    EXPECT_TRUE(m.ForceStop("docker.service"));
  }
  {
    // Another unit's message does not count, and no journal is read.
    FakeRunner runner;
    runner.Expect(stop).Stderr("Unit docker.socket not loaded.").Exit(5);
    Systemd m(runner);
    EXPECT_EQ(m.ForceStop("docker.service").error().Text(),
              "sudo systemctl stop -f docker.service: exit status 5\nstdout:\n\nstderr:\n"
              "Unit docker.socket not loaded.");
  }
}

TEST(SystemdTest, NameAndNoInitShim) {
  FakeRunner runner;
  Systemd m(runner);
  EXPECT_EQ(m.Name(), "systemd");
  auto files = m.GenerateInitShim("kubelet", "/usr/bin/kubelet", "/etc/systemd/system/k.service");
  ASSERT_TRUE(files);
  EXPECT_TRUE(files->empty());
}

}  // namespace
}  // namespace lindmoor::sysinit
