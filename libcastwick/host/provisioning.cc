// The host operations that go through the guest's provisioner: the engine
// wait, the upgrade and the provisioning runs.
#include "libcastwick/cert/cert.h"
#include "libcastwick/host/host.h"
#include "libcastwick/log/log.h"
#include "libcastwick/pkgaction/pkgaction.h"
#include "libcastwick/provision/registry.h"
#include "libcastwick/provision/steps.h"
#include "libcastwick/serviceaction/serviceaction.h"
#include "libcastwick/versioncmp/versioncmp.h"

namespace castwick::host {

using platform::Result;
using platform::Status;

namespace {

// The version up to which an engine was packaged as docker-engine: such an
// engine is purged and provisioned anew rather than upgraded in place.
constexpr std::string_view kLastDockerEngine = "1.13.1";

// The options a provisioning run reads; a host made without them cannot be
// provisioned.
Status NeedOptions(const Host& h) {
  if (!h.HostOptions || !h.HostOptions->AuthOptions || !h.HostOptions->EngineOptions) {
    return platform::Errorf("the machine {} has no provisioning options", h.Name);
  }
  return platform::Ok();
}

}  // namespace

Status Host::WaitForDocker() {
  if (!Driver) return platform::Error("the host has no driver");
  TRY(auto p, provision::DetectProvisioner(*Driver));
  return provision::WaitForDocker(*p, kEnginePort);
}

Status Host::Upgrade() {
  if (!Driver) return platform::Error("the host has no driver");
  TRY(state::State s, Driver->GetState());
  if (s != state::State::kRunning) {
    log::Info("Starting machine so machine can be upgraded...");
    TRY(Start());
  }
  TRY(auto p, provision::DetectProvisioner(*Driver));
  TRY(std::string version, DockerVersion());
  std::string name = p->String();
  if (versioncmp::LessThanOrEqualTo(version, kLastDockerEngine) && name != "rancheros" &&
      name != "boot2docker") {
    TRY(p->Package("docker-engine", pkgaction::PackageAction::kPurge));
    return Provision();
  }
  log::Info("Upgrading docker...");
  TRY(p->Package("docker", pkgaction::PackageAction::kUpgrade));
  log::Info("Restarting docker...");
  return p->Service("docker", serviceaction::ServiceAction::kRestart);
}

Status Host::Provision() {
  if (!Driver) return platform::Error("the host has no driver");
  TRY(NeedOptions(*this));
  TRY(auto p, provision::DetectProvisioner(*Driver));
  const Options& o = *HostOptions;
  return p->Provision(o.SwarmOptions.value_or(swarm::Options{}), *o.AuthOptions, *o.EngineOptions);
}

Status Host::ConfigureAuth() {
  if (!Driver) return platform::Error("the host has no driver");
  TRY(NeedOptions(*this));
  TRY(auto p, provision::DetectProvisioner(*Driver));
  return p->Provision(swarm::Options{}, *HostOptions->AuthOptions, *HostOptions->EngineOptions);
}

Status Host::ConfigureAllAuth() {
  TRY(NeedOptions(*this));
  log::Info("Regenerating local certificates");
  TRY(cert::BootstrapCertificates(*HostOptions->AuthOptions));
  return ConfigureAuth();
}

}  // namespace castwick::host
