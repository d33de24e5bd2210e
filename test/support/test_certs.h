// TLS material for tests: an authority, the client certificate the tool
// presents and, for tests that talk to an engine stand-in, a server
// certificate for 127.0.0.1, all as the machine library lays them out
// (auth::Options). RSA keys take a while to make: make them once per test
// suite.
#pragma once

#include <filesystem>
#include <string>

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

// Makes dir/ca.pem, ca-key.pem, cert.pem, key.pem, server.pem and
// server-key.pem (the files the TLS engine stand-in reads) and returns the
// options that name them, with `dir` as the store directory too.
inline platform::Result<castwick::auth::Options> MakeTestCerts(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  castwick::auth::Options a = RunAuth(dir, dir);
  TRY(castwick::cert::BootstrapCertificates(a));
  castwick::cert::Options server;
  server.Hosts = {"127.0.0.1"};
  server.CertFile = a.ServerCertPath;
  server.KeyFile = a.ServerKeyPath;
  server.CAFile = a.CaCertPath;
  server.CAKeyFile = a.CaPrivateKeyPath;
  server.Org = "test";
  TRY(castwick::cert::GenerateCert(server));
  return a;
}

// Makes dir/ca.pem, ca-key.pem, cert.pem and key.pem: an authority and the
// client certificate the tool presents, as a whole provisioning run finds
// them. The server's certificate is the provisioner's to make.
inline platform::Status MakeClientCerts(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  const castwick::auth::Options a = RunAuth(dir, dir);
  TRY(castwick::cert::GenerateCACertificate(a.CaCertPath, a.CaPrivateKeyPath, "test", 2048));
  castwick::cert::Options client;
  client.Hosts = {""};
  client.CertFile = a.ClientCertPath;
  client.KeyFile = a.ClientKeyPath;
  client.CAFile = a.CaCertPath;
  client.CAKeyFile = a.CaPrivateKeyPath;
  client.Org = "test.client";
  client.Bits = 2048;
  return castwick::cert::GenerateCert(client);
}

}  // namespace test::support
