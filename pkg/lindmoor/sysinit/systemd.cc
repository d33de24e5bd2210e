#include "pkg/lindmoor/sysinit/systemd.h"

#include <fmt/format.h>

#include "platform/process/command.h"

namespace lindmoor::sysinit {
namespace {

// systemctl would otherwise also act on SysV init scripts of the same name.
const std::vector<std::string> kSkipSysv = {"SYSTEMCTL_SKIP_SYSV=1"};

platform::Status RefuseKubelet(const std::string& svc) {
  if (svc != "kubelet") return platform::Ok();
  return platform::Error(
      "please don't enable kubelet as it creates a race condition; if it starts on systemd boot "
      "it will pick up /etc/hosts before we have time to configure /etc/hosts");
}

}  // namespace

platform::Status Systemd::Systemctl(std::vector<std::string> args,
                                    std::optional<std::vector<std::string>> env) {
  args.insert(args.begin(), "systemctl");
  platform::process::Command cmd = platform::process::MakeCommand("sudo", std::move(args));
  cmd.env = std::move(env);
  TRY(r_.RunCmd(std::move(cmd)).ToResult());
  return platform::Ok();
}

platform::Status Systemd::AppendJournalctlLogsOnFailure(platform::Status st,
                                                        const std::string& svc) {
  if (st) return st;
  auto journal =
      r_.RunCmd(platform::process::MakeCommand("sudo", {"journalctl", "--no-pager", "-u", svc}));
  if (journal.error) {
    return platform::Errorf("{}\nfailed to get journalctl logs: {}", st.error(), *journal.error);
  }
  return platform::Errorf("{}\n{}:\n{}", st.error(), journal.value.Command(),
                          journal.value.Output());
}

platform::Status Systemd::DaemonReload() { return Systemctl({"daemon-reload"}); }

bool Systemd::Active(const std::string& svc) {
  // systemctl reads the word "service" as one more unit name, of a unit that
  // does not exist; is-active succeeds when any unit named is active, so the
  // answer is that of `svc`.
  return Systemctl({"is-active", "--quiet", "service", svc}).has_value();
}

platform::Status Systemd::Disable(const std::string& svc) {
  return Systemctl({"disable", svc}, kSkipSysv);
}

platform::Status Systemd::DisableNow(const std::string& svc) {
  return Systemctl({"disable", "--now", svc}, kSkipSysv);
}

platform::Status Systemd::Enable(const std::string& svc) {
  TRY(RefuseKubelet(svc));
  return AppendJournalctlLogsOnFailure(Systemctl({"enable", svc}), svc);
}

platform::Status Systemd::EnableNow(const std::string& svc) {
  TRY(RefuseKubelet(svc));
  return AppendJournalctlLogsOnFailure(Systemctl({"enable", "--now", svc}), svc);
}

platform::Status Systemd::ForceStop(const std::string& svc) {
  auto out = r_.RunCmd(platform::process::MakeCommand("sudo", {"systemctl", "stop", "-f", svc}));
  if (!out.error) return platform::Ok();
  if (out.value.Output().find(fmt::format("Unit {} not loaded", svc)) != std::string::npos) {
    return platform::Ok();
  }
  return *out.error;
}

platform::Result<InitShim> Systemd::GenerateInitShim(const std::string&, const std::string&,
                                                     const std::string&) {
  return InitShim();
}

platform::Status Systemd::Mask(const std::string& svc) { return Systemctl({"mask", svc}); }

platform::Status Systemd::Reload(const std::string& svc) {
  TRY(DaemonReload());
  return AppendJournalctlLogsOnFailure(Systemctl({"reload", svc}), svc);
}

platform::Status Systemd::ResetFailed(const std::string& svc) {
  return AppendJournalctlLogsOnFailure(Systemctl({"reset-failed", svc}), svc);
}

platform::Status Systemd::Restart(const std::string& svc) {
  TRY(DaemonReload());
  return AppendJournalctlLogsOnFailure(Systemctl({"restart", svc}), svc);
}

platform::Status Systemd::Start(const std::string& svc) {
  TRY(DaemonReload());
  return AppendJournalctlLogsOnFailure(Systemctl({"start", svc}), svc);
}

platform::Status Systemd::Stop(const std::string& svc) {
  return AppendJournalctlLogsOnFailure(Systemctl({"stop", svc}), svc);
}

platform::Status Systemd::Unmask(const std::string& svc) { return Systemctl({"unmask", svc}); }

}  // namespace lindmoor::sysinit
