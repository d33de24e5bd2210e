// TLS material for tests: an authority, the client certificate the tool
// presents and, for tests that talk to an engine stand-in, a server
// certificate for 127.0.0.1, all as the machine library lays them out
// (auth::Options). RSA keys take a while to make: make them once per test
// suite.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "libcastwick/auth/options.h"
#include "libcastwick/cert/cert.h"
#include "platform/errors/error.h"

namespace test::support {

// The TLS files of a whole run: the authority and client in `certs`, the
// server's in the machine's folder `machine`.
inline castwick::auth::Options RunAuth(const std::filesystem::path& certs,
                                       const std::filesystem::path& machine) {
  std::string c = certs.string();
  std::string m = machine.string();
  castwick::auth::Options a;
  a.CertDir = c;
  a.CaCertPath = c + "/ca.pem";
  a.CaPrivateKeyPath = c + "/ca-key.pem";
  a.ClientCertPath = c + "/cert.pem";
  a.ClientKeyPath = c + "/key.pem";
  a.ServerCertPath = m + "/server.pem";
  a.ServerKeyPath = m + "/server-key.pem";
  a.StorePath = m;
  return a;
}

// The request for a leaf certificate for `hosts` (one empty text: a client)
// signed by the authority that `a` names.
inline castwick::cert::Options Leaf(const castwick::auth::Options& a,
                                    std::vector<std::string> hosts, std::string cert_file,
                                    std::string key_file, std::string org) {
  castwick::cert::Options o;
  o.Hosts = std::move(hosts);
  o.CertFile = std::move(cert_file);
  o.KeyFile = std::move(key_file);
  o.CAFile = a.CaCertPath;
  o.CAKeyFile = a.CaPrivateKeyPath;
  o.Org = std::move(org);
  return o;
}

// Makes dir/ca.pem, ca-key.pem, cert.pem, key.pem, server.pem and
// server-key.pem (the files the TLS engine stand-in reads) and returns the
// options that name them, with `dir` as the store directory too.
inline platform::Result<castwick::auth::Options> MakeTestCerts(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  castwick::auth::Options a = RunAuth(dir, dir);
  TRY(castwick::cert::BootstrapCertificates(a));
  TRY(castwick::cert::GenerateCert(
      Leaf(a, {"127.0.0.1"}, a.ServerCertPath, a.ServerKeyPath, "test")));
  return a;
}

// Makes dir/ca.pem, ca-key.pem, cert.pem and key.pem: an authority and the
// client certificate the tool presents, as a whole provisioning run finds
// them. The server's certificate is the provisioner's to make.
inline platform::Status MakeClientCerts(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  const castwick::auth::Options a = RunAuth(dir, dir);
  TRY(castwick::cert::GenerateCACertificate(a.CaCertPath, a.CaPrivateKeyPath, "test", 2048));
  return castwick::cert::GenerateCert(
      Leaf(a, {""}, a.ClientCertPath, a.ClientKeyPath, "test.client"));
}

}  // namespace test::support
