#include "libcastwick/check/check.h"

#include "libcastwick/cert/cert.h"
#include "platform/text/quote.h"
#include "platform/url/url.h"

namespace castwick::check {

using platform::Error;
using platform::Result;
using platform::Status;

ConnChecker::~ConnChecker() = default;

ConnChecker& DefaultConnChecker() {
  static MachineConnChecker checker;
  return checker;
}

// The checker has no state to build; making it here keeps it out of the
// first check's way.
void Init() { (void)DefaultConnChecker(); }

Error CertInvalid(const Error& validation, std::string host_url) {
  std::string text = fmt::format(
      "There was an error validating certificates for host {}: {}\n"
      "You can attempt to regenerate them using 'castwick regenerate-certs [name]'.\n"
      "Be advised that this will trigger a Docker daemon restart which might stop running "
      "containers.\n",
      platform::text::Quote(host_url), validation.Text());
  return Error::WithDetail(std::move(text), ErrCertInvalid{validation.Text(), std::move(host_url)});
}

Status CheckCert(const std::string& addr, const auth::Options& auth) {
  auto valid = cert::ValidateCertificate(addr, auth);
  if (!valid) return CertInvalid(valid.error(), addr);
  // The validation answers true or fails; a false is a refusal all the same.
  if (!*valid) return CertInvalid(Error("the engine refused the certificate"), addr);
  return platform::Ok();
}

Result<std::string> ParseSwarm(const std::string& engine_url, const host::Host& h) {
  const swarm::Options* options =
      h.HostOptions && h.HostOptions->SwarmOptions ? &*h.HostOptions->SwarmOptions : nullptr;
  if (options == nullptr || !options->Master) {
    return platform::Errorf(
        "{} is not a swarm master. The --swarm flag is intended for use with swarm masters",
        platform::text::Quote(h.Name));
  }
  auto swarm = platform::url::Parse(options->Host);
  if (!swarm) return platform::Errorf("There was an error parsing the url: {}", swarm.error());
  const std::string port = swarm->port.value_or("");
  if (port.empty()) {
    return platform::Errorf("the swarm address {} names no port",
                            platform::text::Quote(options->Host));
  }
  auto engine = platform::url::Parse(engine_url);
  if (!engine) return platform::Errorf("There was an error parsing the url: {}", engine.error());
  return "tcp://" + platform::url::JoinHostPort(engine->host, port);
}

Result<Connection> MachineConnChecker::Check(host::Host& h, bool swarm) {
  TRY(std::string addr, h.URL());
  if (swarm) {
    TRY(addr, ParseSwarm(addr, h));
  }
  auto u = platform::url::Parse(addr);
  if (!u) return platform::Errorf("Error parsing URL: {}", u.error());
  const auth::Options* auth = h.AuthOptions();
  if (auth == nullptr) {
    return platform::Errorf("the machine {} has no TLS options", platform::text::Quote(h.Name));
  }
  auto checked = CheckCert(u->HostPort(), *auth);
  if (checked) return Connection{addr, auth};
  // The swarm manager may just not be running: the engine itself tells.
  if (swarm && Check(h, false)) return Error(std::string(kErrSwarmNotStarted));
  return platform::Errorf("Error checking and/or regenerating the certs: {}", checked.error());
}

}  // namespace castwick::check
