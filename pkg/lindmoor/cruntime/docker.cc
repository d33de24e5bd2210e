#include "pkg/lindmoor/cruntime/docker.h"

#include <fmt/format.h>

#include "pkg/lindmoor/cruntime/cri.h"
#include "platform/log/log.h"
#include "platform/process/command.h"
#include "platform/text/quote.h"

namespace lindmoor::cruntime {
namespace {

platform::Result<command::RunResult> RunDocker(CommandRunner& r, std::vector<std::string> args) {
  auto out = r.RunCmd(platform::process::MakeCommand("docker", std::move(args)));
  if (out.error) return platform::Error::Wrap("docker", *out.error);
  return std::move(out.value);
}

}  // namespace

platform::Result<std::vector<std::string>> Docker::ListContainers(
    const ListContainersOptions& opts) {
  if (UseCRI) return listCRIContainers(*Runner, "", opts);
  if (opts.Namespaces && opts.Namespaces->empty()) return std::vector<std::string>();

  std::vector<std::string> args = {"ps"};
  switch (opts.State) {
    case ContainerState::All:
      args.push_back("-a");
      break;
    case ContainerState::Running:
      args.insert(args.end(), {"--filter", "status=running"});
      break;
    case ContainerState::Paused:
      args.insert(args.end(), {"--filter", "status=paused"});
      break;
  }
  // The kubelet names a pod's containers k8s_<container>_<pod>_<namespace>_...
  std::string filter = "k8s_" + opts.Name;
  if (opts.Namespaces) {
    filter = fmt::format("{}.*_({})_", filter, fmt::join(*opts.Namespaces, "|"));
  }
  args.push_back(fmt::format("--filter=name={}", filter));
  args.push_back("--format={{.ID}}");

  TRY(command::RunResult rr, RunDocker(*Runner, std::move(args)));
  std::vector<std::string> ids;
  size_t start = 0;
  while (start <= rr.Stdout.size()) {
    size_t end = rr.Stdout.find('\n', start);
    if (end == std::string::npos) end = rr.Stdout.size();
    if (end > start) ids.push_back(rr.Stdout.substr(start, end - start));
    start = end + 1;
  }
  return ids;
}

platform::Status Docker::PauseContainers(const std::vector<std::string>& ids) {
  if (UseCRI) return pauseCRIContainers(*Runner, "", ids);
  if (ids.empty()) return platform::Ok();
  platform::log::Info("Pausing containers: {}", platform::text::List(ids));
  std::vector<std::string> args = {"pause"};
  args.insert(args.end(), ids.begin(), ids.end());
  TRY(RunDocker(*Runner, std::move(args)));
  return platform::Ok();
}

platform::Status Docker::UnpauseContainers(const std::vector<std::string>& ids) {
  if (UseCRI) return unpauseCRIContainers(*Runner, "", ids);
  if (ids.empty()) return platform::Ok();
  platform::log::Info("Unpausing containers: {}", platform::text::List(ids));
  std::vector<std::string> args = {"unpause"};
  args.insert(args.end(), ids.begin(), ids.end());
  TRY(RunDocker(*Runner, std::move(args)));
  return platform::Ok();
}

}  // namespace lindmoor::cruntime
