#include "libcastwick/host/host.h"

#include "libcastwick/cwkdockerclient/cwkdockerclient.h"
#include "libcastwick/cwkerror/cwkerror.h"
#include "libcastwick/cwkutils/wait.h"
#include "libcastwick/drivers/ssh_commands.h"
#include "libcastwick/hostname/hostname.h"
#include "libcastwick/log/log.h"
#include "platform/text/quote.h"

namespace castwick::host {

using platform::Result;
using platform::Status;

SSHClientCreator::~SSHClientCreator() = default;

Result<std::unique_ptr<ssh::Client>> StandardSSHClientCreator::CreateSSHClient(drivers::Driver& d) {
  return drivers::GetSSHClientFromDriver(d);
}

SSHClientCreator& StdSSHClientCreator() {
  static StandardSSHClientCreator creator;
  return creator;
}

namespace {

// The state the driver reports, or kNone when it cannot tell: a failed read
// is only worth a debug line here, since the action or wait that follows
// decides.
state::State CurrentState(drivers::Driver& d) {
  auto s = d.GetState();
  if (!s) {
    log::Debugf("Error getting machine state: {}", s.error().Text());
    return state::State::kNone;
  }
  return *s;
}

Status NoDriver() { return platform::Error("the host has no driver"); }

}  // namespace

Result<std::string> Host::RunSSHCommand(const std::string& command) {
  if (!Driver) return NoDriver().error();
  return drivers::RunSSHCommandFromDriver(*Driver, command);
}

Result<std::unique_ptr<ssh::Client>> Host::CreateSSHClient() {
  if (!Driver) return NoDriver().error();
  return StdSSHClientCreator().CreateSSHClient(*Driver);
}

Status Host::RunActionForState(const std::function<Status()>& action, state::State desired) {
  if (CurrentState(*Driver) == desired) return cwkerror::HostAlreadyInState(Name, desired);
  TRY(action());
  return cwkutils::WaitFor(drivers::MachineInState(*Driver, desired));
}

Status Host::DriverAction(std::string_view verb, std::string_view done,
                          Status (drivers::Driver::*action)(), state::State desired) {
  if (!Driver) return NoDriver();
  log::Infof("{} {}...", verb, platform::text::Quote(Name));
  TRY(RunActionForState([&] { return ((*Driver).*action)(); }, desired));
  log::Infof("Machine {} was {}.", platform::text::Quote(Name), done);
  return platform::Ok();
}

Status Host::Start() {
  TRY(DriverAction("Starting", "started", &drivers::Driver::Start, state::State::kRunning));
  return WaitForDocker();
}

Status Host::Stop() {
  return DriverAction("Stopping", "stopped", &drivers::Driver::Stop, state::State::kStopped);
}

Status Host::Kill() {
  return DriverAction("Killing", "killed", &drivers::Driver::Kill, state::State::kStopped);
}

Status Host::Restart() {
  if (!Driver) return NoDriver();
  log::Infof("Restarting {}...", platform::text::Quote(Name));
  if (CurrentState(*Driver) == state::State::kStopped) {
    TRY(Start());
  } else if (CurrentState(*Driver) == state::State::kRunning) {
    TRY(Driver->Restart());
    TRY(cwkutils::WaitFor(drivers::MachineInState(*Driver, state::State::kRunning)));
  }
  return WaitForDocker();
}

Result<std::string> Host::URL() {
  if (!Driver) return NoDriver().error();
  return Driver->GetURL();
}

const auth::Options* Host::AuthOptions() const {
  if (!HostOptions || !HostOptions->AuthOptions) return nullptr;
  return &*HostOptions->AuthOptions;
}

Result<std::string> Host::DockerVersion() {
  TRY(std::string url, URL());
  cwkdockerclient::RemoteDocker remote(url, AuthOptions());
  return cwkdockerclient::CurrentDockerVersioner().DockerVersion(remote);
}

recordjson::Json Host::ToJSON() const {
  recordjson::Json j = recordjson::Json::object();
  j["ConfigVersion"] = ConfigVersion;
  j["Driver"] = Driver ? recordjson::Json(Driver->ToJSON()) : recordjson::Json(nullptr);
  j["DriverName"] = DriverName;
  if (HostOptions) {
    const Options& o = *HostOptions;
    recordjson::Json opts = recordjson::Json::object();
    opts["Driver"] = o.Driver;
    opts["Memory"] = o.Memory;
    opts["Disk"] = o.Disk;
    opts["EngineOptions"] = o.EngineOptions ? engine::ToJSON(*o.EngineOptions) : nullptr;
    opts["SwarmOptions"] = o.SwarmOptions ? swarm::ToJSON(*o.SwarmOptions) : nullptr;
    opts["AuthOptions"] = o.AuthOptions ? auth::ToJSON(*o.AuthOptions) : nullptr;
    j["HostOptions"] = std::move(opts);
  } else {
    j["HostOptions"] = nullptr;
  }
  j["Name"] = Name;
  return j;
}

void Init() { hostname::Init(); }

}  // namespace castwick::host
