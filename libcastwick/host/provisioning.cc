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

// The copies of the options a provisioning run is given; a host made without
// its auth or engine options cannot be provisioned.
struct RunOptions {
  swarm::Options swarm;
  auth::Options auth;
  engine::Options engine;
};

Result<RunOptions> CopyRunOptions(const Host& h) {
  if (h.HostOptions && h.HostOptions->AuthOptions && h.HostOptions->EngineOptions) {
    return RunOptions{h.HostOptions->SwarmOptions.value_or(swarm::Options{}),
                      *h.HostOptions->AuthOptions, *h.HostOptions->EngineOptions};
  }
  return platform::Errorf("the machine {} has no provisioning options", h.Name);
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
  TRY(RunOptions o, CopyRunOptions(*this));
  TRY(auto p, provision::DetectProvisioner(*Driver));
  return p->Provision(std::move(o.swarm), std::move(o.auth), std::move(o.engine));
}

Status Host::ConfigureAuth() {
  if (!Driver) return platform::Error("the host has no driver");
  TRY(RunOptions o, CopyRunOptions(*this));
  TRY(auto p, provision::DetectProvisioner(*Driver));
  return p->Provision(swarm::Options{}, std::move(o.auth), std::move(o.engine));
}

Status Host::ConfigureAllAuth() {
  TRY(RunOptions o, CopyRunOptions(*this));
  log::Info("Regenerating local certificates");
  TRY(cert::BootstrapCertificates(o.auth));
  return ConfigureAuth();
}

}  // namespace castwick::host
