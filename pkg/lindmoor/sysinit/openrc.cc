#include "pkg/lindmoor/sysinit/openrc.h"

#include <chrono>

#include "platform/log/log.h"
#include "platform/process/command.h"

namespace lindmoor::sysinit {
namespace {

// An init script that hangs must not hang its caller.
constexpr std::chrono::seconds kStartTimeout(5);

}  // namespace

bool OpenRC::Active(const std::string& svc) {
  return r_.RunCmd(platform::process::MakeCommand("sudo", {"service", svc, "status"})).ok();
}

platform::Status OpenRC::Disable(const std::string&) { return platform::Ok(); }

platform::Status OpenRC::DisableNow(const std::string& svc) { return Stop(svc); }

platform::Status OpenRC::Enable(const std::string&) { return platform::Ok(); }

platform::Status OpenRC::EnableNow(const std::string& svc) { return Start(svc); }

platform::Status OpenRC::ForceStop(const std::string& svc) { return Stop(svc); }

platform::Status OpenRC::Mask(const std::string&) { return platform::Ok(); }

platform::Status OpenRC::Reload(const std::string&) {
  return platform::Error("reload is not implemented for OpenRC yet ! Please implement if needed");
}

platform::Status OpenRC::ResetFailed(const std::string&) { return platform::Ok(); }

platform::Status OpenRC::Restart(const std::string& svc) {
  TRY(command::RunResult out,
      r_.RunCmd(platform::process::MakeCommand("sudo", {"service", svc, "restart"})).ToResult());
  platform::log::Info("restart output: {}", out.Output());
  return platform::Ok();
}

platform::Status OpenRC::Start(const std::string& svc) {
  if (Active(svc)) return platform::Ok();
  platform::process::Command cmd =
      platform::process::MakeCommand("sudo", {"service", svc, "start"});
  cmd.timeout = kStartTimeout;
  TRY(command::RunResult out, r_.RunCmd(std::move(cmd)).ToResult());
  platform::log::Info("start output: {}", out.Output());
  return platform::Ok();
}

platform::Status OpenRC::Stop(const std::string& svc) {
  TRY(command::RunResult out,
      r_.RunCmd(platform::process::MakeCommand("sudo", {"service", svc, "stop"})).ToResult());
  platform::log::Info("stop output: {}", out.Output());
  return platform::Ok();
}

platform::Status OpenRC::Unmask(const std::string&) { return platform::Ok(); }

}  // namespace lindmoor::sysinit
