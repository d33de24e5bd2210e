#include <algorithm>

#include "pkg/lindmoor/out/register/register.h"
#include "platform/log/log.h"
#include "platform/text/quote.h"

namespace lindmoor::out::register_ {

void Register::SetFlows(std::map<RegStep, std::vector<RegStep>> steps) {
  std::lock_guard<std::mutex> lock(mu_);
  steps_ = std::move(steps);
}

void Register::SetStep(RegStep first, RegStep current) {
  std::lock_guard<std::mutex> lock(mu_);
  first_ = std::move(first);
  current_ = std::move(current);
}

RegStep Register::Current() {
  std::lock_guard<std::mutex> lock(mu_);
  return current_;
}

std::string Register::TotalSteps() {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = steps_.find(first_);
  long n = it == steps_.end() ? 0 : static_cast<long>(it->second.size());
  return std::to_string(n - 1);
}

std::string Register::CurrentStep() {
  std::lock_guard<std::mutex> lock(mu_);
  if (first_.empty()) return "";
  auto it = steps_.find(first_);
  if (it == steps_.end()) return "unknown";
  const auto& flow = it->second;
  auto pos = std::find(flow.begin(), flow.end(), current_);
  if (pos == flow.end()) {
    platform::log::Warning("{} was not found within the registered steps for {}: {}",
                           platform::text::Quote(current_), platform::text::Quote(first_),
                           platform::text::List(flow));
    return "";
  }
  return std::to_string(pos - flow.begin());
}

Register& Reg() {
  static auto* reg = new Register();
  return *reg;
}

void Init() {
  auto s = [](std::string_view v) { return RegStep(v); };
  Reg().SetFlows({
      {s(InitialSetup),
       {s(InitialSetup),
        s(SelectingDriver),
        s(DownloadingArtifacts),
        s(StartingNode),
        s(UpdatingDriver),
        s(PullingBaseImage),
        s(RunningLocalhost),
        s(LocalOSRelease),
        s(CreatingContainer),
        s(CreatingVM),
        s(RunningRemotely),
        s(PreparingKubernetes),
        s(PreparingKubernetesCerts),
        s(PreparingKubernetesControlPlane),
        s(PreparingKubernetesBootstrapToken),
        s(ConfiguringCNI),
        s(ConfiguringLHEnv),
        s(VerifyingKubernetes),
        s(EnablingAddons),
        s(Done)}},
      {s(Stopping), {s(Stopping), s(PowerOff), s(Done)}},
      {s(Pausing), {s(Pausing), s(Done)}},
      {s(Unpausing), {s(Unpausing), s(Done)}},
      {s(Deleting), {s(Deleting), s(Stopping), s(Done), s(PurgingHomeDir)}},
  });
  Reg().SetStep("", "");
}

}  // namespace lindmoor::out::register_
