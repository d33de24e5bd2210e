// Where a machine's TLS files live, on the local disc and on the machine.
#pragma once

#include <string>
#include <vector>

namespace castwick::auth {

struct Options {
  std::string CertDir;  // the local directory of the TLS files
  std::string CaCertPath;
  std::string CaPrivateKeyPath;
  std::string CaCertRemotePath;
  std::string ServerCertPath;
  std::string ServerKeyPath;
  std::string ClientKeyPath;
  std::string ServerCertRemotePath;
  std::string ServerKeyRemotePath;
  std::string ClientCertPath;
  std::vector<std::string> ServerCertSANs;  // extra names for the server certificate
  std::string StorePath;                    // the machine's own directory in the store
};

}  // namespace castwick::auth
