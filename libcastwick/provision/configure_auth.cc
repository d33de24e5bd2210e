// The TLS set-up of a library member's run.
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "libcastwick/cert/cert.h"
#include "libcastwick/cwkutils/username.h"
#include "libcastwick/log/log.h"
#include "libcastwick/provision/generic.h"
#include "libcastwick/provision/steps.h"
#include "platform/io/fd.h"
#include "platform/io/io.h"
#include "platform/io/temp_file.h"
#include "platform/shell/quote.h"
#include "platform/text/quote.h"
#include "platform/url/url.h"

namespace castwick::provision {
namespace {

platform::Result<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return platform::ErrnoError("open " + path, errno);
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return platform::ErrnoError("read " + path, errno);
  return s.str();
}

// Writes a copy of `src` at `dst` with exactly `mode`. The copy goes into a
// new file that has no more than `mode` from its creation and is then renamed
// over `dst`: no part of it is ever more open than `mode`, whatever the
// source's bits or an older file's at `dst`, and a reader who opened that
// older file sees none of the new text through it. A failed copy leaves
// `dst` as it was.
platform::Status ReplaceWithCopy(const std::string& src, const std::string& dst, mode_t mode) {
  platform::io::Fd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return platform::ErrnoError("open " + src, errno);
  struct stat st {};
  if (::fstat(in.Get(), &st) != 0) return platform::ErrnoError("stat " + src, errno);
  if (!S_ISREG(st.st_mode)) return platform::Errorf("copy {}: not a regular file", src);

  // Exclusively a new name, so nobody else has it open, and no wider than
  // `mode` before any text is in.
  TRY(auto tmp,
      Wrap(platform::io::TempFile::Create(dst + ".", mode), "create a file beside " + dst));
  platform::io::FdReader reader(in.Get());
  platform::io::FdWriter writer(tmp.Get());
  TRY(Wrap(platform::io::Copy(writer, reader), "copy " + src + " to " + dst));
  return tmp.Commit(dst);
}

// Copies one of the client's files into the machine's directory with the
// mode it must have there, whatever the source's.
platform::Status CopyToStore(const std::string& src, const std::string& store,
                             const std::string& name, mode_t mode) {
  if (auto copied = ReplaceWithCopy(src, store + "/" + name, mode); !copied) {
    return platform::Errorf("Copying {} to machine dir failed: {}", name, copied.error().Text());
  }
  return platform::Ok();
}

std::string Dir(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

auth::Options setRemoteAuthOptions(const Provisioner& p) {
  std::string dir = p.GetDockerOptionsDir();
  auth::Options a = p.GetAuthOptions();
  a.CaCertRemotePath = dir + "/ca.pem";
  a.ServerCertRemotePath = dir + "/server.pem";
  a.ServerKeyRemotePath = dir + "/server-key.pem";
  return a;
}

platform::Status makeDockerOptionsDir(Provisioner& p) {
  TRY(p.SSHCommand("sudo mkdir -p " + platform::shell::Quote(p.GetDockerOptionsDir())));
  return platform::Ok();
}

platform::Status WriteGuestFile(SSHCommander& c, const std::string& path, std::string_view text) {
  TRY(c.SSHCommand(fmt::format(
      "sudo mkdir -p {} && printf %s \"{}\" | sudo tee {}", platform::shell::Quote(Dir(path)),
      platform::shell::QuoteInDouble(text), platform::shell::Quote(path))));
  return platform::Ok();
}

platform::Status ConfigureAuth(Provisioner& p) {
  drivers::Driver& driver = p.GetDriver();
  const std::string machine = driver.GetMachineName();
  const auth::Options a = p.GetAuthOptions();
  const swarm::Options swarm_options = p.GetSwarmOptions();
  const std::string org = cwkutils::GetUsername() + "." + machine;

  TRY(std::string ip, driver.GetIP());

  log::Info("Copying certs to the local machine directory...");
  TRY(CopyToStore(a.CaCertPath, a.StorePath, "ca.pem", 0644));
  TRY(CopyToStore(a.ClientCertPath, a.StorePath, "cert.pem", 0644));
  TRY(CopyToStore(a.ClientKeyPath, a.StorePath, "key.pem", 0600));

  std::vector<std::string> hosts = a.ServerCertSANs;
  hosts.insert(hosts.end(), {ip, "localhost", "127.0.0.1"});
  log::Debugf("generating server cert: {} ca-key={} private-key={} org={} san={}", a.ServerCertPath,
              a.CaCertPath, a.CaPrivateKeyPath, org, platform::text::List(hosts));
  cert::Options server{hosts,        a.ServerCertPath,    a.ServerKeyPath,
                       a.CaCertPath, a.CaPrivateKeyPath,  org,
                       2048,         swarm_options.Master};
  if (auto made = cert::GenerateCert(server); !made) {
    return platform::Errorf("error generating server cert: {}", made.error().Text());
  }

  TRY(p.Service("docker", ServiceAction::kStop));
  // The engine makes its bridge anew with the options written below.
  TRY(p.SSHCommand(
      R"sh(if [ ! -z "$(ip link show docker0)" ]; then sudo ip link delete docker0; fi)sh"));

  TRY(std::string ca, ReadFile(a.CaCertPath));
  TRY(std::string server_cert, ReadFile(a.ServerCertPath));
  TRY(std::string server_key, ReadFile(a.ServerKeyPath));

  log::Info("Copying certs to the remote machine...");
  // The texts travel in the command lines: the commander has no standard
  // input. The key's file is closed to others before the key goes in, also
  // when it existed with a wider mode.
  const std::string key_path = platform::shell::Quote(a.ServerKeyRemotePath);
  TRY(p.SSHCommand(fmt::format("printf '%s' {} | sudo tee {}", platform::shell::Quote(ca),
                               platform::shell::Quote(a.CaCertRemotePath))));
  TRY(p.SSHCommand(fmt::format("printf '%s' {} | sudo tee {}", platform::shell::Quote(server_cert),
                               platform::shell::Quote(a.ServerCertRemotePath))));
  TRY(p.SSHCommand(
      fmt::format("sudo touch {0} && sudo chmod 0600 {0} && printf '%s' {1} | sudo tee {0}",
                  key_path, platform::shell::Quote(server_key))));

  TRY(std::string engine_url, driver.GetURL());
  TRY(platform::url::URL u, platform::url::Parse(engine_url));
  int port = kDefaultEnginePort;
  if (u.port) {
    TRY(port, platform::url::Port(u));
  }

  TRY(DockerOptions options, p.GenerateDockerOptions(port));
  log::Info("Setting Docker configuration on the remote daemon...");
  TRY(WriteGuestFile(p, options.EngineOptionsPath, options.EngineOptions));

  // Under systemd the engine's socket starts the old engine again as soon as a
  // docker command looks for it (the version probe of the drop-in does), and
  // a start would then leave it running without the new options: restart it.
  const bool systemd = dynamic_cast<SystemdProvisioner*>(&p) != nullptr;
  TRY(p.Service("docker", systemd ? ServiceAction::kRestart : ServiceAction::kStart));
  return WaitForDocker(p, port);
}

}  // namespace castwick::provision
