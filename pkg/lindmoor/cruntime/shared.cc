/*
 * Helpers that the runtime managers share for preparing a machine: shutting down competing
 * runtimes, checking the kernel version, setting up forwarding, and checking or completing names.
 * Those that touch the machine do so through the given CommandRunner. Failures that still leave a
 * usable machine are logged, and the others are returned to the caller.
 */
#include "pkg/lindmoor/cruntime/shared.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/log/log.h"
#include "platform/process/command.h"
#include "platform/shell/quote.h"
#include "platform/text/quote.h"
#include "platform/text/trim.h"

namespace lindmoor::cruntime {
namespace {

using platform::process::MakeCommand;

std::string Trim(std::string_view s) { return std::string(platform::text::TrimSpace(s)); }

bool IsDNSLabel(std::string_view s) {
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (s.empty() || s.size() > 63 || !alnum(s.front()) || !alnum(s.back())) return false;
  return std::all_of(s.begin(), s.end(), [&](char c) { return alnum(c) || c == '-'; });
}

platform::Status CheckKubernetesName(std::string_view what, const std::string& value) {
  if (IsDNSLabel(value)) return platform::Ok();
  return platform::Errorf(
      "refusing {} {}: not a Kubernetes name (at most 63 lower-case letters, digits and \"-\", "
      "beginning and ending with a letter or digit)",
      what, platform::text::Quote(value));
}

}  // namespace

// Works through the runtimes one at a time and stops at the first that can't be built or stays
// active, so an error can leave the earlier ones already disabled.
platform::Status disableOthers(const Manager& me, CommandRunner& r) {
  for (const char* name : {"containerd", "crio", "docker"}) {
    Config c;
    c.Type = name;
    c.Runner = &r;
    auto made = New(c);
    if (!made) return platform::Errorf("runtime({}): {}", name, made.error().Text());
    Manager& other = **made;
    if (other.Name() == me.Name()) continue;
    // systemd stops a unit together with the one it is bound to, so shutting down containerd here
    // would take Docker down with it.
    if (me.Name() == "Docker" && other.Name() == "containerd" && dockerBoundToContainerd(r)) {
      platform::log::Info("skipping containerd shutdown because we are bound to it");
      continue;
    }
    // Only Docker skips runtimes that aren't running; for the other managers Disable is called
    // without asking first.
    if (me.Name() == "Docker" && !other.Active()) continue;
    // A failed Disable isn't final: the Active check that follows decides whether the runtime
    // still stands in the way.
    if (auto st = other.Disable(); !st) {
      platform::log::Warning("disable failed: {}", st.error().Text());
    }
    if (other.Active()) return platform::Errorf("{} is still active", other.Name());
  }
  return platform::Ok();
}

// Sorts the wanted and the running version and accepts the kernel if the wanted one comes first.
// For 5.11, "5.15.0-91-generic" sorts after it and passes, while "5.4.0" sorts before it and is
// refused; a plain text sort would get the second wrong.
platform::Status CheckKernelCompatibility(CommandRunner& r, int major, int minor) {
  std::string want = fmt::format("{}.{}", major, minor);
  auto uname = r.RunCmd(MakeCommand("uname", {"-r"}));
  if (uname.error) return *uname.error;
  std::string kernel = Trim(uname.value.Stdout);
  // The kernel's text is outside data: it goes into the script as one word.
  auto sorted =
      r.RunCmd(MakeCommand("sh", {"-euc", fmt::format("(echo {}; echo {}) | sort -V | head -n1",
                                                      platform::shell::Quote(kernel), want)}));
  if (sorted.error) return *sorted.error;
  if (Trim(sorted.value.Stdout) == want) return platform::Ok();
  return NewErrServiceVersion("kernel", want, kernel);
}

// Below 5.11 is an error, from 5.13 on is silent; a 5.12 kernel passes with a warning.
platform::Status checkRootlessKernel(CommandRunner& r) {
  if (auto st = CheckKernelCompatibility(r, 5, 11); !st) {
    return platform::Error(
        fmt::format("kernel >= 5.11 is required for rootless mode: {}", st.error().Text()),
        st.error());
  }
  if (auto st = CheckKernelCompatibility(r, 5, 13); !st) {
    platform::log::Warning("kernel >= 5.13 is recommended for rootless mode {}", st.error().Text());
  }
  return platform::Ok();
}

void removeOldCNIConfig(CommandRunner& r) {
  auto out = r.RunCmd(MakeCommand("sh", {"-c", "sudo rm -rf /etc/cni/net.lm"}));
  if (out.error) {
    platform::log::Warning("unable to remove /etc/cni/net.lm directory: {}", out.error->Text());
  }
}

platform::Status enableIPForwarding(CommandRunner& r) {
  auto check = r.RunCmd(MakeCommand("sudo", {"sysctl", "net.bridge.bridge-nf-call-iptables"}));
  if (check.error) {
    platform::log::Info("couldn't verify netfilter by {} which might be okay. error: {}",
                        platform::text::Quote(check.value.Command()), check.error->Text());
    // The sysctl key exists only while br_netfilter is loaded, so a failed read leads to an
    // attempt to load the module. A failure here is tolerated too.
    auto load = r.RunCmd(MakeCommand("sudo", {"modprobe", "br_netfilter"}));
    if (load.error) {
      platform::log::Warning("{} failed, which may be ok: {}",
                             platform::text::Quote(load.value.Command()), load.error->Text());
    }
  }
  // The redirection sits inside the `sh -c` text so that the root shell opens the file; outside
  // it, the caller's shell would, without root's rights. This is the one step whose failure is
  // returned.
  auto fwd = r.RunCmd(MakeCommand("sudo", {"sh", "-c", "echo 1 > /proc/sys/net/ipv4/ip_forward"}));
  if (fwd.error) return platform::Error::Wrap("ip_forward", *fwd.error);
  return platform::Ok();
}

bool namesRegistry(std::string_view name) {
  size_t slash = name.find('/');
  if (slash == std::string_view::npos) return false;
  std::string_view first = name.substr(0, slash);
  // A dot, a colon or "localhost" before the first slash marks a registry. "busybox:1" has no
  // slash and has already been answered with false.
  return first.find_first_of(".:") != std::string_view::npos ||
         first.find("localhost") != std::string_view::npos;
}

std::string addRegistryPreix(std::string_view name, std::string_view prefix) {
  if (namesRegistry(name)) return std::string(name);
  // With the prefix "docker.io", "nginx" becomes "docker.io/library/nginx" and "team/app" becomes
  // "docker.io/team/app".
  if (name.find('/') == std::string_view::npos) return fmt::format("{}/library/{}", prefix, name);
  return fmt::format("{}/{}", prefix, name);
}

platform::Status checkListOptions(const ListContainersOptions& opts) {
  if (!opts.Name.empty()) TRY(CheckKubernetesName("container name", opts.Name));
  // An unset namespace list adds no check, and neither does an empty one.
  if (opts.Namespaces) {
    for (const std::string& ns : *opts.Namespaces) TRY(CheckKubernetesName("namespace", ns));
  }
  return platform::Ok();
}

bool dockerBoundToContainerd(CommandRunner& r) {
  auto out = r.RunCmd(MakeCommand("sudo", {"systemctl", "cat", "docker.service"}));
  if (out.error) {
    platform::log::Warning("unable to check if docker is bound to containerd");
    // On false, disableOthers goes on to treat containerd like any other runtime.
    return false;
  }
  // The leading line end ties the match to the start of a line, so a commented
  // "#BindsTo=containerd" doesn't count; "BindsTo=containerd.service" does.
  return out.value.Stdout.find("\nBindsTo=containerd") != std::string::npos;
}

}  // namespace lindmoor::cruntime
