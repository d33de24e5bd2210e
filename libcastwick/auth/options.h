// Where a machine's TLS files live, on the local disc and on the machine.
#pragma once

#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "libcastwick/recordjson/recordjson.h"
#include "platform/errors/error.h"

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

  friend bool operator==(const Options&, const Options&) = default;
};
BOOST_DESCRIBE_STRUCT(Options, (),
                      (CertDir, CaCertPath, CaPrivateKeyPath, CaCertRemotePath, ServerCertPath,
                       ServerKeyPath, ClientKeyPath, ServerCertRemotePath, ServerKeyRemotePath,
                       ClientCertPath, ServerCertSANs, StorePath))

inline recordjson::Json ToJSON(const Options& o) { return recordjson::Encode(o); }
inline platform::Result<Options> FromJSON(const recordjson::Json& j) {
  return recordjson::DecodeRecord<Options>(j);
}

}  // namespace castwick::auth
