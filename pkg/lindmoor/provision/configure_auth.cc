// The TLS set-up of the tool's provisioners: the server certificate for every
// name the machine answers to, the client's files into the machine's store
// directory by the local runner, and the engine's files onto the guest by the
// SSH runner. The engine is not restarted here: the unit that names the files
// is written afterwards and restarts it when it changed.
#include <algorithm>
#include <cerrno>
#include <filesystem>

#include <sys/stat.h>

#include "libcastwick/cert/cert.h"
#include "libcastwick/cwkutils/username.h"
#include "pkg/lindmoor/assets/file_asset.h"
#include "pkg/lindmoor/command/runner.h"
#include "pkg/lindmoor/command/ssh_runner.h"
#include "pkg/lindmoor/provision/provision.h"
#include "platform/clock/clock.h"
#include "platform/log/log.h"
#include "platform/shell/quote.h"
#include "platform/text/duration.h"

namespace lindmoor::provision {

using platform::Status;

namespace {

namespace fs = std::filesystem;

std::string Describe(const assets::FileAsset& a) {
  return fmt::format("{{SourcePath:{} TargetDir:{} TargetName:{} Permissions:{}}}",
                     a.GetSourcePath(), a.GetTargetDir(), a.GetTargetName(), a.GetPermissions());
}

// Closes the asset and logs a failure to: by then the copy has its result.
void CloseAsset(assets::FileAsset& a) {
  if (auto r = a.Close(); !r) {
    platform::log::Warning("error closing the file {}: {}", a.GetSourcePath(), r.error());
  }
}

struct CertCopy {
  std::string source;
  std::string target;  // a path
  std::string permissions;
};

// Copies each file with `runner`. `open_error` and `copy_error` word the
// failures of opening the source and of the copy.
template <class OpenError, class CopyError>
Status CopyAll(command::Runner& runner, const std::vector<CertCopy>& copies, OpenError open_error,
               CopyError copy_error) {
  for (const CertCopy& c : copies) {
    fs::path target(c.target);
    auto asset = assets::NewFileAsset(c.source, target.parent_path().string(),
                                      target.filename().string(), c.permissions);
    if (!asset) return platform::Error::Wrap(open_error(c), asset.error());
    Status copied = runner.Copy(*asset);
    CloseAsset(*asset);
    if (!copied) return platform::Error::Wrap(copy_error(*asset), copied.error());
  }
  return platform::Ok();
}

// Makes `dir` and its missing parents, each with mode 0700; directories that
// exist keep theirs.
Status MakeDirs(const fs::path& dir) {
  fs::path so_far;
  for (const fs::path& part : dir) {
    so_far /= part;
    if (::mkdir(so_far.c_str(), 0700) != 0 && errno != EEXIST) {
      return platform::ErrnoError("mkdir " + so_far.string(), errno);
    }
  }
  return platform::Ok();
}

}  // namespace

Status copyHostCerts(const castwick::auth::Options& auth) {
  platform::log::Info("copyHostCerts");
  if (auto made = MakeDirs(auth.StorePath); !made) {
    platform::log::Error("mkdir failed: {}", made.error());
  }

  // The client key is the machine's secret: it is readable by its owner only.
  std::vector<CertCopy> copies = {
      {auth.CaCertPath, (fs::path(auth.StorePath) / "ca.pem").string(), "0644"},
      {auth.ClientCertPath, (fs::path(auth.StorePath) / "cert.pem").string(), "0644"},
      {auth.ClientKeyPath, (fs::path(auth.StorePath) / "key.pem").string(), "0600"},
  };
  auto runner = command::NewExecRunner(false);
  return CopyAll(
      *runner, copies,
      [](const CertCopy& c) { return fmt::format("open cert file: {}", c.source); },
      [](const assets::FileAsset& a) { return fmt::format("transferring file: {}", Describe(a)); });
}

Status copyRemoteCerts(const castwick::auth::Options& auth, castwick::drivers::Driver& d) {
  platform::log::Info("copyRemoteCerts");
  std::vector<CertCopy> copies = {
      {auth.CaCertPath, auth.CaCertRemotePath, "0640"},
      {auth.ServerCertPath, auth.ServerCertRemotePath, "0640"},
      {auth.ServerKeyPath, auth.ServerKeyRemotePath, "0640"},
  };
  command::SSHRunner runner(d);
  std::vector<std::string> mkdir = {"mkdir", "-p"};
  for (const CertCopy& c : copies) mkdir.push_back(fs::path(c.target).parent_path().string());
  TRY(runner.RunCmd(platform::process::MakeCommand("sudo", mkdir)).ToResult());
  // A key file left from before keeps its mode while the copy overwrites it:
  // it is closed to others first.
  std::string key = platform::shell::Quote(auth.ServerKeyRemotePath);
  TRY(runner
          .RunCmd(platform::process::MakeCommand(
              "sh", {"-c", fmt::format("if sudo test -e {0}; then sudo chmod 0640 {0}; fi", key)}))
          .ToResult());
  return CopyAll(
      runner, copies,
      [](const CertCopy& c) { return fmt::format("error copying {} to {}", c.source, c.target); },
      [](const assets::FileAsset& a) {
        return fmt::format("transferring file to machine {}", Describe(a));
      });
}

Status configureAuth(cwp::Provisioner& p) {
  platform::log::Info("configureAuth start");
  platform::clock::Clock& clock = platform::clock::Get();
  auto start = clock.Now();
  struct Took {
    platform::clock::Clock& clock;
    platform::clock::TimePoint start;
    ~Took() {
      platform::log::Info("duration metric: took {} to configureAuth",
                          platform::text::FormatDuration(clock.Now() - start));
    }
  } took{clock, start};

  castwick::drivers::Driver& d = p.GetDriver();
  std::string machine = d.GetMachineName();
  castwick::auth::Options auth = p.GetAuthOptions();
  std::string org = castwick::cwkutils::GetUsername() + "." + machine;

  TRY(std::string ip, platform::Wrap(d.GetIP(), "error getting ip during provisioning"));
  TRY(std::string ssh_host,
      platform::Wrap(d.GetSSHHostname(), "error getting ssh hostname during provisioning"));
  TRY(copyHostCerts(auth));

  std::vector<std::string> hosts = auth.ServerCertSANs;
  for (std::string h : {ip, ssh_host, std::string("localhost"), std::string("127.0.0.1"),
                        std::string("lindmoor"), machine}) {
    hosts.push_back(std::move(h));
  }
  std::sort(hosts.begin(), hosts.end());
  hosts.erase(std::unique(hosts.begin(), hosts.end()), hosts.end());

  platform::log::Info("generating server cert: {} ca-key={} private-key={} org={} san=[{}]",
                      auth.ServerCertPath, auth.CaCertPath, auth.CaPrivateKeyPath, org,
                      fmt::join(hosts, " "));
  castwick::cert::Options opts;
  opts.Hosts = hosts;
  opts.CertFile = auth.ServerCertPath;
  opts.KeyFile = auth.ServerKeyPath;
  opts.CAFile = auth.CaCertPath;
  opts.CAKeyFile = auth.CaPrivateKeyPath;
  opts.Org = org;
  opts.Bits = 2048;
  opts.SwarmMaster = false;
  if (auto r = castwick::cert::GenerateCert(opts); !r) {
    return platform::Errorf("error generating server cert: {}", r.error());
  }
  return copyRemoteCerts(auth, d);
}

}  // namespace lindmoor::provision
