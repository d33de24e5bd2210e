// The authority and client certificate of the local store, and the
// package-level operations.
#include <cerrno>
#include <filesystem>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include "libcastwick/cert/cert.h"
#include "libcastwick/cert/ossl.h"
#include "libcastwick/cwkutils/username.h"
#include "libcastwick/log/log.h"
#include "platform/clock/clock.h"

namespace castwick::cert {
namespace {

using platform::Error;
using platform::Result;
using platform::Status;

// A function-local static is built at the first call, and C++ makes that initialization
// thread-safe. The package-level functions below all forward to this one generator.
X509CertGenerator& DefaultGenerator() {
  static X509CertGenerator generator;
  return generator;
}

// Whether `path` exists; a failure other than its absence is an error.
Result<bool> Exists(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return true;
  // Only ENOENT counts as absent. A directory that may not be searched, for one, gives an error,
  // so callers do not go on to create files whose presence is unknown.
  if (errno == ENOENT) return false;
  return platform::ErrnoError("stat " + path, errno);
}

// Creates each missing level in turn: for a/b/c it tries a, then a/b, then a/b/c. Levels that
// exist answer EEXIST and keep their mode; new ones are open to the owner only.
Status MakeDirs(const std::string& path) {
  std::filesystem::path p(path);
  std::filesystem::path partial;
  for (const auto& part : p) {
    partial /= part;
    if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      return platform::ErrnoError("mkdir " + partial.string(), errno);
    }
  }
  return platform::Ok();
}

Status CreateCA(const auth::Options& auth, const std::string& org) {
  log::Infof("Creating CA: {}", auth.CaCertPath);
  TRY(bool key_exists, Exists(auth.CaPrivateKeyPath));
  // An existing key is never overwritten, so a caller that wants to replace the authority must
  // remove the key first. A key left without its certificate therefore ends the bootstrap with
  // this error.
  if (key_exists) return Error("certificate authority key already exists");
  auto r = GenerateCACertificate(auth.CaCertPath, auth.CaPrivateKeyPath, org, 2048);
  if (!r) return platform::Errorf("generating CA certificate failed: {}", r.error());
  return platform::Ok();
}

// Needs the authority's certificate and key in place, since the new certificate is signed with
// them; BootstrapCertificates deals with the authority first for that reason.
Status CreateClientCert(const auth::Options& auth, const std::string& org) {
  log::Infof("Creating client certificate: {}", auth.ClientCertPath);
  TRY(bool dir_exists, Exists(auth.CertDir));
  // mkdir makes a single level, so the parent must exist. In the bootstrap MakeDirs has already
  // created the whole path.
  if (!dir_exists && mkdir(auth.CertDir.c_str(), 0700) != 0) {
    return platform::Errorf("failure creating machine client cert dir: {}",
                            platform::ErrnoText(errno));
  }
  TRY(bool key_exists, Exists(auth.ClientKeyPath));
  if (key_exists) return Error("client key already exists");
  Options opts;
  opts.Hosts = {""};
  opts.CertFile = auth.ClientCertPath;
  opts.KeyFile = auth.ClientKeyPath;
  opts.CAFile = auth.CaCertPath;
  opts.CAKeyFile = auth.CaPrivateKeyPath;
  opts.Org = org;
  opts.Bits = 2048;
  auto r = GenerateCert(opts);
  if (!r) return platform::Errorf("failure generating client certificate: {}", r.error());
  return platform::Ok();
}

}  // namespace

Generator::~Generator() = default;

Status GenerateCACertificate(const std::string& cert_file, const std::string& key_file,
                             const std::string& org, int bits) {
  return DefaultGenerator().GenerateCACertificate(cert_file, key_file, org, bits);
}
Status GenerateCert(const Options& opts) { return DefaultGenerator().GenerateCert(opts); }
Result<TLSConfig> ReadTLSConfig(const std::string& addr, const auth::Options& auth) {
  return DefaultGenerator().ReadTLSConfig(addr, auth);
}
Result<bool> ValidateCertificate(const std::string& addr, const auth::Options& auth) {
  return DefaultGenerator().ValidateCertificate(addr, auth);
}

