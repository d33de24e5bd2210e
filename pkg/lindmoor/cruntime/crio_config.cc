/*
 * Configures CRI-O by running shell commands through the given runner; nothing here reads or
 * parses the file itself. generateCRIOConfig checks its values, then rewrites one drop-in with
 * sed. The order of the edits matters, because inserted lines are anchored to lines that earlier
 * edits left: conmon_cgroup goes below cgroup_manager, and default_sysctls below conmon_cgroup.
 * enableRootless works apart from that and hands the crio service an environment variable through
 * a systemd drop-in.
 */
#include "pkg/lindmoor/cruntime/crio_config.h"

#include <fmt/format.h>

#include "pkg/lindmoor/assets/memory_asset.h"
#include "pkg/lindmoor/cruntime/old_cni_config.h"
#include "pkg/lindmoor/cruntime/pause_image.h"
#include "pkg/lindmoor/cruntime/run_tool.h"
#include "platform/log/log.h"
#include "platform/process/command.h"
#include "platform/text/quote.h"

namespace lindmoor::cruntime {
namespace {

constexpr const char* kDropIn = "/etc/crio/crio.conf.d/02-crio.conf";
constexpr const char* kRootlessDir = "/etc/systemd/system/crio.service.d";
constexpr const char* kRootlessPath = "/etc/systemd/system/crio.service.d/10-rootless.conf";

}  // namespace

platform::Status generateCRIOConfig(CommandRunner& r, const std::string& imageRepository,
                                    const platform::semver::Version& kubernetes,
                                    const std::string& cgroupDriver) {
  // Every outside value is checked before the first edit runs.
  TRY(std::string pause, pauseImage(kubernetes, imageRepository));
  std::string driver = cgroupDriver;
  if (!driver.empty()) TRY(refuseUnsafe("cgroup driver", driver));

  platform::log::Info("configure cri-o to use {} pause image...", platform::text::Quote(pause));
  // The pattern also swallows whatever stands before the key, so a commented-out pause_image line
  // becomes an active setting. A file without such a line stays as it is, and sed still succeeds.
  // With | as delimiter, the slashes of an image reference need no escaping.
  TRY(editConfig(r,
                 fmt::format("sudo sed -i 's|^.*pause_image = .*$|pause_image = {}|' {}",
                             platform::text::Quote(pause), kDropIn),
                 "update pause_image"));
  if (driver.empty()) {
    platform::log::Warning(
        "unable to configure cri-o to use unknown cgroup driver, will use default {} instead",
        platform::text::Quote("systemd"));
    driver = "systemd";
  }
  platform::log::Info("configuring cri-o to use {} as cgroup driver...",
                      platform::text::Quote(driver));
  TRY(editConfig(r,
                 fmt::format("sudo sed -i 's|^.*cgroup_manager = .*$|cgroup_manager = {}|' {}",
                             platform::text::Quote(driver), kDropIn),
                 "configuring cgroup_manager"));
  // Deleting the old line before the next edit appends a new one keeps repeated runs from piling
  // up conmon_cgroup lines.
  TRY(editConfig(r, fmt::format("sudo sed -i '/conmon_cgroup = .*/d' {}", kDropIn),
                 "removing conmon_cgroup"));
  TRY(editConfig(r,
                 fmt::format("sudo sed -i '/cgroup_manager = .*/a conmon_cgroup = {}' {}",
                             platform::text::Quote("pod"), kDropIn),
                 "configuring conmon_cgroup"));
  removeOldCNIConfig(r);
  // A pre-release sorts below its release: 1.22.0-alpha.1 skips these edits, 1.22.0 gets them.
  if (kubernetes >= platform::semver::Version{1, 22, 0, {}, {}}) {
    // The entry of an earlier run has to go first, since the last edit below adds one without
    // looking for it.
    TRY(editConfig(
        r,
        fmt::format("sudo sed -i '/^ *\"net.ipv4.ip_unprivileged_port_start=.*\"/d' {}", kDropIn),
        "removing net.ipv4.ip_unprivileged_port_start"));
    // The empty list is added only when grep finds none, so a list that already holds other
    // sysctls is kept.
    TRY(editConfig(
        r,
        fmt::format("sudo grep -q \"^ *default_sysctls\" {} || sudo sed -i '/conmon_cgroup = "
                    ".*/a default_sysctls = \\[\\n\\]' {}",
                    kDropIn, kDropIn),
        "inserting default_sysctls"));
    // The & puts the matched opening back, so the entry lands on its own line as the first of the
    // list.
    TRY(editConfig(r,
                   fmt::format("sudo sed -i -r 's|^default_sysctls *= *\\[|&\\n  "
                               "\"net.ipv4.ip_unprivileged_port_start=0\",|' {}",
                               kDropIn),
                   "configuring net.ipv4.ip_unprivileged_port_start"));
  }
  return platform::Ok();
}

platform::Status enableRootless(CommandRunner& r, sysinit::Manager& init) {
  TRY(platform::Wrap(
      r.RunCmd(platform::process::MakeCommand("sudo", {"mkdir", "-p", kRootlessDir})).ToResult(),
      fmt::format("failed to create directory {}", platform::text::Quote(kRootlessDir))));
  assets::MemoryAsset asset = assets::NewMemoryAssetTarget(
      "[Service]\nEnvironment=\"_CRIO_ROOTLESS=1\"\n", kRootlessPath, "0644");
  if (auto st = r.Copy(asset); !st) {
    return platform::Error::Wrap(
        fmt::format("failed to create {}", platform::text::Quote(kRootlessPath)), st.error());
  }
  TRY(init.Reload("crio"));
  // A running process keeps the environment it was started with, so only a restart brings the
  // variable in; a stopped crio gets it at its next start.
  if (init.Active("crio")) TRY(init.Restart("crio"));
  return platform::Ok();
}

}  // namespace lindmoor::cruntime
