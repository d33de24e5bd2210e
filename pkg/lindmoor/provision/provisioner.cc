#include <algorithm>
#include <cstdlib>

#include <boost/describe.hpp>
#include <boost/mp11.hpp>
#include <fmt/ranges.h>

#include "libcastwick/log/log.h"
#include "libcastwick/provision/engine_values.h"
#include "libcastwick/provision/registry.h"
#include "libcastwick/provision/steps.h"
#include "pkg/lindmoor/config/config.h"
#include "pkg/lindmoor/provision/provision.h"
#include "pkg/util/retry/retry.h"
#include "platform/embed/embed.h"
#include "platform/log/log.h"
#include "platform/settings/settings.h"
#include "platform/shell/quote.h"
#include "platform/text/quote.h"
#include "settings.h"

HG_EMBEDDED_TABLE(provision_files);

namespace lindmoor::provision {

using platform::Result;
using platform::Status;

namespace {

const platform::embed::FileSet kFiles(hg_embed_provision_files);

constexpr int kEnginePort = 2376;

// CRI-O's options carry the insecure registries alone, inside single quotes
// of a file that is read like a sourced one, and set no name an entry could
// take.
Status CheckCrioValues(const castwick::engine::Options& engine) {
  castwick::engine::Options registries;
  registries.InsecureRegistry = engine.InsecureRegistry;
  return cwp::CheckEngineValues(registries, {cwp::FileReader::kShell, ""});
}

// A record with each field's name before its value, lists in brackets.
template <class T>
std::string WithNames(const T& record) {
  std::string out = "{";
  bool first = true;
  boost::mp11::mp_for_each<boost::describe::describe_members<T, boost::describe::mod_public>>(
      [&](auto m) {
        if (!first) out += " ";
        first = false;
        const auto& v = record.*m.pointer;
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::vector<std::string>>) {
          out += fmt::format("{}:[{}]", m.name, fmt::join(v, " "));
        } else {
          out += fmt::format("{}:{}", m.name, v);
        }
      });
  return out + "}";
}

}  // namespace

BuildrootProvisioner::BuildrootProvisioner(castwick::drivers::Driver& d)
    : BuildrootProvisioner("buildroot", d) {}

BuildrootProvisioner::BuildrootProvisioner(std::string os_release_id, castwick::drivers::Driver& d)
    : cwp::SystemdProvisioner(std::move(os_release_id), d),
      clusterName(platform::settings::GetString("profile")) {
  // Nothing is installed on the tool's images.
  Packages.clear();
}

UbuntuProvisioner::UbuntuProvisioner(castwick::drivers::Driver& d)
    : BuildrootProvisioner("ubuntu", d) {}

std::unique_ptr<cwp::Provisioner> NewBuildrootProvisioner(castwick::drivers::Driver& d) {
  return std::make_unique<BuildrootProvisioner>(d);
}

std::unique_ptr<cwp::Provisioner> NewUbuntuProvisioner(castwick::drivers::Driver& d) {
  return std::make_unique<UbuntuProvisioner>(d);
}

Result<std::string> rootFileSystemType(cwp::SSHCommander& c) {
  // The probe's status is df's, not tail's: a df that fails is a failed
  // probe. A working df's last line comes out as it would through the pipe.
  TRY(std::string out,
      c.SSHCommand("t=$(df --output=fstype /) && printf '%s\\n' \"$t\" | tail -n 1"));
  auto blank = [](unsigned char ch) { return std::isspace(ch) != 0; };
  out.erase(out.begin(), std::find_if_not(out.begin(), out.end(), blank));
  out.erase(std::find_if_not(out.rbegin(), out.rend(), blank).base(), out.end());
  return out;
}

Result<cwp::DockerOptions> BuildrootProvisioner::GenerateDockerOptions(int port) {
  AddProviderLabel();
  auto fs = rootFileSystemType(*this);
  if (fs) platform::log::Info("root file system type: {}", *fs);
  // A root in memory cannot be pivoted away from; when the probe cannot
  // tell, the engine is told not to try.
  bool no_pivot = !fs || *fs == "rootfs";
  if (no_pivot) platform::log::Warning("Using fundamentally insecure --no-pivot option");
  TRY(std::string_view unit, kFiles.ReadFile("docker.service.tmpl"));
  platform::tmpl::Value extra = platform::tmpl::Value::object();
  extra["Buildroot"] = BuildrootUnit();
  extra["NoPivot"] = no_pivot;
  extra["DocsURL"] = settings::kEngineDocs;
  TRY(std::string text, RenderEngineOptions(port, unit, cwp::FileReader::kSystemd, extra));
  TRY(updateUnit(*this, "docker", text, kEngineUnitPath));
  return cwp::DockerOptions{std::move(text), kEngineUnitPath};
}