// Tells whether the first PEM block of the file, read as a certificate, has not yet reached its
// end of validity; the start date and the signature are not looked at. An expired certificate
// gives false, while a file that cannot be read or parsed gives an error, and the bootstrap
// regenerates only on false.
Result<bool> CheckCertificateDate(const std::string& path) {
  log::Debugf("Reading certificate data from {}", path);
  TRY(std::string data, ossl::ReadFile(path));
  log::Debug("Decoding PEM data...");
  ossl::Bio bio = ossl::ReadBio(data);
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* der = nullptr;
  long len = 0;
  if (!bio || PEM_read_bio(bio.get(), &name, &header, &der, &len) != 1) {
    // A failed read leaves entries in the thread's OpenSSL error queue, where a later, unrelated
    // failure could pick them up.
    ERR_clear_error();
    return Error("Failed to decode PEM data");
  }
  OPENSSL_free(name);
  OPENSSL_free(header);
  // Takes ownership before parsing, so the buffer is freed on the error return as well.
  std::unique_ptr<unsigned char, ossl::OpenSSLFree> der_owner(der);
  log::Debug("Parsing certificate...");
  // d2i_X509 moves the pointer it is given past the parsed bytes. It gets a copy, because der must
  // still point to the start of the buffer when it is freed.
  const unsigned char* p = der;
  ossl::X509Ptr cert(d2i_X509(nullptr, &p, len));
  if (!cert) return ossl::Failure("parse certificate");
  time_t now = std::chrono::system_clock::to_time_t(platform::clock::Get().WallNow());
  // After the end of validity: the end compares before now.
  return X509_cmp_time(X509_get0_notAfter(cert.get()), &now) >= 0;
}

// Leaves the store with an authority and a client certificate, creating only what is absent or
// outdated. The order matters: directory, authority, then client, because a new authority forces a
// new client certificate even if the old one has not expired. Any error stops the run at that
// step, and files already written stay.
Status BootstrapCertificates(const auth::Options& auth) {
  std::string ca_org = cwkutils::GetUsername();
  // For the user name ada, the authority's organization is ada and the client's is
  // ada.<bootstrap>.
  std::string client_org = ca_org + ".<bootstrap>";

  TRY(bool dir_exists, Exists(auth.CertDir));
  if (!dir_exists) {
    auto r = MakeDirs(auth.CertDir);
    if (!r) return platform::Errorf("creating machine certificate dir failed: {}", r.error());
  }

  bool new_ca = false;
  TRY(bool ca_exists, Exists(auth.CaCertPath));
  if (!ca_exists) {
    TRY(CreateCA(auth, ca_org));
    new_ca = true;
  } else {
    TRY(bool valid, CheckCertificateDate(auth.CaCertPath));
    if (!valid) {
      log::Info("CA certificate is outdated and needs to be regenerated");
      // Without this CreateCA would refuse because the key exists. The result of unlink is not
      // checked here; a key that could not be removed shows up as that refusal.
      unlink(auth.CaPrivateKeyPath.c_str());
      TRY(CreateCA(auth, ca_org));
      new_ca = true;
    }
  }

  TRY(bool client_exists, Exists(auth.ClientCertPath));
  if (client_exists && new_ca) {
    // Signed by an authority that is gone: no engine set up from now on would
    // accept it.
    log::Info("Client certificate was signed by the replaced CA and needs to be regenerated");
    // The key has to go as well, since CreateClientCert stops at an existing one. Clearing
    // client_exists then leads to creation and past the date check.
    unlink(auth.ClientKeyPath.c_str());
    unlink(auth.ClientCertPath.c_str());
    client_exists = false;
  }
  if (!client_exists) return CreateClientCert(auth, client_org);
  // Reached only when the client certificate exists and the authority was kept, so its date is all
  // that is left to check.
  TRY(bool valid, CheckCertificateDate(auth.ClientCertPath));
  if (!valid) {
    log::Info("Client certificate is outdated and needs to be regenerated");
    unlink(auth.ClientKeyPath.c_str());
    return CreateClientCert(auth, client_org);
  }
  return platform::Ok();
}

}  // namespace castwick::cert
