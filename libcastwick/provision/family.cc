/*
 * Carries out the shared steps of a run on a systemd guest: the values are checked and stored,
 * packages installed, the engine polled over SSH, then certificates and swarm set up. BeginRun has
 * to come first, since ChooseStorageDriver works on the EngineOptions it stores and SecureAndJoin
 * passes on the run_swarm_ it fills. A step that fails returns its error at once, so the steps
 * after it do not run.
 */
#include "libcastwick/provision/family.h"

#include <charconv>

#include "libcastwick/cwkutils/wait.h"
#include "libcastwick/log/log.h"
#include "libcastwick/provision/engine_templates.h"
#include "libcastwick/provision/steps.h"
#include "platform/shell/quote.h"

namespace castwick::provision {

platform::Status SystemdMember::CheckRunValues(const engine::Options& e) const {
  TRY(std::string_view tmpl, EngineTemplate("systemd_drop_in.conf.tmpl"));
  // The provider label counts toward the byte limit, so values that fit only without it are
  // refused here.
  return CheckEngineValues(AsRendered(e, Driver.DriverName()), {FileReader::kSystemd, tmpl});
}

platform::Status SystemdMember::BeginRun(swarm::Options s, auth::Options a, engine::Options e) {
  // The check precedes the assignments, so a refused run leaves the stored records as they were.
  TRY(CheckRunValues(e));
  run_swarm_ = s;
  // Only this copy takes the engine's Env; SwarmOptions receives the caller's record as given.
  run_swarm_.Env = e.Env;
  SwarmOptions = std::move(s);
  AuthOptions = std::move(a);
  EngineOptions = std::move(e);
  return platform::Ok();
}

platform::Status SystemdMember::ChooseStorageDriver(const std::string& default_driver) {
  TRY(EngineOptions.StorageDriver,
      decideStorageDriver(*this, default_driver, EngineOptions.StorageDriver));
  // A probed driver must be carried to the drop-in as safely as a given one.
  return CheckRunValues(EngineOptions);
}

platform::Status SystemdMember::InstallBasePackages() {
  for (const auto& pkg : Packages) TRY(Package(pkg, PackageAction::kInstall));
  return platform::Ok();
}

bool dockerDaemonResponding(SSHCommander& c) {
  log::Debug("checking docker daemon");
  auto out = c.SSHCommand("sudo docker version");
  if (out) return true;
  log::Warnf("Error getting SSH command to check if the daemon is up: {}", out.error().Text());
  // The commander gives no output with its error; the error carries it.
  log::Debugf("'sudo docker version' output:\n{}", "");
  return false;
}

platform::Status WaitForDaemonResponding(SSHCommander& c) {
  return cwkutils::WaitFor([&c] { return dockerDaemonResponding(c); });
}

platform::Status SystemdMember::WaitForEngine() { return WaitForDaemonResponding(*this); }

platform::Status SystemdMember::SecureAndJoin(std::string_view auth_line,
                                              std::string_view swarm_line) {
  // Both steps below use these paths, so they are set first.
  AuthOptions = setRemoteAuthOptions(*this);
  if (!auth_line.empty()) log::Debug(auth_line);
  TRY(ConfigureAuth(*this));
  if (!swarm_line.empty()) log::Debug(swarm_line);
  return configureSwarm(*this, run_swarm_, AuthOptions);
}

platform::Status AptPackage(SSHCommander& c, const std::string& name, PackageAction action,
                            std::string_view docker_package) {
  std::string_view word;
  bool update = true;
  switch (action) {
    case PackageAction::kInstall:
    case PackageAction::kUpgrade:
      word = "install";
      break;
    case PackageAction::kRemove:
      word = "remove";
      update = false;
      break;
    case PackageAction::kPurge:
      word = "purge";
      update = false;
      break;
  }
  // Only the exact name "docker" is mapped; other names pass through.
  std::string pkg = name == "docker" ? std::string(docker_package) : name;
  if (update) TRY(waitForLock(c, "sudo apt-get update"));
  log::Debugf("package: action={} name={}", pkgaction::String(action), pkg);
  return waitForLock(c, fmt::format("DEBIAN_FRONTEND=noninteractive sudo -E apt-get {} -y  {}",
                                    word, platform::shell::Quote(pkg)));
}

std::optional<double> DecimalVersionID(const OsRelease& info) {
  const std::string& v = info.VersionID;
  double version = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), version);
  // from_chars stops at the first character it cannot use: "16.04.1" yields 16.04 with ".1" left
  // over, and the test on `end` turns that into none.
  if (v.empty() || ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return version;
}

}  // namespace castwick::provision