Status BuildrootProvisioner::Provision(castwick::swarm::Options swarm_options,
                                       castwick::auth::Options auth_options,
                                       castwick::engine::Options engine_options) {
  // What the unit or CRI-O's options cannot carry is refused before the
  // guest is changed.
  TRY(std::string_view unit, kFiles.ReadFile("docker.service.tmpl"));
  TRY(cwp::CheckEngineValues(cwp::AsRendered(engine_options, Driver.DriverName()),
                             {cwp::FileReader::kSystemd, unit}));
  TRY(CheckCrioValues(engine_options));
  SwarmOptions = std::move(swarm_options);
  AuthOptions = std::move(auth_options);
  EngineOptions = std::move(engine_options);

  std::string name = Driver.GetMachineName();
  platform::log::Info("provisioning hostname {}", platform::text::Quote(name));
  TRY(SetHostname(name));

  AuthOptions = cwp::setRemoteAuthOptions(*this);
  platform::log::Info("set auth options {}", WithNames(AuthOptions));

  platform::log::Info("setting up certificates");
  auto configured = util::retry::Expo(
      [&]() -> Status {
        auto r = configureAuth(*this);
        if (r) return r;
        platform::log::Warning("configureAuth failed: {}", r.error().Text());
        return util::retry::Retriable(r.error());
      },
      std::chrono::microseconds(100), std::chrono::minutes(2));
  if (!configured) {
    platform::log::Info("Error configuring auth during provisioning {}", configured.error().Text());
    return configured;
  }

  platform::log::Info("setting lindmoor options for container-runtime");
  if (auto r = setContainerRuntimeOptions(clusterName, *this); !r) {
    platform::log::Info("Error setting container-runtime options during provisioning {}",
                        r.error().Text());
    return r;
  }
  return platform::Ok();
}

Status setContainerRuntimeOptions(const std::string& profile, BuildrootProvisioner& p) {
  TRY(auto cc, platform::Wrap(config::Load(profile), "getting cluster config"));
  const std::string& runtime = cc.KubernetesConfig.ContainerRuntime;
  if (runtime == "crio" || runtime == "cri-o") return setCrioOptions(p, p.EngineOptions);
  if (runtime == "containerd") return platform::Ok();
  TRY(p.GenerateDockerOptions(kEnginePort));
  return platform::Ok();
}

Status setCrioOptions(cwp::SSHCommander& c, const castwick::engine::Options& engine) {
  TRY(CheckCrioValues(engine));
  std::string text = "\nCRIO_LINDMOOR_OPTIONS='";
  for (const std::string& r : engine.InsecureRegistry) text += "--insecure-registry " + r + " ";
  text += "'\n";
  // One command line: CRI-O is restarted only when the file was written.
  TRY(c.SSHCommand(fmt::format(
      "sudo mkdir -p {} && printf %s \"{}\" | sudo tee {} && sudo systemctl restart crio",
      kCrioOptionsDir, platform::shell::QuoteInDouble(text), kCrioOptionsPath)));
  return platform::Ok();
}

Status updateUnit(cwp::SSHCommander& c, const std::string& unit, const std::string& content,
                  const std::string& path) {
  platform::log::Info("Updating {} unit: {} ...", unit, path);
  TRY(cwp::WriteGuestFile(c, path + ".new", content));
  std::string p = platform::shell::Quote(path);
  std::string u = platform::shell::Quote(unit);
  // The old unit is restarted only when the new one is in its place.
  TRY(c.SSHCommand(fmt::format(
      "sudo diff -u {0} {0}.new || {{ sudo mv {0}.new {0} && sudo systemctl -f daemon-reload && "
      "sudo systemctl -f enable {1} && sudo systemctl -f restart {1}; }}",
      p, u)));
  return platform::Ok();
}

void Init() {
  // The unit is built in; a broken one ends the process at start.
  auto unit = kFiles.ReadFile("docker.service.tmpl");
  platform::Status parsed = platform::Ok();
  if (!unit) {
    parsed = unit.error();
  } else if (auto t = platform::tmpl::Template::Parse("engineConfig", *unit,
                                                      cwp::EngineTemplateOptions());
             !t) {
    parsed = t.error();
  }
  if (!parsed) {
    platform::log::Error("engine unit template: {}", parsed.error());
    platform::log::Flush();
    std::_Exit(1);
  }
  cwp::Register("Buildroot", {NewBuildrootProvisioner});
  cwp::Register("Ubuntu", {NewUbuntuProvisioner});
}

}  // namespace lindmoor::provision
