// The swarm manager and agent containers.
#include <sstream>
#include <vector>

#include "dockerclient/records.h"
#include "libcastwick/cwkdockerclient/cwkdockerclient.h"
#include "libcastwick/log/log.h"
#include "libcastwick/provision/steps.h"
#include "platform/url/url.h"

namespace castwick::provision {
namespace {

// Splits on runs of whitespace, so no empty words arise and an empty text gives an empty list.
// Quotes have no meaning here.
std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

}  // namespace

// Works out each address and port before the first container is created, so a malformed URL or a
// missing port leaves the engine untouched. The manager comes first; if the agent then fails, the
// manager's container stays. Callers pass auth options whose remote paths are already set.
platform::Status configureSwarm(Provisioner& p, const swarm::Options& s,
                                const auth::Options& auth_options) {
  if (!s.IsSwarm) return platform::Ok();
  log::Info("Configuring swarm...");

  drivers::Driver& driver = p.GetDriver();
  TRY(std::string ip, driver.GetIP());
  TRY(platform::url::URL swarm_url, platform::url::Parse(s.Host));
  TRY(std::string engine_text, driver.GetURL());
  TRY(platform::url::URL engine_url, platform::url::Parse(engine_text));
  int engine_port = kDefaultEnginePort;
  if (engine_url.port) {
    TRY(engine_port, platform::url::Port(engine_url));
  }
  // The manager publishes the swarm port; a swarm address without one has
  // nothing to publish.
  auto swarm_port_number = platform::url::Port(swarm_url);
  if (!swarm_port_number) {
    return platform::Errorf("swarm host {} names no port: {}", s.Host,
                            swarm_port_number.error().Text());
  }
  const std::string swarm_port = std::to_string(*swarm_port_number);
  const std::string dir = p.GetDockerOptionsDir();

  // A copy, because the client takes a pointer to options that aren't const. It is declared before
  // host so that it outlives it.
  auth::Options client_auth = auth_options;
  cwkdockerclient::RemoteDocker host(
      "tcp://" + platform::url::JoinHostPort(ip, std::to_string(engine_port)), &client_auth);

  if (s.Master) {
    std::string manage = fmt::format(
        "manage --tlsverify --tlscacert={} --tlscert={} --tlskey={} -H {} --strategy {} "
        "--advertise {}",
        auth_options.CaCertRemotePath, auth_options.ServerCertRemotePath,
        auth_options.ServerKeyRemotePath, s.Host, s.Strategy,
        platform::url::JoinHostPort(ip, std::to_string(kSwarmManagerPort)));
    // The flag belongs to the program, not to the subcommand, so it goes ahead of "manage".
    if (s.IsExperimental) manage = "--experimental " + manage;
    std::vector<std::string> cmd = Words(manage);
    // Added after the split, so a flag containing blanks stays one argument. The discovery address
    // must remain last.
    for (const auto& f : s.ArbitraryFlags) cmd.push_back("--" + f);
    cmd.push_back(s.Discovery);

    dockerclient::ContainerConfig config;
    config.Image = s.Image;
    config.Env = s.Env;
    config.Cmd = cmd;
    config.ExposedPorts = std::set<std::string>{"2375/tcp", swarm_port + "/tcp"};
    config.HostConfig.RestartPolicy.Name = "always";
    // Mounted under the same path inside the container, so the certificate paths given to
    // "manage", which are paths on the guest, hold there too.
    config.HostConfig.Binds = std::vector<std::string>{dir + ":" + dir};
    config.HostConfig.PortBindings = std::map<std::string, std::vector<dockerclient::PortBinding>>{
        {swarm_port + "/tcp", {{"0.0.0.0", swarm_port}}}};
    TRY(cwkdockerclient::CreateContainer(host, config, "swarm-agent-master"));
  }

  if (s.Agent) {
    // The agent advertises the engine's port, where the manager advertises kSwarmManagerPort.
    std::vector<std::string> cmd = {"join", "--advertise",
                                    platform::url::JoinHostPort(ip, std::to_string(engine_port))};
    for (const auto& f : s.ArbitraryJoinFlags) cmd.push_back("--" + f);
    cmd.push_back(s.Discovery);
    if (s.IsExperimental) cmd.insert(cmd.begin(), "--experimental");

    dockerclient::ContainerConfig config;
    config.Image = s.Image;
    config.Env = s.Env;
    config.Cmd = cmd;
    config.HostConfig.RestartPolicy.Name = "always";
    TRY(cwkdockerclient::CreateContainer(host, config, "swarm-agent"));
  }
  return platform::Ok();
}

}  // namespace castwick::provision
