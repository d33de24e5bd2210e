// TLS material for tests that talk to an engine stand-in: an authority, the
// client certificate the tool presents, and a server certificate for
// 127.0.0.1, all as the machine library lays them out (auth::Options). RSA
// keys take a while to make: make them once per test program.
#pragma once

#include <filesystem>
#include <string>

#include "libcastwick/auth/options.h"
#include "libcastwick/cert/cert.h"
#include "platform/errors/error.h"

namespace test::support {

// Makes dir/ca.pem, ca-key.pem, cert.pem, key.pem, server.pem and
// server-key.pem (the files the TLS engine stand-in reads) and returns the
// options that name them, with `dir` as the store directory too.
inline platform::Result<castwick::auth::Options> MakeTestCerts(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  std::string d = dir.string();
  castwick::auth::Options a;
  a.CertDir = d;
  a.CaCertPath = d + "/ca.pem";
  a.CaPrivateKeyPath = d + "/ca-key.pem";
  a.ClientCertPath = d + "/cert.pem";
  a.ClientKeyPath = d + "/key.pem";
  a.ServerCertPath = d + "/server.pem";
  a.ServerKeyPath = d + "/server-key.pem";
  a.StorePath = d;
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

}  // namespace test::support
