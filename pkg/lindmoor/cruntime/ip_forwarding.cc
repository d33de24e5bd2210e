/*
 * Runs up to three sudo commands through the given runner. The first two deal with bridge
 * netfilter and may fail with no more than a log line; the status depends on the last one alone.
 */
#include "pkg/lindmoor/cruntime/ip_forwarding.h"

#include "platform/log/log.h"
#include "platform/process/command.h"
#include "platform/text/quote.h"

namespace lindmoor::cruntime {

platform::Status enableIPForwarding(CommandRunner& r) {
  using platform::process::MakeCommand;
  auto check = r.RunCmd(MakeCommand("sudo", {"sysctl", "net.bridge.bridge-nf-call-iptables"}));
  if (check.error) {
    platform::log::Info("couldn't verify netfilter by {} which might be okay. error: {}",
                        platform::text::Quote(check.value.Command()), check.error->Text());
    auto load = r.RunCmd(MakeCommand("sudo", {"modprobe", "br_netfilter"}));
    if (load.error) {
      platform::log::Warning("{} failed, which may be ok: {}",
                             platform::text::Quote(load.value.Command()), load.error->Text());
    }
  }
  // The redirection sits inside sh -c so that the shell started by sudo opens the file; outside
  // it, the caller's own rights would apply.
  TRY(platform::Wrap(
      r.RunCmd(MakeCommand("sudo", {"sh", "-c", "echo 1 > /proc/sys/net/ipv4/ip_forward"}))
          .ToResult(),
      "ip_forward"));
  return platform::Ok();
}

}  // namespace lindmoor::cruntime
