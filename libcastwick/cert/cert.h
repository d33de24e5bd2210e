// TLS material for the container engine on a machine: a certificate authority
// of the library's own, the client certificate the tool presents, the server
// certificate of each machine's engine, and the client configuration built from
// them, with a check that an engine really accepts it.
//
// Everything lives in PEM files: certificates (mode 0666 before the umask) and
// PKCS#1 RSA keys (mode 0600). Nothing is cached in memory.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "libcastwick/auth/options.h"
#include "platform/errors/error.h"

namespace castwick::cert {

// The request for one leaf certificate.
struct Options {
  // Names and addresses the certificate is for. Exactly one empty text asks
  // for a client certificate.
  std::vector<std::string> Hosts;
  std::string CertFile;
  std::string KeyFile;
  std::string CAFile;
  std::string CAKeyFile;
  std::string Org;
  int Bits = 2048;
  // Also for client authentication: a cluster-manager node talks to its peers.
  bool SwarmMaster = false;
};

// A TLS client configuration, as PEM texts that an HTTP client can load.
// Building one checks that every part parses and that key and certificate
// belong together. The key is secret: never log this record.
struct TLSConfig {
  std::string ca_pem;    // the trusted roots: every certificate of the authority's file
  std::string cert_pem;  // the client certificate offered
  std::string key_pem;   // its private key
};

class Generator {
 public:
  virtual ~Generator();
  virtual platform::Status GenerateCACertificate(const std::string& cert_file,
                                                 const std::string& key_file,
                                                 const std::string& org, int bits) = 0;
  virtual platform::Status GenerateCert(const Options& opts) = 0;
  // `addr` is not used; it is there for implementations that pick by engine.
  virtual platform::Result<TLSConfig> ReadTLSConfig(const std::string& addr,
                                                    const auth::Options& auth) = 0;
  // Connects to `addr` (host:port) and answers true only when the handshake
  // succeeded and the server took the client certificate offered: under TLS
  // 1.3 it said so with a session ticket or an answer, not with an alert or
  // a hang-up. Blocks for up to 20 s; a server that says nothing by then
  // gives a time-out error.
  virtual platform::Result<bool> ValidateCertificate(const std::string& addr,
                                                     const auth::Options& auth) = 0;
};

class X509CertGenerator : public Generator {
 public:
  platform::Status GenerateCACertificate(const std::string& cert_file, const std::string& key_file,
                                         const std::string& org, int bits) override;
  platform::Status GenerateCert(const Options& opts) override;
  platform::Result<TLSConfig> ReadTLSConfig(const std::string& addr,
                                            const auth::Options& auth) override;
  platform::Result<bool> ValidateCertificate(const std::string& addr,
                                             const auth::Options& auth) override;
};

// The package-level operations use one X509CertGenerator.
platform::Status GenerateCACertificate(const std::string& cert_file, const std::string& key_file,
                                       const std::string& org, int bits);
platform::Status GenerateCert(const Options& opts);
platform::Result<TLSConfig> ReadTLSConfig(const std::string& addr, const auth::Options& auth);
platform::Result<bool> ValidateCertificate(const std::string& addr, const auth::Options& auth);

// Whether the certificate in `path` (its first PEM block) has not yet expired.
platform::Result<bool> CheckCertificateDate(const std::string& path);

// Makes the authority and the client certificate when missing or expired. A
// new authority always brings a new client certificate: the old one was signed
// by a key that no engine will trust again.
platform::Status BootstrapCertificates(const auth::Options& auth);

// The start of validity of a certificate made at `now`: the local hour and
// minute, less five minutes, at whole minutes, so that a machine whose clock
// is a little behind still accepts it. The end is 1080 days later.
std::chrono::system_clock::time_point ValidityStart(std::chrono::system_clock::time_point now);
inline constexpr std::chrono::hours kValidity{1080 * 24};

}  // namespace castwick::cert
